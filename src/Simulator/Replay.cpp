/*
 * Turns a recording file of JSON lines into the product's list of steps, then plays that list to a
 * program from a port of the simulated bus. LoadRecording reads whole lines and checks the header.
 * A first pass collects the product's paths from its device lines; a second pass keeps the opens,
 * writes, reads and bus events on those paths and on the handles opened read-write on them.
 * ReplayDevice walks the steps with the index m_next. Each OnOutputReport runs CatchUp, matches
 * the report against the next Output step and moves the time anchor, then Advance plays inputs and
 * bus events up to the next write or awaited read.
 */
#include "Simulator/Replay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "Platform/Hid/Recording.h"
#include "Simulator/DeviceProtocol.h"

namespace sim {

namespace {

using json = nlohmann::json;

// Longer lines than this are not ours: a device line with the longest report descriptor (4096
// bytes in hex) stays far below it.
constexpr size_t kMaxLine = 1 << 20;
// The remembered steps a divergence message shows.
constexpr size_t kHistory = 6;

// An absent key and a value that is no string both give "", so callers cannot tell either from an
// empty string.
std::string Text(const json& line, const char* key) {
    auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only unsigned integers count: a negative or fractional number gives false, and `out` is then
// left as it was.
bool Number(const json& line, const char* key, uint64_t& out) {
    auto it = line.find(key);
    if (it == line.end() || !it->is_number_unsigned()) {
        return false;
    }
    out = it->get<uint64_t>();
    return true;
}

// Two hex digits of either case per byte, so "0aFF" gives {0x0a, 0xff}. Odd lengths and reports
// longer than kMaxReport bytes fail before `out` is cleared.
bool Hex(const std::string& text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0 || text.size() / 2 > hid::SimulatedBackend::kMaxReport) {
        return false;
    }
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = text[i + k];
            // -1 marks any character that is no hex digit, which fails the whole text.
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return false;
            }
            // The high digit comes first: for "a3" the value goes 0, then 10, then 10 * 16 + 3 =
            // 163.
            value = value * 16 + static_cast<unsigned>(digit);
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// The result names a recording writes; any other name fails, and the caller treats that as an
// unreadable line.
bool ParseResult(const std::string& name, hid::IoResult& out) {
    static const std::map<std::string, hid::IoResult> kResults = {
        {"done", hid::IoResult::Done},
        {"timed-out", hid::IoResult::TimedOut},
        {"not-connected", hid::IoResult::NotConnected},
        {"invalid-handle", hid::IoResult::InvalidHandle},
        {"other-error", hid::IoResult::OtherError},
    };
    auto it = kResults.find(name);
    if (it == kResults.end()) {
        return false;
    }
    out = it->second;
    return true;
}

// The recording keeps its IDs as four lowercase hex digits, so the constants are printed the same
// way before comparing; a vendor ID of 0x1234 must appear as "1234".
bool IsProduct(const json& line) {
    char vendor[8];
    char product[8];
    std::snprintf(vendor, sizeof vendor, "%04x", kVendorId);
    std::snprintf(product, sizeof product, "%04x", kProductId);
    return Text(line, "vendor") == vendor && Text(line, "product") == product;
}

// Whole lines only: one without its newline was cut short when the program was killed.
bool ReadLines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot open the recording " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    bool ok = true;
    // The length check comes before the append, so a line of exactly kMaxLine characters is
    // accepted. Characters such as '\r' are kept in the line.
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else if (line.size() >= kMaxLine) {
            error = "line " + std::to_string(lines.size() + 1) + " of " + path +
                    " is longer than a recording's line can be";
            ok = false;
            break;
        } else {
            line += static_cast<char>(c);
        }
    }
    // fgetc returns EOF both at the end and on a read error; ferror tells the two apart.
    if (ok && std::ferror(file)) {
        error = "cannot read the recording " + path + ": " + std::strerror(errno);
        ok = false;
    }
    std::fclose(file);
    return ok;
}

