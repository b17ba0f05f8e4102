#include "Cli/Station.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Cli/TerminalText.h"
#include "Platform/Os/Translate.h"

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

void OnStop(int) {
    g_stopRequested = 1;
}

// One unit's q5cli, as the station sees it.
struct UnitProcess {
    std::string id;
    pid_t pid = -1;
    int fd = -1;          // the read end of its standard output; -1 once it has ended
    std::string pending;  // an unfinished line
    std::string phase = "waiting";
    int percent = 0;
    std::string remaining;
    nlohmann::json result;  // its result line; null until it came
    int status = 1;
};

std::string FileNamePart(const std::string& text) {
    std::string name = text;
    for (char& c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '_';
        }
    }
    return name;
}

// In the child: becomes the unit's own q5cli, writing JSON lines into `pipeEnd`. Never returns.
[[noreturn]] void BecomeUnit(const std::string& unit, int pipeEnd, const CliArguments& arguments,
                             UnitRunner runUnit) {
    ::dup2(pipeEnd, STDOUT_FILENO);
    ::close(pipeEnd);
    // No questions on a terminal, and no messages of its own among the station's lines: its
    // result line carries them. Traces still go to standard error when asked for.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        if (std::getenv("Q5_TRACE") == nullptr) {
            ::dup2(null, STDERR_FILENO);
        }
        ::close(null);
    }
    CliArguments own = arguments;
    own.unit = unit;
    own.allUnits = false;
    own.json = true;
    if (own.command == "backup" && own.operands.size() == 2) {
        own.operands[1] = UnitBackupPath(arguments.operands[1], unit, arguments.operands[0]);
    }
    CliOutput output;
    output.json = true;
    output.command = own.command;
    output.unit = unit;
    int status = runUnit(output, own);
    status = FinishOutput(output, status);
    std::fflush(nullptr);
    ::_exit(status);
}

// A terminal shows one line per unit, redrawn in place.
class StationProgress {
  public:
    StationProgress(CliOutput& output, bool show) : m_output(output), m_show(show) {}

    void Draw(const std::vector<UnitProcess>& units) {
        if (!m_show) {
            return;
        }
        std::string text;
        if (m_drawn) {
            text += "\x1b[" + std::to_string(units.size()) + "A";
        }
        for (const UnitProcess& unit : units) {
            constexpr int kWidth = 30;
            std::string bar(kWidth, '.');
            bar.replace(0, static_cast<size_t>(unit.percent * kWidth / 100),
                        static_cast<size_t>(unit.percent * kWidth / 100), '#');
            char line[160];
            std::snprintf(line, sizeof line, "\r\x1b[K%-12s %-8s [%s] %3d%%  %s\n",
                          TerminalText(unit.id).substr(0, 40).c_str(), unit.phase.c_str(),
                          bar.c_str(), unit.percent, unit.remaining.c_str());
            text += line;
        }
        m_drawn = true;
        Print(m_output, m_output.out, text);
    }

  private:
    CliOutput& m_output;
    bool m_show;
    bool m_drawn = false;
};

// One line from a unit's q5cli.
bool TakeLine(CliOutput& output, UnitProcess& unit, const std::string& text) {
    nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object() || !line.contains("event")) {
        return false;
    }
    line["unit"] = unit.id;
    const std::string event = line["event"].is_string() ? line["event"].get<std::string>() : "";
    bool changed = false;
    if (event == "progress") {
        unit.phase = line.value("phase", std::string());
        unit.percent = line.value("percent", 0);
        const auto& seconds = line["secondsRemaining"];
        // Read before Tr: lupdate does not see a text whose call holds a template argument list.
        const int left = seconds.is_number() ? seconds.get<int>() : 0;
        unit.remaining = seconds.is_number() ? os::Tr("q5cli", "%n s left", "", left) : "";
        changed = true;
    } else if (event == "waiting") {
        unit.phase = "reset";
        unit.remaining = os::Tr("q5cli", "waiting for the unit to come back");
        changed = true;
    } else if (event == "result") {
        unit.result = line;
        unit.phase = line.value("ok", false) ? "done" : "failed";
        unit.remaining.clear();
        line["event"] = "unit-result";
        changed = true;
    }
    if (output.json && event != "start") {
        JsonLine(output, line);
    }
    return changed;
}

