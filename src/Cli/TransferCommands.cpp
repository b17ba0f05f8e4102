#include "Cli/TransferCommands.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Morvel/Engine/Transfer.h"
#include "Morvel/Engine/UpdateCheck.h"
#include "Morvel/Protocol/NVMemMap.h"
#include "Morvel/Usb/USBDevice.h"

namespace {

const char kBackupUsage[] = "usage: q5cli backup REGION FILE\n";
const char kUpdateUsage[] = "usage: q5cli update FILE [--region NAME] [--yes]\n";

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}

// While a transfer runs, Ctrl-C ends the loop instead of the process, so that an unfinished
// backup file is removed and the outcome is reported.
class InterruptGuard {
  public:
    InterruptGuard() {
        g_interrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_previousInt);
        sigaction(SIGTERM, &action, &m_previousTerm);
    }
    ~InterruptGuard() {
        sigaction(SIGINT, &m_previousInt, nullptr);
        sigaction(SIGTERM, &m_previousTerm, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

  private:
    struct sigaction m_previousInt {};
    struct sigaction m_previousTerm {};
};

std::string Dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void JsonLine(CliContext& context, const nlohmann::json& value) {
    std::fprintf(context.out, "%s\n", Dump(value).c_str());
    std::fflush(context.out);
}

// A message box's worth: caption and text, with an optional plain detail line.
void ReportResult(CliContext& context, bool ok, const std::string& caption, const std::string& text,
                  const std::string& detail = std::string()) {
    if (context.json) {
        nlohmann::json line = {{"event", "result"},
                               {"result", ok ? "ok" : "error"},
                               {"caption", caption},
                               {"message", text}};
        if (!detail.empty()) {
            line["detail"] = detail;
        }
        JsonLine(context, line);
        return;
    }
    FILE* stream = ok ? context.out : context.err;
    std::fprintf(stream, "%s: %s\n", caption.c_str(), text.c_str());
    if (!detail.empty()) {
        std::fprintf(stream, "q5cli: %s\n", detail.c_str());
    }
    std::fflush(stream);
}

int UsageError(CliContext& context, const char* usage, const std::string& message) {
    if (context.json) {
        JsonLine(context, {{"event", "result"}, {"result", "error"}, {"message", message}});
    }
    std::fprintf(context.err, "q5cli: %s\n%s", message.c_str(), usage);
    return 2;
}

// Progress of one transfer: a bar with the remaining time on a terminal, a JSON line per whole
// percent for scripts, nothing otherwise.
class ProgressOutput {
  public:
    ProgressOutput(CliContext& context, const char* operation)
        : m_context(context), m_operation(operation) {}

    void Show(const CTransfer& transfer) {
        const int limit = transfer.m_nBarLimit > 0 ? transfer.m_nBarLimit : 1;
        int percent = static_cast<int>(100.0 * transfer.m_nBarPos / limit);
        percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
        if (percent == m_lastPercent && transfer.m_strRemaining == m_lastRemaining) {
            return;
        }
        m_lastPercent = percent;
        m_lastRemaining = transfer.m_strRemaining;
        if (m_context.json) {
            JsonLine(m_context, {{"event", "progress"},
                                 {"operation", m_operation},
                                 {"phase", Phase(transfer)},
                                 {"position", transfer.m_nBarPos},
                                 {"limit", transfer.m_nBarLimit},
                                 {"percent", percent},
                                 {"remaining", transfer.m_strRemaining}});
        } else if (m_context.interactive) {
            constexpr int kWidth = 40;
            char bar[kWidth + 1];
            const int filled = percent * kWidth / 100;
            for (int i = 0; i < kWidth; ++i) {
                bar[i] = i < filled ? '#' : '.';
            }
            bar[kWidth] = '\0';
            std::fprintf(m_context.out, "\r%-7s [%s] %3d%%  %-20s", Phase(transfer), bar, percent,
                         transfer.m_strRemaining.c_str());
            std::fflush(m_context.out);
            m_drawn = true;
        }
    }

    void Finish() {
        if (m_drawn) {
            std::fputc('\n', m_context.out);
            std::fflush(m_context.out);
            m_drawn = false;
        }
    }

  private:
    static const char* Phase(const CTransfer& transfer) {
        if (transfer.m_nMode == TRANSFER_MODE_READ) {
            return "read";
        }
        if (transfer.m_nState <= 2) {
            return "backup";
        }
        if (transfer.m_nState <= 7) {
            return "write";
        }
        if (transfer.m_nState == 8) {
            return "verify";
        }
        return "commit";
    }

    CliContext& m_context;
    const char* m_operation;
    int m_lastPercent = -1;
    std::string m_lastRemaining;
    bool m_drawn = false;
};

// Runs the machine step after step until it ends or the user interrupts; TRANSFER_FAILED then.
int Drive(CTransfer& transfer, ProgressOutput& progress) {
    InterruptGuard guard;
    while (!transfer.Ended()) {
        if (g_interrupted != 0) {
            progress.Finish();
            return TRANSFER_FAILED;
        }
        transfer.OnTick();
        progress.Show(transfer);
    }
    progress.Finish();
    return transfer.Result();
}

bool AskYesNo(CliContext& context, FILE* in, const UserMessage& message) {
    // The question goes beside the JSON lines, not among them.
    FILE* stream = context.json ? context.err : context.out;
    std::fprintf(stream, "%s: %s [y/N] ", message.caption, message.text);
    std::fflush(stream);
    char answer[64];
    if (in == nullptr || std::fgets(answer, sizeof answer, in) == nullptr) {
        return false;
    }
    return answer[0] == 'y' || answer[0] == 'Y';
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') {
        return path;
    }
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string folder = buffer.data();
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder + path;
}