// Prints the first `shown` bytes separated by spaces and notes how long the report really is. For
// 64 bytes with `shown` 3 the result is "01 02 03 (then zeros to 64 bytes)".
std::string HexText(const std::vector<uint8_t>& data, size_t shown) {
    std::string text;
    char byte[4];
    for (size_t i = 0; i < std::min(shown, data.size()); ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", data[i]);
        text += byte;
    }
    if (shown < data.size()) {
        text += " (then zeros to " + std::to_string(data.size()) + " bytes)";
    }
    return text.empty() ? "(no bytes)" : text;
}

// One past the last non-zero byte, and 0 for an empty or all-zero report; {1, 0, 2, 0, 0} gives 3.
size_t LastNonZero(const std::vector<uint8_t>& data) {
    size_t end = data.size();
    while (end > 0 && data[end - 1] == 0) {
        --end;
    }
    return end;
}

// "NVMemWrite to device 1" for a request report, "" when it is no frame of ours.
std::string RequestText(const std::vector<uint8_t>& report) {
    // Byte 0 is the report ID and the frame header follows it; the command is read from byte 5 and
    // the device number from byte 8.
    if (report.size() < 1 + kFrameHeader) {
        return "";
    }
    return std::string(CommandName(report[5])) + " to device " + std::to_string(report[8]);
}

}  // namespace