// Reads what the unit has written; false once it has closed its end.
bool ReadUnit(CliOutput& output, UnitProcess& unit, bool& changed) {
    char buffer[4096];
    const ssize_t got = ::read(unit.fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    if (got <= 0) {
        return false;
    }
    unit.pending.append(buffer, static_cast<size_t>(got));
    size_t newline;
    while ((newline = unit.pending.find('\n')) != std::string::npos) {
        changed = TakeLine(output, unit, unit.pending.substr(0, newline)) || changed;
        unit.pending.erase(0, newline + 1);
    }
    // A unit's line is a few hundred bytes; one without an end is not a line of ours.
    if (unit.pending.size() > 65536) {
        unit.pending.clear();
    }
    return true;
}

// The unit's line in the report: what it came to, and why when it failed.
std::string ReportLine(const UnitProcess& unit) {
    const nlohmann::json& result = unit.result;
    auto text = [&](const char* key) {
        return result.contains(key) && result[key].is_string()
                   ? TerminalText(result[key].get<std::string>())
                   : std::string();
    };
    std::string line = TerminalText(unit.id) + ": ";
    if (unit.status == 0) {
        // The unit's own message comes from its --json lines, which are English in every locale.
        line += os::Fill(os::Tr("q5cli", "ok: %1"), {text("message")});
        if (result.contains("version") && result["version"].is_string()) {
            line += os::Fill(os::Tr("q5cli", " (version %1)"), {text("version")});
        }
        return line + "\n";
    }
    line += os::Fill(
        os::Tr("q5cli", "FAILED (%1): %2"),
        {text("reason").empty() ? std::string("failed") : text("reason"), text("message")});
    if (!text("detail").empty()) {
        line += "; " + text("detail");
    }
    return line + "\n";
}

}  // namespace

std::string UnitBackupPath(const std::string& folder, const std::string& unit,
                           const std::string& region) {
    const std::string separator = !folder.empty() && folder.back() == '/' ? "" : "/";
    return folder + separator + FileNamePart(unit + "-" + region) + ".kst";
}

