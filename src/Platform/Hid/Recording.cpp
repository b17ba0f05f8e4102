/*
 * Wraps another Backend and forwards every call to it, recording enumerations, opens, handle calls
 * and hot-plug changes as one JSON object per line in a file. The Writer holds the file and
 * cross-call state, and the backend and each RecordingHandle share it. Lines start with "t",
 * microseconds on the steady clock since the Writer was made, so the header line at construction
 * has t 0. A device line is written at the first open of a path and is due again after an arrival
 * or removal there. If the file cannot be created or written, it is closed and the failure is
 * reported once; afterwards every call only forwards.
 */
#include "Platform/Hid/Recording.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "Platform/Os/Trace.h"
#include "Platform/Os/Version.h"

namespace hid {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The return after the switch covers values outside the enumerators.
const char* ResultName(IoResult result) {
    switch (result) {
        case IoResult::Done:
            return "done";
        case IoResult::TimedOut:
            return "timed-out";
        case IoResult::NotConnected:
            return "not-connected";
        case IoResult::InvalidHandle:
            return "invalid-handle";
        case IoResult::OtherError:
            return "other-error";
    }
    return "other-error";
}

// Two lowercase digits per byte inside quotes; for example, bytes 0x0A 0xFF give "0aff".
void AppendHex(std::string& line, const uint8_t* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    line += '"';
    for (size_t i = 0; i < length; ++i) {
        line += kDigits[data[i] >> 4];
        line += kDigits[data[i] & 0x0F];
    }
    line += '"';
}

// A JSON string. Bytes that are not valid UTF-8 cannot appear in JSON text: they become \u00XX
// (Latin-1), so a path with such bytes still yields a readable line.
void AppendString(std::string& line, const std::string& text) {
    line += '"';
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            line += '\\';
            line += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x80) {
            bool validUtf8 = false;
            // Continuation bytes expected from the lead byte: C2-DF take 1, E0-EF take 2, F0-F4
            // take 3. Controls and 80-C1 get 0 and are escaped.
            size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
            if (c >= 0x80 && extra > 0 && c < 0xF5 && i + extra < text.size()) {
                validUtf8 = true;
                for (size_t k = 1; k <= extra; ++k) {
                    validUtf8 =
                        validUtf8 && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
                }
            }
            if (validUtf8) {
                line.append(text, i, extra + 1);
                i += extra;
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                line += escaped;
            }
        } else {
            line += static_cast<char>(c);
        }
    }
    line += '"';
}

// On uname failure the header records an empty kernel string.
std::string KernelText() {
    utsname name{};
    if (uname(&name) != 0) {
        return "";
    }
    return std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine;
}

// Gives an empty string if gmtime_r fails; otherwise ISO 8601 UTC, for example
// 2000-01-02T03:04:05Z.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = {};
    if (gmtime_r(&now, &utc) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    return text;
}

}  // namespace

// The file and what the lines need to know across calls. Every line goes to the file in one
// write as soon as it is complete, so a killed program leaves every line but the last whole.
struct RecordingBackend::Writer {
    // -1 means not recording; only the constructor opens it and only Fail resets it.
    int fd = -1;
    std::string path;
    FailureReporter onFailure;
    SteadyClock::time_point start = SteadyClock::now();
    // Handle ids start at 1 and are never reused within a recording; the "h" member of handle
    // events refers to them.
    int nextHandle = 1;
    std::set<std::string> described;          // paths whose device line is written
    // Lets arrival and removal lines carry vendor and product ids without querying any handle.
    std::map<std::string, Attributes> known;  // attributes last seen at a path

    ~Writer() {
        if (fd >= 0) {
            close(fd);
        }
    }

    bool Active() const { return fd >= 0; }

    long long Micros(SteadyClock::time_point at) const {
        return std::chrono::duration_cast<std::chrono::microseconds>(at - start).count();
    }

    // `body` is the object's members after "t"; the line is written at once.
    void Line(SteadyClock::time_point at, const std::string& body) {
        if (fd < 0) {
            return;
        }
        std::string line = "{\"t\":" + std::to_string(Micros(at));
        if (!body.empty()) {
            line += ',';
            line += body;
        }
        line += "}\n";
        WriteAll(line);
    }

