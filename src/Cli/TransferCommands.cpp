#include "Cli/TransferCommands.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Cli/CliOptions.h"
#include "Cli/ProductWait.h"
#include "Cli/TerminalText.h"
#include "Morvel/Engine/RegionChoice.h"
#include "Morvel/Engine/Transfer.h"
#include "Morvel/Engine/UpdateCheck.h"
#include "Morvel/Protocol/NVMemMap.h"
#include "Morvel/Usb/USBDevice.h"
#include "Platform/Os/Translate.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}

// While a transfer runs, Ctrl-C (or SIGTERM) ends the loop at the next step instead of ending the
// process, so that an unfinished backup file is removed and the device's state is reported. A
// terminal that goes away (SIGHUP) does not stop it at all: a half-written region is worse than a
// finished transfer nobody watches.
class InterruptGuard {
  public:
    InterruptGuard() {
        g_interrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_previousInt);
        sigaction(SIGTERM, &action, &m_previousTerm);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGHUP, &ignore, &m_previousHup);
    }
    ~InterruptGuard() {
        sigaction(SIGINT, &m_previousInt, nullptr);
        sigaction(SIGTERM, &m_previousTerm, nullptr);
        sigaction(SIGHUP, &m_previousHup, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

  private:
    struct sigaction m_previousInt {};
    struct sigaction m_previousTerm {};
    struct sigaction m_previousHup {};
};

// A message box's worth: caption and text, with an optional plain detail line; `extra` adds
// fields to the JSON line. A failure names its `reason` code there, and goes to standard error in
// both modes.
void ReportResult(CliContext& context, bool ok, const char* reason, const std::string& caption,
                  const std::string& text, const std::string& detail = std::string(),
                  const nlohmann::json& extra = nlohmann::json::object()) {
    if (context.json) {
        nlohmann::json fields = {{"caption", caption}, {"message", text}};
        if (!detail.empty()) {
            fields["detail"] = detail;
        }
        fields.update(extra);
        JsonResult(context, ok ? 0 : 1, reason, fields);
        if (ok) {
            return;
        }
    }
    std::string lines = TerminalText(caption) + ": " + TerminalText(text) + "\n";
    if (!detail.empty()) {
        lines += "q5cli: " + TerminalText(detail) + "\n";
    }
    Print(context, ok ? context.out : context.err, lines);
}

int UsageError(CliContext& context, const char* reason, const std::string& message) {
    if (context.json) {
        JsonResult(context, 2, reason, {{"message", message}});
    }
    Print(context, context.err,
          "q5cli: " + TerminalText(message) + "\n" + CommandUsage(context.command));
    return 2;
}

// Progress of one transfer: a bar with the remaining time on a terminal, a JSON line per whole
// percent for scripts, nothing otherwise.
class ProgressOutput {
  public:
    ProgressOutput(CliContext& context, const char* operation)
        : m_context(context), m_operation(operation) {}

    void Show(const CTransfer& transfer) {
        const int limit = transfer.BarLimit() > 0 ? transfer.BarLimit() : 1;
        int percent = static_cast<int>(100.0 * transfer.BarPos() / limit);
        percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
        if (percent == m_lastPercent && transfer.Remaining() == m_lastRemaining) {
            return;
        }
        m_lastPercent = percent;
        m_lastRemaining = transfer.Remaining();
        if (m_context.json) {
            // The bar counts words; an update's bar covers the write and the read-back.
            const int seconds = transfer.RemainingSeconds();
            JsonLine(m_context,
                     {{"event", "progress"},
                      {"command", m_operation},
                      {"phase", Phase(transfer)},
                      {"bytesDone", 4 * static_cast<int64_t>(transfer.BarPos())},
                      {"bytesTotal", 4 * static_cast<int64_t>(transfer.BarLimit())},
                      {"percent", percent},
                      {"secondsRemaining", seconds >= 0 ? nlohmann::json(seconds) : nullptr}});
        } else if (m_context.interactive) {
            constexpr int kWidth = 40;
            char bar[kWidth + 1];
            const int filled = percent * kWidth / 100;
            for (int i = 0; i < kWidth; ++i) {
                bar[i] = i < filled ? '#' : '.';
            }
            bar[kWidth] = '\0';
            char line[128];
            std::snprintf(line, sizeof line, "\r%-7s [%s] %3d%%  %-20s", Phase(transfer), bar,
                          percent, transfer.Remaining().c_str());
            Print(m_context, m_context.out, line);
            m_drawn = true;
        }
    }

    void Finish() {
        if (m_drawn) {
            Print(m_context, m_context.out, "\n");
            m_drawn = false;
        }
    }

  private:
    static const char* Phase(const CTransfer& transfer) {
        switch (transfer.Phase()) {
            case TransferPhase::Backup:
                return "backup";
            case TransferPhase::Write:
                return "write";
            case TransferPhase::Verify:
                return "verify";
            case TransferPhase::Commit:
                return "commit";
            case TransferPhase::Read:
                break;
        }
        return "read";
    }

    CliContext& m_context;
    const char* m_operation;
    int m_lastPercent = -1;
    std::string m_lastRemaining;
    bool m_drawn = false;
};

enum class Driven { Succeeded, Failed, Interrupted };

// Runs the machine step after step until it ends, or until the user interrupts it (Ctrl-C,
// SIGTERM), which it stops at its next step.
Driven Drive(CTransfer& transfer, ProgressOutput& progress) {
    InterruptGuard guard;
    while (!transfer.Ended()) {
        if (g_interrupted != 0) {
            progress.Finish();
            return Driven::Interrupted;
        }
        transfer.OnTick();
        progress.Show(transfer);
    }
    progress.Finish();
    return transfer.Result() == TRANSFER_SUCCEEDED ? Driven::Succeeded : Driven::Failed;
}

bool AskYesNo(CliContext& context, FILE* in, const UserMessage& message) {
    // The question goes beside the JSON lines, not among them.
    FILE* stream = context.json ? context.err : context.out;
    Print(context, stream,
          message.Caption() + ": " + message.Text() + " " + os::Tr("q5cli", "[y/N]") + " ");
    char answer[64];
    if (in == nullptr || std::fgets(answer, sizeof answer, in) == nullptr) {
        return false;
    }
    // The letter of the translated "yes" counts as well as y.
    const std::string yes = os::Tr("q5cli", "y", "the letter that answers yes to [y/N]");
    const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[0])));
    return first == 'y' ||
           (!yes.empty() && first == std::tolower(static_cast<unsigned char>(yes[0])));
}

}  // namespace