bool LoadRecording(const std::string& path, Recording& out, std::string& error) {
    std::vector<std::string> texts;
    if (!ReadLines(path, texts, error)) {
        return false;
    }
    std::vector<json> lines;
    for (size_t i = 0; i < texts.size(); ++i) {
        // Parsing without exceptions turns bad JSON into a discarded value instead of a throw.
        json line = json::parse(texts[i], nullptr, false);
        if (line.is_discarded() || !line.is_object()) {
            error = "line " + std::to_string(i + 1) + " of " + path + " is not a JSON object";
            return false;
        }
        lines.push_back(std::move(line));
    }
    if (lines.empty() || Text(lines[0], "ev") != "header" ||
        Text(lines[0], "format") != hid::kRecordingFormatName) {
        error = path + " is not a recording (its first line is no recording header)";
        return false;
    }
    uint64_t version = 0;
    // A missing or non-numeric version is refused just as a newer one is; older versions are read.
    if (!Number(lines[0], "formatVersion", version) ||
        version > static_cast<uint64_t>(hid::kRecordingFormatVersion)) {
        error = path + " is a recording of a later format than this program reads (" +
                std::to_string(hid::kRecordingFormatVersion) + ")";
        return false;
    }
    Recording recording;
    recording.program = Text(lines[0], "program");
    recording.version = Text(lines[0], "version");
    recording.kernel = Text(lines[0], "kernel");
    // Argument entries that are not strings are skipped, not refused.
    if (auto args = lines[0].find("arguments"); args != lines[0].end() && args->is_array()) {
        for (const json& arg : *args) {
            if (arg.is_string()) {
                recording.arguments.push_back(arg.get<std::string>());
            }
        }
    }

    // The product's paths first: a path may be enumerated or plugged before it is described.
    std::set<std::string> productPaths;
    // Only the first device line of the product sets the attributes and capabilities. Later ones
    // only add paths, and the capabilities keep their default when a size is missing or above
    // 0xFFFF.
    for (const json& line : lines) {
        if (Text(line, "ev") == "device" && IsProduct(line)) {
            if (productPaths.empty()) {
                recording.attributes = {kVendorId, kProductId};
                uint64_t input = 0;
                uint64_t output = 0;
                if (Number(line, "input", input) && Number(line, "output", output) &&
                    input <= 0xFFFF && output <= 0xFFFF) {
                    recording.capabilities = {static_cast<uint16_t>(input),
                                              static_cast<uint16_t>(output)};
                }
            }
            productPaths.insert(Text(line, "path"));
        }
    }
    if (productPaths.empty()) {
        error = path + " holds no session with the product (it was never opened)";
        return false;
    }

    std::set<uint64_t> productHandles;
    bool enumerated = false;
    // Starts after the header; `i + 1` in messages and in step.line is the 1-based line of the
    // file.
    for (size_t i = 1; i < lines.size(); ++i) {
        const json& line = lines[i];
        const std::string ev = Text(line, "ev");
        auto fail = [&](const std::string& what) {
            error = "line " + std::to_string(i + 1) + " of " + path + ": " + what;
            return false;
        };
        uint64_t t = 0;
        if (!Number(line, "t", t)) {
            return fail("no time");
        }
        ReplayStep step;
        step.line = i + 1;
        step.atUs = t;
        uint64_t handle = 0;
        // A handle counts only once a read-write open of a product path returned it earlier in the
        // file, so any traffic on it before that open is ignored.
        const bool ours = Number(line, "h", handle) && productHandles.count(handle) != 0;
        // Only the first enumeration decides. Any step recorded before it, an open failure or a
        // bus event, means the product was already there.
        if (ev == "enumerate" && !enumerated) {
            enumerated = true;
            // A product plugged in only while the program ran starts off the bus.
            bool present = false;
            if (auto paths = line.find("paths"); paths != line.end() && paths->is_array()) {
                for (const json& p : *paths) {
                    present = present || (p.is_string() && productPaths.count(p) != 0);
                }
            }
            recording.startsPlugged = present || recording.steps.size() > 0;
        } else if (ev == "open") {
            // Read-only opens, such as probes, and opens of other devices leave no step.
            if (Text(line, "access") != "read-write" ||
                productPaths.count(Text(line, "path")) == 0) {
                continue;
            }
            uint64_t error = 0;
            // A successful open adds its handle and no step. A failed one becomes OpenFailed only
            // for errno values from 1 to 4095.
            if (line.contains("h")) {
                productHandles.insert(handle);
            } else if (Number(line, "error", error) && error > 0 && error < 4096) {
                step.kind = ReplayStep::Kind::OpenFailed;
                step.error = static_cast<int>(error);
                recording.steps.push_back(step);
            }
        } else if (ev == "write" && ours) {
            uint64_t us = 0;
            if (!Hex(Text(line, "data"), step.data) ||
                !ParseResult(Text(line, "result"), step.result)) {
                return fail("a write without its report or result");
            }
            Number(line, "us", us);
            // Writes are stamped when they end, with "us" their duration, so the start is t - us,
            // clamped at 0. For t = 5000 and us = 1200 the step is due at 3800. When "us" is
            // missing the step is due at t.
            step.atUs = t >= us ? t - us : 0;
            step.kind = ReplayStep::Kind::Output;
            recording.steps.push_back(step);
            ++recording.outputs;
        } else if (ev == "read" && ours) {
            if (!ParseResult(Text(line, "result"), step.result)) {
                return fail("a read without its result");
            }
            // Each read result maps to its own kind of step. A timed-out read keeps no data, and a
            // lost product becomes ReadGone.
            switch (step.result) {
                case hid::IoResult::Done:
                    if (!Hex(Text(line, "data"), step.data)) {
                        return fail("a read without its report");
                    }
                    step.kind = ReplayStep::Kind::Input;
                    break;
                case hid::IoResult::TimedOut:
                    step.kind = ReplayStep::Kind::ReadTimeout;
                    break;
                case hid::IoResult::NotConnected:
                case hid::IoResult::OtherError:
                    step.kind = ReplayStep::Kind::ReadGone;
                    break;
                case hid::IoResult::InvalidHandle:
                    // The continue skips the push below, so the step never enters the list.
                    continue;  // the program's own fault: nothing of the product's
            }
            recording.steps.push_back(step);
        } else if ((ev == "arrival" || ev == "removal") &&
                   productPaths.count(Text(line, "path")) != 0) {
            step.kind = ev == "arrival" ? ReplayStep::Kind::Arrival : ReplayStep::Kind::Removal;
            recording.steps.push_back(step);
        }
    }
    out = std::move(recording);
    return true;
}