    // Loops over partial writes and retries EINTR; a zero-byte write is reported as EIO so the
    // loop cannot spin.
    void WriteAll(const std::string& line) {
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                Fail(std::string("cannot write the recording ") + path + ": " +
                     std::strerror(n < 0 ? errno : EIO) + "; the work goes on unrecorded");
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

    // Closing first makes Active false, so later Line calls return early and this fires at most
    // once per recording.
    void Fail(const std::string& reason) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
        Trace("Recording: %s\n", reason.c_str());
        if (onFailure) {
            onFailure(reason);
        }
    }

    // Four hex digits each, for example vendor 0x2B94 gives "2b94"; the result fits the 48-byte
    // buffer.
    static std::string AttributesText(const Attributes& attributes) {
        char text[48];
        std::snprintf(text, sizeof text, "\"vendor\":\"%04x\",\"product\":\"%04x\"",
                      attributes.vendorId, attributes.productId);
        return text;
    }

    // What the interface at `path` is, once per plugging: written at its first open.
    void Describe(const std::string& path, Handle& handle) {
        // Called with the unwrapped handle, so these queries produce no handle event lines of
        // their own.
        if (fd < 0 || described.count(path) != 0) {
            return;
        }
        described.insert(path);
        std::string body = "\"ev\":\"device\",\"path\":";
        AppendString(body, path);
        Attributes attributes;
        if (handle.GetAttributes(attributes)) {
            known[path] = attributes;
            body += ',' + AttributesText(attributes);
        }
        Capabilities caps;
        if (handle.GetCapabilities(caps)) {
            body += ",\"input\":" + std::to_string(caps.inputReportByteLength) +
                    ",\"output\":" + std::to_string(caps.outputReportByteLength);
        }
        std::vector<uint8_t> descriptor;
        if (handle.GetReportDescriptor(descriptor)) {
            body += ",\"descriptor\":";
            AppendHex(body, descriptor.data(), descriptor.size());
        }
        Line(SteadyClock::now(), body);
    }
};

namespace {

class RecordingHandle final : public Handle {
  public:
    RecordingHandle(std::unique_ptr<Handle> inner, std::shared_ptr<RecordingBackend::Writer> writer,
                    int id)
        : m_inner(std::move(inner)), m_writer(std::move(writer)), m_id(id) {}
    // The inner handle is released before the close line, so its timestamp comes after the real
    // close.
    ~RecordingHandle() override {
        m_inner.reset();
        Record(SteadyClock::now(), "close", "");
    }
    RecordingHandle(const RecordingHandle&) = delete;
    RecordingHandle& operator=(const RecordingHandle&) = delete;

    bool GetAttributes(Attributes& out) override {
        const bool ok = m_inner->GetAttributes(out);
        Record(SteadyClock::now(), "attributes",
               ok ? ",\"ok\":true," + RecordingBackend::Writer::AttributesText(out)
                  : std::string(",\"ok\":false"));
        return ok;
    }
    bool GetCapabilities(Capabilities& out) override {
        const bool ok = m_inner->GetCapabilities(out);
        Record(SteadyClock::now(), "capabilities",
               ok ? ",\"ok\":true,\"input\":" + std::to_string(out.inputReportByteLength) +
                        ",\"output\":" + std::to_string(out.outputReportByteLength)
                  : std::string(",\"ok\":false"));
        return ok;
    }
    bool SetNumInputBuffers(int count) override {
        const bool ok = m_inner->SetNumInputBuffers(count);
        Record(SteadyClock::now(), "buffers",
               ",\"count\":" + std::to_string(count) + ",\"ok\":" + (ok ? "true" : "false"));
        return ok;
    }
    bool FlushQueue() override {
        const bool ok = m_inner->FlushQueue();
        Record(SteadyClock::now(), "flush", std::string(",\"ok\":") + (ok ? "true" : "false"));
        return ok;
    }
    // Not recorded per call, since Describe already wrote the descriptor once.
    bool GetReportDescriptor(std::vector<uint8_t>& out) override {
        return m_inner->GetReportDescriptor(out);
    }