const CNVMemMap* FindRegion(const RegionList& regions, const std::string& name, std::string& error,
                            const char** reason) {
    std::vector<const CNVMemMap*> found;
    for (const auto& region : regions) {
        if (region->name == name) {
            found.push_back(region.get());
        }
    }
    if (found.empty()) {
        for (const auto& region : regions) {
            if (region->deviceName + ":" + region->name == name) {
                found.push_back(region.get());
            }
        }
    }
    if (found.size() == 1) {
        return found[0];
    }
    if (found.empty()) {
        error = os::Fill(os::Tr("q5cli", "no region '%1' (q5cli list shows the regions)"), {name});
    } else {
        error = os::Fill(
            os::Tr("q5cli", "region '%1' is on more than one device; name it as DEVICE:REGION"),
            {name});
    }
    if (reason != nullptr) {
        *reason = found.empty() ? "unknown-region" : "ambiguous-region";
    }
    return nullptr;
}

int RunBackup(CliContext& context, int argc, char** argv) {
    if (argc != 2) {
        return UsageError(context, "usage", os::Tr("q5cli", "backup takes a region and a file"));
    }
    std::string error;
    const char* reason = nullptr;
    const CNVMemMap* found = FindRegion(context.regions, argv[0], error, &reason);
    if (found == nullptr) {
        return UsageError(context, reason, error);
    }
    context.target = found;
    if ((found->flags & NVMEM_FLAG_BACKUP) == 0) {
        return UsageError(context, "no-backup",
                          os::Fill(os::Tr("q5cli", "region '%1' offers no backup"), {found->name}));
    }
    CNVMemMap map = *found;
    // As given: a relative name is opened from the current folder, however deep that is.
    const std::string path = argv[1];

    CTransfer transfer(CTransfer::Read(map, context.api, path));
    ProgressOutput progress(context, "backup");
    const Driven driven = Drive(transfer, progress);
    if (driven == Driven::Succeeded) {
        ReportResult(context, true, nullptr, os::Tr("Messages", BACKUP_SUCCEEDED_CAPTION),
                     BackupSucceededText(map, path), "", {{"file", path}});
        return 0;
    }
    std::string detail = transfer.Failure();
    const char* why = "transfer-failed";
    if (driven == Driven::Interrupted) {
        why = "interrupted";
        detail = os::Fill(os::Tr("q5cli",
                                 "interrupted: '%1' was not written, and the device is as "
                                 "it was (a backup only reads it)"),
                          {path});
    } else if (!transfer.DeviceTouched()) {
        why = "refused";
        detail =
            os::Fill(os::Tr("q5cli", "%1; nothing was read from the device"), {transfer.Why()});
    } else if (!transfer.Why().empty()) {
        why = "file-unwritable";
    } else if (!context.api.Device().IsHandleOpen()) {
        why = "disconnected";
        detail = os::Fill(os::Tr("q5cli", "the device was disconnected during the backup (%1)"),
                          {detail});
    }
    ReportResult(context, false, why, os::Tr("Messages", BACKUP_FAILED_CAPTION),
                 BackupFailedText(map), detail, {{"file", path}});
    return 1;
}