const CNVMemMap* FindRegion(const RegionList& regions, const std::string& name,
                            std::string& error) {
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
        error = "no region '" + name + "' (q5cli list shows the regions)";
    } else {
        error = "region '" + name + "' is on more than one device; name it as DEVICE:REGION";
    }
    return nullptr;
}

int RunBackup(CliContext& context, int argc, char** argv) {
    if (argc != 2) {
        return UsageError(context, kBackupUsage, "backup takes a region and a file");
    }
    std::string error;
    const CNVMemMap* found = FindRegion(context.regions, argv[0], error);
    if (found == nullptr) {
        return UsageError(context, kBackupUsage, error);
    }
    if ((found->flags & NVMEM_FLAG_BACKUP) == 0) {
        return UsageError(context, kBackupUsage, "region '" + found->name + "' offers no backup");
    }
    CNVMemMap map = *found;
    const std::string path = AbsolutePath(argv[1]);

    CTransfer transfer;
    transfer.m_nMode = TRANSFER_MODE_READ;
    transfer.m_nState = 0;
    transfer.m_pMap = &map;
    transfer.m_pApi = &context.api;
    transfer.m_strPath = path;
    ProgressOutput progress(context, "backup");
    if (Drive(transfer, progress) == TRANSFER_SUCCEEDED) {
        ReportResult(context, true, BACKUP_SUCCEEDED_CAPTION, BackupSucceededText(map, path));
        return 0;
    }
    ReportResult(context, false, BACKUP_FAILED_CAPTION, BackupFailedText(map),
                 g_interrupted != 0 ? "interrupted" : "");
    return 1;
}

int RunUpdate(CliContext& context, int argc, char** argv) {
    return RunUpdateWithInput(context, argc, argv, stdin);
}