// Every word must follow a comma. "" is accepted, ",fast,loose" sets both, and "fast" or ",fast,"
// fails. Options are only ever set, never cleared, so `out` keeps what it held.
bool ParseReplayOptions(const std::string& words, ReplayOptions& out) {
    size_t at = 0;
    while (at < words.size()) {
        if (words[at] != ',') {
            return false;
        }
        // For ",fast,loose" the first word runs from 1 to the comma at 5, and the next from 6 to
        // the end at 11.
        const size_t end = std::min(words.find(',', at + 1), words.size());
        const std::string word = words.substr(at + 1, end - at - 1);
        if (word == "fast") {
            out.fast = true;
        } else if (word == "loose") {
            out.loose = true;
        } else {
            return false;
        }
        at = end;
    }
    return true;
}

ReplayDevice::ReplayDevice(Recording recording, ReplayOptions options)
    : m_recording(std::move(recording)), m_options(options) {}

void ReplayDevice::OnAttached(hid::SimulatedBackend& bus, int port) {
    m_bus = &bus;
    m_port = port;
    // Recorded times count from the attach until the first output report moves the anchor.
    m_anchorAt = Clock::now();
    if (m_recording.startsPlugged) {
        bus.Replug(port);
    }
    // Plays what the recording holds before the program's first write, such as early inputs, open
    // failures or bus events.
    Advance();
}

// One line of text for the history and for Progress. An output report names its command when it
// carries a frame, and an input names the code byte at index 5, or 0 when the report is shorter.
std::string ReplayDevice::Describe(const ReplayStep& step) const {
    switch (step.kind) {
        case ReplayStep::Kind::Output: {
            const std::string request = RequestText(step.data);
            return "wrote " + (request.empty() ? "an output report" : request) +
                   (step.result == hid::IoResult::Done
                        ? ""
                        : std::string(" (") + hid::ToString(step.result) + ")");
        }
        case ReplayStep::Kind::Input: {
            char code[64];
            std::snprintf(code, sizeof code, "read a reply, code 0x%02x",
                          step.data.size() > 5 ? step.data[5] : 0);
            return code;
        }
        case ReplayStep::Kind::ReadTimeout:
            return "read nothing (time-out)";
        case ReplayStep::Kind::ReadGone:
            return "read: the product was gone";
        case ReplayStep::Kind::Removal:
            return "the product left the bus";
        case ReplayStep::Kind::Arrival:
            return "the product came back";
        case ReplayStep::Kind::OpenFailed:
            return std::string("could not open the product: ") + std::strerror(step.error);
    }
    return "";
}

// Keeps only the kHistory most recent lines, the oldest dropped first.
void ReplayDevice::Remember(const std::string& what) {
    m_history.push_back(what);
    if (m_history.size() > kHistory) {
        m_history.pop_front();
    }
}

// Strict matching needs the same length and the same bytes. Under `loose` the lengths may differ,
// bytes 5, 6 and 8 must agree, and then only the payload from 1 + kFrameHeader up to 1 + the frame
// length is compared.
bool ReplayDevice::Matches(const ReplayStep& step, const uint8_t* data, size_t length) const {
    if (!m_options.loose) {
        return step.data.size() == length && std::equal(step.data.begin(), step.data.end(), data);
    }
    // Command, frame length, device number and payload; the report id, magic, reserved byte and
    // the padding after the frame may differ.
    const std::vector<uint8_t>& want = step.data;
    // A report too short for a frame header is compared strictly, as are frames that run past
    // either report.
    if (want.size() < 1 + kFrameHeader || length < 1 + kFrameHeader) {
        return want.size() == length && std::equal(want.begin(), want.end(), data);
    }
    if (want[5] != data[5] || want[6] != data[6] || want[8] != data[8]) {
        return false;
    }
    // The frame length byte is never taken as less than the header, so a value below it compares
    // no payload at all.
    const size_t frame = std::max<size_t>(want[6], kFrameHeader);
    const size_t end = 1 + frame;
    if (end > want.size() || end > length) {
        return want.size() == length && std::equal(want.begin(), want.end(), data);
    }
    return std::equal(want.begin() + 1 + kFrameHeader, want.begin() + end, data + 1 + kFrameHeader);
}