namespace {

// "Q5 Settings" for one region, as the lists of candidates name them.
std::string RegionLabel(const CNVMemMap& map) {
    return map.deviceName + " " + map.name;
}

// The region a settings file goes to: the one named, or else the one region that may take it (see
// RegionsForFile). A script cannot see what a person sees in the window's strips, so where two
// regions may take it the choice is left to --region. Null after reporting why, with the exit
// status in `status`.
const CNVMemMap* ChooseRegion(CliContext& context, const std::string& path,
                              const std::string& regionName, bool writing, int& status) {
    status = 1;
    const CNVMemMap* named = nullptr;
    if (!regionName.empty()) {
        std::string error;
        const char* reason = nullptr;
        named = FindRegion(context.regions, regionName, error, &reason);
        if (named == nullptr) {
            status = UsageError(context, reason, error);
            return nullptr;
        }
        context.target = named;
        if (writing && !RegionTakesFiles(*named)) {
            ReportResult(context, false, "region-not-writable", MSG_NOT_COMPATIBLE.Caption(),
                         os::Fill(os::Tr("q5cli", "The region %1 cannot be written."),
                                  {RegionLabel(*named)}),
                         os::Fill(os::Tr("q5cli", "it offers %1 only; nothing was sent"),
                                  {DescribeActions(*named)}),
                         {{"file", path}});
            return nullptr;
        }
    }
    // Anything but a regular file is refused before it is opened for good: a FIFO would hang.
    RefusalReason why = RefusalReason::None;
    int error = 0;
    FILE* stream = OpenSettingsFile(path, why, &error);
    if (stream == nullptr) {
        ReportResult(context, false, "file-unreadable", MSG_NOT_COMPATIBLE.Caption(),
                     MSG_NOT_COMPATIBLE.Text(), "'" + path + "': " + Describe(why, error),
                     {{"file", path}});
        return nullptr;
    }
    SettingsFileHeader header;
    const bool read = ReadSettingsFileHeader(stream, header);
    std::fclose(stream);
    if (named != nullptr) {
        return named;
    }
    const std::string text = os::Fill(os::Tr("Messages", kNotCompatibleFormat), {path});
    const std::string caption = os::Tr("Messages", kNotCompatibleCaption);
    if (!read) {
        ReportResult(context, false, "file-incompatible", caption, text,
                     Describe(RefusalReason::HeaderReadFailed, 0), {{"file", path}});
        return nullptr;
    }
    std::vector<const CNVMemMap*> regions;
    for (const auto& region : context.regions) {
        regions.push_back(region.get());
    }
    const std::vector<const CNVMemMap*> best = RegionsForFile(header, regions);
    if (best.size() == 1) {
        return best[0];
    }
    std::string detail;
    if (best.empty()) {
        detail = os::Tr("q5cli", "it fits no region:");
        for (const CNVMemMap* region : regions) {
            detail += (region == regions.front() ? " " : "; ") + RegionLabel(*region) + ": " +
                      WhyNotForFile(header, *region, regions);
        }
    } else {
        detail = os::Tr("q5cli", "it fits more than one region:");
        for (const CNVMemMap* region : best) {
            detail += (region == best.front() ? " " : ", ") + RegionLabel(*region);
        }
        detail += os::Tr("q5cli", "; name one with --region");
    }
    ReportResult(context, false, best.empty() ? "fits-no-region" : "ambiguous-file", caption, text,
                 detail, {{"file", path}});
    return nullptr;
}

// Reads the whole file for `map` after its checks; false after reporting why. The version
// question is asked only when `question` is set (update); verify takes any version.
bool LoadSettingsFile(CliContext& context, CUpdateCheck& check, const std::string& path,
                      const CNVMemMap& map, bool yes, FILE* in, bool question) {
    UpdateOutcome outcome = check.Open(path, map);
    if (outcome == UpdateOutcome::AskOlder || outcome == UpdateOutcome::AskSame) {
        const UserMessage& asked =
            outcome == UpdateOutcome::AskOlder ? MSG_OLDER_VERSION : MSG_SAME_VERSION;
        bool go = yes || !question;
        if (!go && context.interactive) {
            go = AskYesNo(context, in, asked);
        } else if (!go) {
            ReportResult(
                context, false, "not-confirmed", asked.Caption(), asked.Text(),
                os::Tr("q5cli",
                       "not confirmed: no terminal to ask on; give --yes to write it anyway"));
            return false;
        }
        if (!go) {
            ReportResult(context, false, "not-confirmed", asked.Caption(), asked.Text(),
                         os::Tr("q5cli", "not confirmed"));
            return false;
        }
        outcome = UpdateOutcome::Ready;
    }
    if (outcome == UpdateOutcome::Ready) {
        outcome = check.Load();
    }
    if (outcome != UpdateOutcome::Ready) {
        const RefusalReason why = check.Why();
        const bool unreadable = why == RefusalReason::CantOpen || why == RefusalReason::NotAFile ||
                                why == RefusalReason::SeekFailed;
        ReportResult(context, false, unreadable ? "file-unreadable" : "file-incompatible",
                     MSG_NOT_COMPATIBLE.Caption(), MSG_NOT_COMPATIBLE.Text(),
                     Describe(why, check.SystemError()), {{"file", path}});
        return false;
    }
    return true;
}

// What an update stopped by the user leaves on the device, and what to do about it.
std::string InterruptedUpdateText(const CTransfer& transfer) {
    if (!transfer.DeviceTouched()) {
        return os::Tr("q5cli", "Nothing was sent to the device; it is unchanged.");
    }
    if (!transfer.WriteSent()) {
        return os::Tr("q5cli",
                      "Nothing was written; the region is as it was. The device was asked to back "
                      "the region up first: power cycle your G8 and Q5 (if connected) before the "
                      "next update.");
    }
    if (transfer.Phase() != TransferPhase::Commit) {
        return os::Tr("q5cli",
                      "The region may be partly written; the device keeps its own backup of it. "
                      "Power cycle your G8 and Q5 (if connected) and run the update again.");
    }
    return os::Tr("q5cli",
                  "The region was written and verified, but the device may not have erased its "
                  "backup of it yet. Power cycle your G8 and Q5 (if connected) and check the "
                  "region with q5cli verify.");
}

// After an update: waits for the device to come back from its reset and says which version the
// region now reports, so that a script's next command finds the device and can check it.
int AwaitReset(CliContext& context, const CNVMemMap& map, const std::string& path,
               const std::string& fileVersion) {
    const uint32_t limitMs = context.waitSeconds >= 0
                                 ? static_cast<uint32_t>(context.waitSeconds) * 1000u
                                 : RESET_WAIT_MS;
    if (context.json) {
        JsonLine(context, {{"event", "waiting"}, {"limit", limitMs / 1000}});
    } else {
        Print(context, context.out, os::Tr("WaitDialog", "Waiting for reset . . .") + "\n");
    }
    // The regions are read afresh below: the result names the region from the copy until then.
    context.target = &map;
    InterruptGuard guard;
    const auto stop = [] { return g_interrupted != 0; };
    WaitForDeparture(context.api, std::min<uint32_t>(limitMs, 2000), stop);
    const RegionReadResult read = WaitForProduct(context.api, context.regions, limitMs, stop);
    const CNVMemMap* region = nullptr;
    for (const auto& candidate : context.regions) {
        if (read == RegionReadResult::Succeeded && candidate->deviceIndex == map.deviceIndex &&
            candidate->mapIndex == map.mapIndex && candidate->name == map.name) {
            region = candidate.get();
        }
    }
    if (region == nullptr) {
        const int seconds = static_cast<int>(limitMs / 1000);
        const std::string why =
            g_interrupted != 0
                ? os::Tr("q5cli",
                         "interrupted while waiting for the device to come back from its reset")
                : os::Tr("q5cli",
                         "the device has not come back from its reset within %n s; check its "
                         "power and connection",
                         "", seconds);
        ReportResult(context, false, g_interrupted != 0 ? "interrupted" : "no-return",
                     MSG_UPDATE_DONE.Caption(),
                     os::Fill(os::Tr("q5cli",
                                     "The region %1 was written and verified, and the "
                                     "device was told to reset."),
                              {RegionLabel(map)}),
                     why, {{"file", path}});
        return 1;
    }
    ClearResetPending();
    context.target = region;
    std::string text = os::Fill(os::Tr("q5cli", "The region %1 now reports version %2."),
                                {RegionLabel(*region), region->version});
    if (region->version != fileVersion) {
        text += os::Fill(os::Tr("q5cli", " The file's version is %1."), {fileVersion});
    }
    if (context.json) {
        ReportResult(context, true, nullptr, MSG_UPDATE_DONE.Caption(), MSG_UPDATE_DONE.Text(), "",
                     {{"file", path}, {"version", TextOrNull(region->version)}});
    } else {
        Print(context, context.out, TerminalText(text) + "\n");
    }
    return 0;
}

// What update and verify do before the device is touched: the arguments, the region and the
// file's checks. False after reporting why, with the exit status in `status`.
bool PrepareFile(CliContext& context, int argc, char** argv, const char* command, FILE* in,
                 std::string& path, CNVMemMap& map, CUpdateCheck& check, int& status) {
    const bool update = std::strcmp(command, "update") == 0;
    if (argc != 1 || argv[0][0] == '\0') {
        status = UsageError(context, "usage",
                            os::Fill(os::Tr("q5cli", "%1 takes a settings file"), {command}));
        return false;
    }
    // As given: a relative name is opened from the current folder, however deep that is.
    path = argv[0];
    const CNVMemMap* found = ChooseRegion(context, path, context.regionName, update, status);
    if (found == nullptr) {
        return false;
    }
    map = *found;
    context.target = found;
    status = 1;
    return LoadSettingsFile(context, check, path, map, context.yes, in, update);
}

}  // namespace

