// Replay of a recording (docs/recording.md): the product's side of a recorded session, played back
// to a program that runs the same command again. Each output report the program writes must be
// the next one the recording holds; it then gets what the product gave in the recording (input
// reports, a time-out, an error, the product leaving and coming back) at the recorded pace or at
// once. The first output report that differs ends the replay: the device leaves the bus and says
// where the two parted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Hid/Simulated/SimulatedBackend.h"

namespace sim {

// One thing the product did or was asked, in recorded order.
struct ReplayStep {
    enum class Kind {
        Output,       // an output report the program wrote, with the write's result
        Input,        // an input report the program read
        ReadTimeout,  // a read that got nothing
        ReadGone,     // a read that found the product gone
        Removal,      // the product left the bus
        Arrival,      // the product came back
        OpenFailed,   // the program could not open the product for reading and writing
    };
    Kind kind = Kind::Output;
    std::vector<uint8_t> data;
    hid::IoResult result = hid::IoResult::Done;
    int error = 0;      // OpenFailed: the errno value
    uint64_t atUs = 0;  // since the recording began (Output: when the write began)
    size_t line = 0;    // in the recording file
};

// What a replay needs of a recording: the product's description and its steps.
struct Recording {
    std::string program;
    std::string version;
    std::string kernel;
    std::vector<std::string> arguments;
    hid::Attributes attributes;
    hid::Capabilities capabilities{64, 64};
    bool startsPlugged = true;
    std::vector<ReplayStep> steps;
    size_t outputs = 0;
};

// Reads a recording of the product. A last line cut short (a killed program) is left out; any
// other line that cannot be read, an unknown format version, or a recording without the product
// in it is an error with a one-line reason.
bool LoadRecording(const std::string& path, Recording& out, std::string& error);

struct ReplayOptions {
    bool fast = false;   // answers and read time-outs at once instead of at the recorded pace
    bool loose = false;  // an output report matches on its command, device number and payload
};

// Parses the options of "replay[,fast][,loose]:FILE" (the part before the colon, without
// "replay"): ",fast,loose" and the like. False for an unknown word.
bool ParseReplayOptions(const std::string& words, ReplayOptions& out);

class ReplayDevice final : public hid::VirtualDevice,
                           public std::enable_shared_from_this<ReplayDevice> {
  public:
    // Gaps between the product's leaving and coming back are cut to this under `fast`, so that a
    // program watching for the removal still sees the product gone.
    static constexpr uint32_t kFastBusGapMs = 20;

    ReplayDevice(Recording recording, ReplayOptions options);

    // Hears the divergence that ended the replay (several lines, no trailing newline), once.
    void SetReporter(std::function<void(const std::string&)> reporter) {
        m_reporter = std::move(reporter);
    }

    bool Diverged() const { return !m_divergence.empty(); }
    const std::string& Divergence() const { return m_divergence; }
    // Every output report and bus event of the recording has been played. Reads that timed out
    // may be left: over the socket only the program itself sees them.
    bool Complete() const;
    // Where the replay stands, for a program that ended before the recording did.
    std::string Progress() const;

    hid::Attributes GetAttributes() const override { return m_recording.attributes; }
    hid::Capabilities GetCapabilities() const override { return m_recording.capabilities; }
    void OnAttached(hid::SimulatedBackend& bus, int port) override;
    void OnDetached() override { m_bus = nullptr; }
    hid::IoResult OnOutputReport(const uint8_t* data, size_t length) override;
    bool WaitForInput(uint32_t timeoutMs) override;

  private:
    using Clock = std::chrono::steady_clock;

    bool Matches(const ReplayStep& step, const uint8_t* data, size_t length) const;
    // Plays the steps after an output report up to the next one, or up to a read that the
    // program must make (a time-out) or a bus event still to come.
    void Advance();
    // Plays what is left before the next output report at once: the program has moved on.
    void CatchUp();
    void Unplug();
    void Replug();
    void PlayBusEvent(const ReplayStep& step);
    void WaitUntil(uint64_t atUs);
    uint64_t DueInMs(uint64_t atUs) const;
    void Remember(const std::string& what);
    void Diverge(const std::string& reason, const uint8_t* data, size_t length);
    std::string Describe(const ReplayStep& step) const;

    Recording m_recording;
    ReplayOptions m_options;
    hid::SimulatedBackend* m_bus = nullptr;
    int m_port = 0;
    size_t m_next = 0;
    size_t m_outputsMatched = 0;
    bool m_eventPending = false;
    // The recorded time of the last output report, and when it came in this replay.
    uint64_t m_anchorUs = 0;
    Clock::time_point m_anchorAt = Clock::now();
    std::deque<std::string> m_history;
    std::string m_divergence;
    std::function<void(const std::string&)> m_reporter;
};

}  // namespace sim