// Rounds up to whole ms, so a step not yet due never reads as due. If it is due 2500 µs after the
// anchor and 1000 µs have passed, 1500 µs remain and 2 is returned. A step due before the anchor,
// or already late, gives 0.
uint64_t ReplayDevice::DueInMs(uint64_t atUs) const {
    const uint64_t passedUs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_anchorAt).count());
    const uint64_t wantUs = atUs > m_anchorUs ? atUs - m_anchorUs : 0;
    return wantUs > passedUs ? (wantUs - passedUs + 999) / 1000 : 0;
}

// Blocks the calling thread; under `fast`, or for a time at or before the anchor, it returns at
// once.
void ReplayDevice::WaitUntil(uint64_t atUs) {
    if (m_options.fast || atUs <= m_anchorUs) {
        return;
    }
    std::this_thread::sleep_until(m_anchorAt + std::chrono::microseconds(atUs - m_anchorUs));
}

// Unplug and Replug only change the port when needed, and do nothing once the device is detached.
void ReplayDevice::Unplug() {
    if (m_bus != nullptr && m_bus->IsPlugged(m_port)) {
        m_bus->Unplug(m_port);
    }
}

void ReplayDevice::Replug() {
    if (m_bus != nullptr && !m_bus->IsPlugged(m_port)) {
        m_bus->Replug(m_port);
    }
}

void ReplayDevice::Advance() {
    const std::vector<ReplayStep>& steps = m_recording.steps;
    // Stops at a step the program must act on, while a bus event is scheduled, or after a
    // divergence.
    while (m_next < steps.size() && !m_eventPending && !Diverged()) {
        const ReplayStep& step = steps[m_next];
        switch (step.kind) {
            case ReplayStep::Kind::Output:
            case ReplayStep::Kind::ReadTimeout:
                return;  // the program's next write or read plays it
            case ReplayStep::Kind::Input:
                WaitUntil(step.atUs);
                if (m_bus != nullptr) {
                    // The answer is queued only once its recorded time has come, so the program
                    // sees the product's pace.
                    m_bus->QueueInput(m_port, step.data.data(), step.data.size());
                }
                break;
            case ReplayStep::Kind::ReadGone:
                Unplug();
                break;
            case ReplayStep::Kind::OpenFailed: {
                // The opens that failed in a row fail here too, with the same error.
                int count = 0;
                while (m_next + static_cast<size_t>(count) < steps.size() &&
                       steps[m_next + static_cast<size_t>(count)].kind ==
                           ReplayStep::Kind::OpenFailed) {
                    ++count;
                }
                if (m_bus != nullptr) {
                    m_bus->FailOpen(
                        m_port,
                        {.probe = false, .readWrite = true, .error = step.error, .count = count});
                }
                // With three failures in a row, count is 3: this loop records and skips the first
                // two, and the shared tail below does the third.
                for (int i = 1; i < count; ++i) {
                    Remember(Describe(steps[m_next]));
                    ++m_next;
                }
                break;
            }
            case ReplayStep::Kind::Removal:
            case ReplayStep::Kind::Arrival: {
                // A removal or arrival that is not yet due is handed to the bus as a timed event,
                // capped at kFastBusGapMs under `fast`. Advance then returns until the event has
                // been played.
                uint64_t delay = DueInMs(step.atUs);
                if (m_options.fast) {
                    delay = std::min<uint64_t>(delay, kFastBusGapMs);
                }
                if (delay > 0 && m_bus != nullptr) {
                    m_eventPending = true;
                    // Works only if the device is owned by a shared_ptr; otherwise lock() gives
                    // nothing and the event is never played. The weak pointer also keeps a
                    // destroyed device from being touched.
                    std::weak_ptr<ReplayDevice> weak = weak_from_this();
                    const size_t index = m_next;
                    m_bus->Schedule(static_cast<uint32_t>(delay), [weak, index] {
                        std::shared_ptr<ReplayDevice> self = weak.lock();
                        // A write in the meantime has played it already (CatchUp).
                        if (self && self->m_eventPending && self->m_next == index) {
                            self->m_eventPending = false;
                            self->PlayBusEvent(self->m_recording.steps[index]);
                            ++self->m_next;
                            self->Advance();
                        }
                    });
                    return;
                }
                PlayBusEvent(step);
                ++m_next;
                // PlayBusEvent already remembered the step, so the shared Remember and increment
                // below are skipped.
                continue;
            }
        }
        Remember(Describe(step));
        ++m_next;
    }
}