int RunUpdateWithInput(CliContext& context, int argc, char** argv, FILE* in) {
    std::string file;
    std::string regionName;
    bool yes = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--yes" || arg == "-y") {
            yes = true;
        } else if (arg == "--region" && i + 1 < argc) {
            regionName = argv[++i];
        } else if (arg.rfind("--region=", 0) == 0) {
            regionName = arg.substr(std::strlen("--region="));
        } else if (arg == "--json") {
            context.json = true;
        } else if (file.empty() && (arg.empty() || arg[0] != '-' || arg == "-")) {
            file = arg;
        } else {
            return UsageError(context, kUpdateUsage, "unexpected argument '" + arg + "'");
        }
    }
    if (file.empty()) {
        return UsageError(context, kUpdateUsage, "update takes a settings file");
    }
    const std::string path = AbsolutePath(file);

    // The region: the one named, or the first the file fits, as the main window chooses for a
    // file given on its command line.
    const CNVMemMap* found = nullptr;
    if (!regionName.empty()) {
        std::string error;
        found = FindRegion(context.regions, regionName, error);
        if (found == nullptr) {
            return UsageError(context, kUpdateUsage, error);
        }
    } else {
        FILE* stream = std::fopen(path.c_str(), "rb");
        if (stream == nullptr) {
            ReportResult(context, false, MSG_NOT_COMPATIBLE.caption, MSG_NOT_COMPATIBLE.text,
                         Describe(RefusalReason::CantOpen));
            return 1;
        }
        SettingsFileHeader header;
        const bool read = ReadSettingsFileHeader(stream, header);
        std::fclose(stream);
        if (read) {
            for (const auto& region : context.regions) {
                if (SettingsFileFits(header, *region)) {
                    found = region.get();
                    break;
                }
            }
        }
        if (found == nullptr) {
            ReportResult(context, false, "File Not Compatible",
                         "The command line file '" + path + "' is not compatible.",
                         read ? "it fits no region of the device"
                              : Describe(RefusalReason::HeaderReadFailed));
            return 1;
        }
    }
    CNVMemMap map = *found;

    CUpdateCheck check;
    UpdateOutcome outcome = check.Open(path, map);
    if (outcome == UpdateOutcome::AskOlder || outcome == UpdateOutcome::AskSame) {
        const UserMessage& question =
            outcome == UpdateOutcome::AskOlder ? MSG_OLDER_VERSION : MSG_SAME_VERSION;
        bool go = yes;
        if (!go && context.interactive) {
            go = AskYesNo(context, in, question);
        } else if (!go) {
            ReportResult(context, false, question.caption, question.text,
                         "not confirmed: no terminal to ask on; give --yes to write it anyway");
            return 1;
        }
        if (!go) {
            ReportResult(context, false, question.caption, question.text, "not confirmed");
            return 1;
        }
        outcome = UpdateOutcome::Ready;
    }
    if (outcome == UpdateOutcome::Ready) {
        outcome = check.Load();
    }
    if (outcome != UpdateOutcome::Ready) {
        ReportResult(context, false, MSG_NOT_COMPATIBLE.caption, MSG_NOT_COMPATIBLE.text,
                     Describe(check.Why()));
        return 1;
    }

    if (!context.json) {
        std::fprintf(context.out, "Writing '%s' into %s %s (%s)\n", path.c_str(),
                     map.deviceName.c_str(), map.name.c_str(), map.version.c_str());
        std::fflush(context.out);
    }
    CTransfer transfer;
    transfer.m_nMode = TRANSFER_MODE_WRITE;
    transfer.m_nState = 0;
    transfer.m_pMap = &map;
    transfer.m_pApi = &context.api;
    transfer.m_strPath = path;
    transfer.m_pData = check.Data();
    transfer.m_nDataBytes = check.DataBytes();
    ProgressOutput progress(context, "update");
    if (Drive(transfer, progress) == TRANSFER_SUCCEEDED) {
        ReportResult(context, true, MSG_UPDATE_DONE.caption, MSG_UPDATE_DONE.text);
        // As after the user's OK in the window: the device resets into its new settings.
        context.api.SetMode(map.deviceIndex, 2);
        return 0;
    }
    if (g_interrupted != 0) {
        ReportResult(context, false, MSG_UPDATE_ERROR.caption, MSG_UPDATE_ERROR.text,
                     "interrupted");
    } else if (context.api.Device().IsHandleOpen()) {
        ReportResult(context, false, MSG_UPDATE_ERROR.caption, MSG_UPDATE_ERROR.text);
    } else {
        // The window shows nothing when the device has gone; a script still needs to know.
        ReportResult(context, false, "Update error",
                     "the device was disconnected during the update");
    }
    return 1;
}