    IoResult Write(const uint8_t* data, size_t length, uint32_t timeoutMs) override {
        const SteadyClock::time_point before = SteadyClock::now();
        const IoResult result = m_inner->Write(data, length, timeoutMs);
        const SteadyClock::time_point after = SteadyClock::now();
        if (m_writer->Active()) {
            std::string members = ",\"data\":";
            // A null `data` is recorded as an empty hex string instead of being read.
            AppendHex(members, data, data != nullptr ? length : 0);
            Record(after, "write", members + Outcome(result, before, after, timeoutMs));
        }
        return result;
    }

    IoResult Read(uint8_t* buffer, size_t capacity, size_t& bytesRead,
                  uint32_t timeoutMs) override {
        const SteadyClock::time_point before = SteadyClock::now();
        const IoResult result = m_inner->Read(buffer, capacity, bytesRead, timeoutMs);
        const SteadyClock::time_point after = SteadyClock::now();
        if (m_writer->Active()) {
            std::string members = Outcome(result, before, after, timeoutMs);
            // Data is recorded only on success, and `std::min` keeps the dump inside the caller's
            // buffer even if the inner backend reports more bytes than fit.
            if (result == IoResult::Done && buffer != nullptr) {
                members += ",\"data\":";
                AppendHex(members, buffer, std::min(bytesRead, capacity));
            }
            Record(after, "read", members);
        }
        return result;
    }

  private:
    // "us" is the measured duration of the call, written next to the timeout requested so the two
    // can be compared.
    static std::string Outcome(IoResult result, SteadyClock::time_point before,
                               SteadyClock::time_point after, uint32_t timeoutMs) {
        const long long us =
            std::chrono::duration_cast<std::chrono::microseconds>(after - before).count();
        return std::string(",\"result\":\"") + ResultName(result) +
               "\",\"us\":" + std::to_string(us) + ",\"timeout\":" + std::to_string(timeoutMs);
    }

    void Record(SteadyClock::time_point at, const char* event, const std::string& members) {
        if (m_writer->Active()) {
            m_writer->Line(at, std::string("\"ev\":\"") + event +
                                   "\",\"h\":" + std::to_string(m_id) + members);
        }
    }

    std::unique_ptr<Handle> m_inner;
    // Shared ownership keeps the file open for handles that outlive the backend.
    std::shared_ptr<RecordingBackend::Writer> m_writer;
    int m_id;
};

}  // namespace

RecordingBackend::RecordingBackend(Backend& inner, const std::string& path,
                                   const RecordingHeader& header, FailureReporter onFailure)
    : m_inner(inner), m_writer(std::make_shared<Writer>()) {
    m_writer->path = path;
    m_writer->onFailure = std::move(onFailure);
    // O_TRUNC replaces an earlier recording at the path, and mode 0600 leaves it readable by its
    // owner only.
    m_writer->fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0600);
    // The backend stays usable and just forwards calls when the file cannot be made.
    if (m_writer->fd < 0) {
        m_writer->Fail("cannot make the recording " + path + ": " + std::strerror(errno) +
                       "; the work goes on unrecorded");
        return;
    }
    // The header names the format and its version, so readers can check the line layout before
    // parsing the rest.
    std::string body = "\"ev\":\"header\",\"format\":\"" + std::string(kRecordingFormatName) +
                       "\",\"formatVersion\":" + std::to_string(kRecordingFormatVersion) +
                       ",\"program\":";
    AppendString(body, header.program);
    body += ",\"version\":";
    AppendString(body, Q5_VERSION);
    body += ",\"arguments\":[";
    for (size_t i = 0; i < header.arguments.size(); ++i) {
        if (i > 0) {
            body += ',';
        }
        AppendString(body, header.arguments[i]);
    }
    body += "],\"kernel\":";
    AppendString(body, KernelText());
    body += ",\"started\":";
    AppendString(body, UtcNow());
    m_writer->Line(m_writer->start, body);
}

// The inner registration's callback captures `this`, so it must be removed before the object goes
// away.
RecordingBackend::~RecordingBackend() {
    if (m_innerRegistration != 0) {
        m_inner.UnregisterNotification(m_innerRegistration);
    }
}

bool RecordingBackend::IsRecording() const {
    return m_writer->Active();
}