void ReplayDevice::PlayBusEvent(const ReplayStep& step) {
    if (step.kind == ReplayStep::Kind::Arrival) {
        Replug();
    } else {
        Unplug();
    }
    Remember(Describe(step));
}

void ReplayDevice::CatchUp() {
    const std::vector<ReplayStep>& steps = m_recording.steps;
    // Clearing this makes any scheduled bus event a no-op, since this loop plays it now.
    m_eventPending = false;
    // Inputs are only remembered, never queued, and pending time-outs are passed over too.
    while (m_next < steps.size() && steps[m_next].kind != ReplayStep::Kind::Output) {
        const ReplayStep& step = steps[m_next];
        // Input the program did not stay to read this time is dropped, as its queue flush would.
        if (step.kind == ReplayStep::Kind::ReadGone || step.kind == ReplayStep::Kind::Removal) {
            Unplug();
        } else if (step.kind == ReplayStep::Kind::Arrival) {
            Replug();
        }
        Remember(Describe(step));
        ++m_next;
    }
}

hid::IoResult ReplayDevice::OnOutputReport(const uint8_t* data, size_t length) {
    // After a divergence every write fails as if the product were gone, so Diverge runs once and
    // the reporter hears it once.
    if (Diverged()) {
        return hid::IoResult::NotConnected;
    }
    CatchUp();
    const std::vector<ReplayStep>& steps = m_recording.steps;
    if (m_next >= steps.size()) {
        Diverge("the recording has no further output report", data, length);
        return hid::IoResult::NotConnected;
    }
    const ReplayStep& step = steps[m_next];
    if (!Matches(step, data, length)) {
        Diverge("the output report differs from the recording", data, length);
        return hid::IoResult::NotConnected;
    }
    Remember(Describe(step));
    ++m_next;
    ++m_outputsMatched;
    // The recorded and real times of this write become the new anchor, so later steps keep their
    // recorded delay after it, whatever the drift before.
    m_anchorUs = step.atUs;
    m_anchorAt = Clock::now();
    // A write that found the product gone in the recording leaves the bus here too, before the
    // steps after it are played.
    if (step.result == hid::IoResult::NotConnected) {
        Unplug();
    }
    Advance();
    // The program gets the recorded result, not the bus's own.
    return step.result;
}

bool ReplayDevice::WaitForInput(uint32_t timeoutMs) {
    // A read that does not wait (the socket server's) plays nothing.
    if (timeoutMs == 0 || Diverged()) {
        return false;
    }
    const std::vector<ReplayStep>& steps = m_recording.steps;
    // A recorded time-out uses up this read. Under `fast` the step returns true at once.
    if (m_next < steps.size() && steps[m_next].kind == ReplayStep::Kind::ReadTimeout) {
        Remember(Describe(steps[m_next]));
        ++m_next;
        // The bus waits the time-out itself unless the replay is fast.
        return m_options.fast;
    }
    if (m_next < steps.size() && steps[m_next].kind == ReplayStep::Kind::Input) {
        // An answer that came after a time-out: it is this read's, at its time but within it.
        const ReplayStep& step = steps[m_next];
        // The sleep is measured from the anchor and is capped at the read's time-out. With a 500
        // ms time-out and an answer recorded 800 ms after the anchor, it wakes 500 ms after the
        // anchor and still queues the answer.
        if (!m_options.fast && step.atUs > m_anchorUs) {
            const uint64_t waitUs = std::min<uint64_t>(step.atUs - m_anchorUs, timeoutMs * 1000ull);
            std::this_thread::sleep_until(m_anchorAt + std::chrono::microseconds(waitUs));
        }
        if (m_bus != nullptr) {
            m_bus->QueueInput(m_port, step.data.data(), step.data.size());
        }
        Remember(Describe(step));
        ++m_next;
        return true;
    }
    // Anything else, such as a next step that is an output, plays nothing; the result is true only
    // under `fast`.
    return m_options.fast;
}