int RunUpdate(CliContext& context, int argc, char** argv) {
    return RunUpdateWithInput(context, argc, argv, stdin);
}

int RunUpdateWithInput(CliContext& context, int argc, char** argv, FILE* in) {
    std::string path;
    CNVMemMap map;
    CUpdateCheck check;
    int status = 1;
    if (!PrepareFile(context, argc, argv, "update", in, path, map, check, status)) {
        return status;
    }

    if (!context.json) {
        Print(context, context.out,
              os::Fill(os::Tr("q5cli", "Writing '%1' into %2 %3 (%4)"),
                       {TerminalText(path), TerminalText(map.deviceName), TerminalText(map.name),
                        TerminalText(map.version)}) +
                  "\n");
    }
    CTransfer transfer(CTransfer::Write(map, context.api, check.Data(), check.DataBytes(), path));
    ProgressOutput progress(context, "update");
    const Driven driven = Drive(transfer, progress);
    if (driven == Driven::Succeeded) {
        if (!context.json) {
            ReportResult(context, true, nullptr, MSG_UPDATE_DONE.Caption(), MSG_UPDATE_DONE.Text());
        }
        // As after the user's OK in the window: the device resets into its new settings.
        context.api.SetMode(map.deviceIndex, MORVEL_MODE_RESET);
        MarkResetPending();
        if (context.noWait) {
            if (context.json) {
                ReportResult(context, true, nullptr, MSG_UPDATE_DONE.Caption(),
                             MSG_UPDATE_DONE.Text(), "", {{"file", path}});
            }
            return 0;
        }
        return AwaitReset(context, map, path, check.Header().VersionText());
    }
    if (driven == Driven::Interrupted) {
        ReportResult(context, false, "interrupted", os::Tr("q5cli", "Update interrupted"),
                     InterruptedUpdateText(transfer), os::Tr("q5cli", "interrupted"),
                     {{"file", path}});
    } else if (!transfer.DeviceTouched()) {
        // Refused before the first command: there is nothing to power cycle for.
        ReportResult(context, false, "refused", MSG_UPDATE_ERROR.Caption(),
                     os::Tr("q5cli", "Nothing was sent to the device; it is unchanged."),
                     transfer.Why(), {{"file", path}});
    } else if (context.api.Device().IsHandleOpen()) {
        ReportResult(context, false, "transfer-failed", MSG_UPDATE_ERROR.Caption(),
                     MSG_UPDATE_ERROR.Text(), transfer.Failure(), {{"file", path}});
    } else {
        // The window shows nothing when the device has gone; a script still needs to know.
        ReportResult(context, false, "disconnected", MSG_UPDATE_ERROR.Caption(),
                     os::Tr("q5cli", "the device was disconnected during the update"),
                     transfer.Failure(), {{"file", path}});
    }
    return 1;
}

