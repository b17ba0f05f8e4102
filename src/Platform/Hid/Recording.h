// Recording of a session at the HID layer (docs/recording.md): a hid::Backend that passes every
// call on to the backend it wraps and writes what went over the bus to a file, one JSON object a
// line, as it happens. The calls' results are the wrapped backend's, unchanged: the file's writes
// are all that recording adds.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Hid/Hid.h"

namespace hid {

// Raised whenever the meaning of a line changes; readers refuse versions they do not know.
inline constexpr int kRecordingFormatVersion = 1;
inline constexpr const char* kRecordingFormatName = "q5-hid-recording";

struct RecordingHeader {
    std::string program;  // "q5cli", "q5updater"
    std::vector<std::string> arguments;
};

class RecordingBackend final : public Backend {
  public:
    // Told once, in one line, why the recording stopped (the file cannot be made or written).
    using FailureReporter = std::function<void(const std::string&)>;

    // Makes `path` afresh (mode 0600: it holds the regions' contents) and writes the header. When
    // the file cannot be made, or a write to it fails later, `onFailure` hears of it once and the
    // calls go on through `inner` unrecorded.
    RecordingBackend(Backend& inner, const std::string& path, const RecordingHeader& header,
                     FailureReporter onFailure);
    ~RecordingBackend() override;
    RecordingBackend(const RecordingBackend&) = delete;
    RecordingBackend& operator=(const RecordingBackend&) = delete;

    // False once the recording has stopped for a failure.
    bool IsRecording() const;

    bool Enumerate(std::vector<std::string>& paths) override;
    std::unique_ptr<Handle> Open(const std::string& path, Access access, int& error) override;
    int RegisterNotification(ChangeListener listener) override;
    bool UnregisterNotification(int registration) override;
    UnitInfo DescribeUnit(const std::string& path) override { return m_inner.DescribeUnit(path); }
    std::string BusyHolder(const std::string& path) override { return m_inner.BusyHolder(path); }
    int EventFd() const override { return m_inner.EventFd(); }
    void Pump() override { m_inner.Pump(); }

    struct Writer;

  private:
    void OnChange(const DeviceChange& change);

    Backend& m_inner;
    // Shared with the handles, which may outlive this backend.
    std::shared_ptr<Writer> m_writer;
    // The wrapped backend has one listener of ours, so each change is written once however many
    // listeners the program has.
    int m_innerRegistration = 0;
    std::map<int, ChangeListener> m_listeners;
    int m_nextRegistration = 1;
};

// The file to record to: `option` (the programs' --record) when given, else $Q5_RECORD, else "".
std::string RecordingPath(const std::string& option);

// For the programs: a recording around `inner` to RecordingPath(option), or null when none is
// asked for. Its failure is one line "PROGRAM: reason" on standard error.
std::unique_ptr<RecordingBackend> StartRecording(Backend& inner, const std::string& option,
                                                 RecordingHeader header);

}  // namespace hid