void ReplayDevice::Diverge(const std::string& reason, const uint8_t* data, size_t length) {
    const std::vector<ReplayStep>& steps = m_recording.steps;
    const std::vector<uint8_t> received(data, data + length);
    std::string message = "replay: " + reason;
    if (m_next < steps.size()) {
        const ReplayStep& step = steps[m_next];
        message += " at step " + std::to_string(m_next + 1) + " of " +
                   std::to_string(steps.size()) + " (line " + std::to_string(step.line) +
                   "), output report " + std::to_string(m_outputsMatched + 1) + " of " +
                   std::to_string(m_recording.outputs);
        size_t first = 0;
        // Compares from byte 0, the report ID. When one report is a prefix of the other, the index
        // is the shorter length.
        while (first < step.data.size() && first < length && step.data[first] == data[first]) {
            ++first;
        }
        message += "; first difference at byte " + std::to_string(first);
        // The expected report is shown up to the last non-zero byte of either report, so both
        // print over the same bytes.
        const size_t shown = std::max(LastNonZero(step.data), LastNonZero(received));
        const std::string expected = RequestText(step.data);
        message += "\n  expected: " + HexText(step.data, shown) +
                   (expected.empty() ? "" : "  (" + expected + ")");
    } else {
        message += " after step " + std::to_string(steps.size()) + " (" +
                   std::to_string(m_recording.outputs) + " output reports)";
    }
    const std::string got = RequestText(received);
    message += "\n  received: " + HexText(received, LastNonZero(received)) +
               (got.empty() ? "" : "  (" + got + ")");
    message += "\n  before it, the program:";
    if (m_history.empty()) {
        message += " nothing yet";
    }
    for (const std::string& what : m_history) {
        message += "\n    " + what;
    }
    // The message always starts with "replay: ", so Diverged() is true from here on, before the
    // unplug and the reporter run.
    m_divergence = message;
    Unplug();
    if (m_reporter) {
        m_reporter(m_divergence);
    }
}

// Nothing more to play: every step left is a read the program need not make. With m_next at the
// end, all_of sees an empty range and returns true.
bool ReplayDevice::Complete() const {
    if (Diverged()) {
        return false;
    }
    const std::vector<ReplayStep>& steps = m_recording.steps;
    return std::all_of(steps.begin() + static_cast<std::ptrdiff_t>(m_next), steps.end(),
                       [](const ReplayStep& step) {
                           return step.kind == ReplayStep::Kind::ReadTimeout ||
                                  step.kind == ReplayStep::Kind::Input;
                       });
}

std::string ReplayDevice::Progress() const {
    const std::vector<ReplayStep>& steps = m_recording.steps;
    if (Diverged()) {
        return m_divergence;
    }
    if (Complete()) {
        return "replay: complete, " + std::to_string(m_outputsMatched) +
               " output reports as recorded";
    }
    // steps[m_next] exists here, because with m_next at the end Complete() would have been true.
    const ReplayStep& step = steps[m_next];
    std::string text =
        "replay: the program stopped at step " + std::to_string(m_next + 1) + " of " +
        std::to_string(steps.size()) + " (line " + std::to_string(step.line) + "), after " +
        std::to_string(m_outputsMatched) + " of " + std::to_string(m_recording.outputs) +
        " output reports; next the product " +
        (step.kind == ReplayStep::Kind::Output ? "expected: " : "would have: ") + Describe(step);
    return text;
}

}  // namespace sim