bool RecordingBackend::Enumerate(std::vector<std::string>& paths) {
    const bool ok = m_inner.Enumerate(paths);
    if (m_writer->Active()) {
        std::string body = std::string("\"ev\":\"enumerate\",\"ok\":") + (ok ? "true" : "false");
        // Paths are listed only when the inner enumeration succeeded.
        if (ok) {
            body += ",\"paths\":[";
            for (size_t i = 0; i < paths.size(); ++i) {
                if (i > 0) {
                    body += ',';
                }
                AppendString(body, paths[i]);
            }
            body += ']';
        }
        m_writer->Line(SteadyClock::now(), body);
    }
    return ok;
}

std::unique_ptr<Handle> RecordingBackend::Open(const std::string& path, Access access, int& error) {
    std::unique_ptr<Handle> handle = m_inner.Open(path, access, error);
    // When not recording, the handle is returned unwrapped, so nothing is recorded for it.
    if (!m_writer->Active()) {
        return handle;
    }
    std::string body = "\"ev\":\"open\",\"path\":";
    AppendString(body, path);
    body += access == Access::Probe ? ",\"access\":\"probe\"" : ",\"access\":\"read-write\"";
    if (!handle) {
        // A failed open records the errno and its text and gets no handle id.
        body += ",\"error\":" + std::to_string(error) + ",\"message\":";
        AppendString(body, std::strerror(error));
        m_writer->Line(SteadyClock::now(), body);
        return handle;
    }
    const int id = m_writer->nextHandle++;
    m_writer->Line(SteadyClock::now(), body + ",\"h\":" + std::to_string(id));
    m_writer->Describe(path, *handle);
    return std::make_unique<RecordingHandle>(std::move(handle), m_writer, id);
}

// All listeners share one inner registration made at the first listener. An empty listener, or a
// failed inner registration, returns 0.
int RecordingBackend::RegisterNotification(ChangeListener listener) {
    if (!listener) {
        return 0;
    }
    if (m_innerRegistration == 0) {
        m_innerRegistration =
            m_inner.RegisterNotification([this](const DeviceChange& change) { OnChange(change); });
        if (m_innerRegistration == 0) {
            return 0;
        }
    }
    const int id = m_nextRegistration++;
    m_listeners[id] = std::move(listener);
    return id;
}

bool RecordingBackend::UnregisterNotification(int registration) {
    if (m_listeners.erase(registration) == 0) {
        return false;
    }
    // With no listener left the wrapped backend stops notifying, as it would without us.
    if (m_listeners.empty() && m_innerRegistration != 0) {
        m_inner.UnregisterNotification(m_innerRegistration);
        m_innerRegistration = 0;
    }
    return true;
}

// Records the change first, then hands it to the listeners, so the line precedes anything they
// trigger.
void RecordingBackend::OnChange(const DeviceChange& change) {
    if (m_writer->Active()) {
        std::string body =
            change.kind == ChangeKind::Arrival ? "\"ev\":\"arrival\"" : "\"ev\":\"removal\"";
        body += ",\"interface\":";
        body += change.isInterface ? "true" : "false";
        body += ",\"path\":";
        AppendString(body, change.path);
        auto known = m_writer->known.find(change.path);
        if (known != m_writer->known.end()) {
            body += ',' + Writer::AttributesText(known->second);
        }
        m_writer->Line(SteadyClock::now(), body);
        // Whatever is plugged there next is described afresh at its first open.
        m_writer->described.erase(change.path);
    }
    DeliverChange(m_listeners, change);
}

// A non-empty option wins over the Q5_RECORD environment variable; with neither, the result is
// empty and nothing is recorded.
std::string RecordingPath(const std::string& option) {
    if (!option.empty()) {
        return option;
    }
    const char* value = std::getenv("Q5_RECORD");
    return value != nullptr ? value : "";
}

// Returns null when no path is set. Failures are printed to stderr as "program: reason".
std::unique_ptr<RecordingBackend> StartRecording(Backend& inner, const std::string& option,
                                                 RecordingHeader header) {
    const std::string path = RecordingPath(option);
    if (path.empty()) {
        return nullptr;
    }
    // The name is copied into the reporter so it does not depend on `header` staying alive.
    std::string program = header.program;
    return std::make_unique<RecordingBackend>(
        inner, path, header, [program](const std::string& reason) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), reason.c_str());
        });
}

}  // namespace hid