int RunAllUnits(CliOutput& output, const CliArguments& arguments,
                const std::vector<std::string>& units, UnitRunner runUnit) {
    if (arguments.command == "backup") {
        struct stat info {};
        const std::string& folder = arguments.operands.at(1);
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return Fail(output, "usage",
                        os::Fill(os::Tr("q5cli",
                                        "backup --all-units takes a folder for the "
                                        "units' files; '%1' is not one"),
                                 {TerminalText(folder)}),
                        2);
        }
    }
    std::fflush(nullptr);  // nothing buffered here may be written twice by the children
    std::vector<UnitProcess> processes;
    for (const std::string& unit : units) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            break;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ends[0]);
            for (const UnitProcess& started : processes) {
                ::close(started.fd);
            }
            BecomeUnit(unit, ends[1], arguments, runUnit);
        }
        ::close(ends[1]);
        UnitProcess process;
        process.id = unit;
        process.pid = pid;
        process.fd = pid > 0 ? ends[0] : -1;
        if (pid < 0) {
            ::close(ends[0]);
            process.result = {
                {"message", os::Tr("q5cli", "no process could be started for the unit")}};
        }
        processes.push_back(std::move(process));
    }

    // Ctrl-C reaches the units from the terminal; SIGTERM to the station is passed on. Either way
    // each unit stops at its next step and says what its device holds.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previousInt {
    }, previousTerm{}, previousHup{};
    g_stopRequested = 0;
    sigaction(SIGINT, &stop, &previousInt);
    sigaction(SIGTERM, &stop, &previousTerm);
    sigaction(SIGHUP, &ignore, &previousHup);

    StationProgress progress(output, !output.json && isatty(STDOUT_FILENO) != 0);
    progress.Draw(processes);
    bool passedOn = false;
    for (;;) {
        std::vector<pollfd> watched;
        std::vector<UnitProcess*> owners;
        for (UnitProcess& process : processes) {
            if (process.fd >= 0) {
                watched.push_back({process.fd, POLLIN, 0});
                owners.push_back(&process);
            }
        }
        if (watched.empty()) {
            break;
        }
        if (g_stopRequested != 0 && !passedOn) {
            for (const UnitProcess& process : processes) {
                if (process.fd >= 0) {
                    ::kill(process.pid, SIGTERM);
                }
            }
            passedOn = true;
        }
        if (::poll(watched.data(), watched.size(), 200) < 0 && errno != EINTR) {
            break;
        }
        bool changed = false;
        for (size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents != 0 && !ReadUnit(output, *owners[i], changed)) {
                ::close(owners[i]->fd);
                owners[i]->fd = -1;
            }
        }
        if (changed) {
            progress.Draw(processes);
        }
    }

    std::vector<std::string> failed;
    std::string report;
    for (UnitProcess& process : processes) {
        int wstatus = 0;
        if (process.pid > 0 && ::waitpid(process.pid, &wstatus, 0) == process.pid) {
            process.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1;
            if (WIFSIGNALED(wstatus) && process.result.is_null()) {
                process.result = {
                    {"message", os::Fill(os::Tr("q5cli", "the unit's q5cli was ended by signal %1"),
                                         {std::to_string(WTERMSIG(wstatus))})}};
            }
        }
        // A unit whose q5cli ended without a result has not succeeded, whatever its status.
        if (process.status == 0 &&
            (process.result.is_null() || !process.result.value("ok", false))) {
            process.status = 1;
        }
        if (process.result.is_null()) {
            process.result = {
                {"message", os::Tr("q5cli", "the unit's q5cli ended without a result")}};
        }
        if (!process.result.contains("event")) {
            // Every unit has its line, even one whose q5cli could not write its own.
            process.result.update({{"event", "unit-result"},
                                   {"unit", process.id},
                                   {"ok", false},
                                   {"status", 1},
                                   {"command", arguments.command},
                                   {"device", nullptr},
                                   {"region", nullptr},
                                   {"reason", "no-result"}});
            if (output.json) {
                JsonLine(output, process.result);
            }
        }
        if (process.status != 0) {
            failed.push_back(process.id);
        }
        report += ReportLine(process);
    }
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGHUP, &previousHup, nullptr);

    const int count = static_cast<int>(processes.size());
    std::string summary;
    if (failed.empty()) {
        // Two English texts, as English has no catalogue to choose the form for the count.
        summary = os::Fill(count == 1 ? os::Tr("q5cli", "%1 succeeded on all %n unit", "", count)
                                      : os::Tr("q5cli", "%1 succeeded on all %n units", "", count),
                           {arguments.command});
    } else {
        summary = os::Fill(os::Tr("q5cli", "%1 failed on %2 of %n units:", "", count),
                           {arguments.command, std::to_string(failed.size())});
        for (const std::string& id : failed) {
            summary += " " + TerminalText(id);
        }
    }
    const int status = failed.empty() ? 0 : 1;
    if (output.json) {
        JsonResult(output, status, "units-failed",
                   {{"message", summary}, {"units", processes.size()}, {"failed", failed}});
    } else {
        Print(output, output.out, report);
    }
    // A failure is told on standard error in both modes, as every failure of q5cli is.
    if (status != 0 || !output.json) {
        Print(output, status == 0 ? output.out : output.err, "q5cli: " + summary + "\n");
    }
    return status;
}