int RunVerify(CliContext& context, int argc, char** argv) {
    std::string path;
    CNVMemMap map;
    CUpdateCheck check;
    int status = 1;
    if (!PrepareFile(context, argc, argv, "verify", nullptr, path, map, check, status)) {
        return status;
    }

    // The read machine into memory: the device is only read, no file is written.
    CTransfer transfer(CTransfer::ReadToMemory(map, context.api));
    ProgressOutput progress(context, "verify");
    const std::string region = map.deviceName + " " + map.name;
    const Driven driven = Drive(transfer, progress);
    if (driven != Driven::Succeeded) {
        const bool open = context.api.Device().IsHandleOpen();
        const bool interrupted = driven == Driven::Interrupted;
        std::string detail =
            interrupted ? os::Tr("q5cli", "interrupted; the device is as it was")
            : open || !transfer.DeviceTouched()
                ? transfer.Failure()
                : os::Fill(os::Tr("q5cli", "the device was disconnected during the verify (%1)"),
                           {transfer.Failure()});
        const char* reason = interrupted                 ? "interrupted"
                             : !transfer.DeviceTouched() ? "refused"
                             : open                      ? "transfer-failed"
                                                         : "disconnected";
        ReportResult(context, false, reason, os::Tr("q5cli", "Verify failed"),
                     os::Fill(os::Tr("q5cli", "The region %1 could not be read."), {region}),
                     detail, {{"file", path}});
        return 1;
    }
    // The file's whole words, as the write's own verify pass compares them.
    const uint32_t words = std::min(check.DataBytes(), map.maxSize) / 4;
    const uint32_t* expected = check.Data();
    const uint32_t* actual = transfer.RegionWords();
    for (uint32_t i = 0; i < words; ++i) {
        if (expected[i] == actual[i]) {
            continue;
        }
        // The first differing byte, in the order the bytes are stored (big-endian words).
        uint32_t offset = 4 * i;
        for (int shift = 24; shift > 0 && ((expected[i] ^ actual[i]) >> shift & 0xFF) == 0;
             shift -= 8) {
            ++offset;
        }
        const auto hex = [](const char* format, uint32_t value) {
            char text[16];
            std::snprintf(text, sizeof text, format, value);
            return std::string(text);
        };
        const std::string detail =
            os::Fill(os::Tr("q5cli",
                            "first difference at byte %1 of the region (byte %2 of the file): "
                            "file word %3, device word %4"),
                     {hex("0x%x", offset), hex("0x%x", offset + SETTINGS_HEADER_SIZE),
                      hex("0x%08x", expected[i]), hex("0x%08x", actual[i])});
        ReportResult(context, false, "differs", os::Tr("q5cli", "Verify"),
                     os::Fill(os::Tr("q5cli", "The region %1 differs from '%2'."), {region, path}),
                     detail, {{"file", path}, {"offset", offset}});
        return 1;
    }
    const int bytes = static_cast<int>(4 * words);
    ReportResult(
        context, true, nullptr, os::Tr("q5cli", "Verify"),
        os::Fill(os::Tr("q5cli", "The region %1 holds the data of '%2' (%n bytes).", "", bytes),
                 {region, path}),
        "", {{"file", path}, {"bytes", 4 * words}});
    return 0;
}
