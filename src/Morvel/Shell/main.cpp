// q5updater [--simulate[=FILE|unix:PATH|replay:FILE]] [--record FILE] [--] [FILE.kst]
//
// The updater's window. --simulate runs it on the simulated product instead of the real one; the
// options are taken off before the application copies its arguments, so argument 1 is the file.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Morvel/Shell/Morvel.h"
#include "Platform/Hid/Linux/LinuxHid.h"
#include "Platform/Hid/Recording.h"
#include "Platform/Language/Language.h"
#include "Platform/Os/CommandLine.h"
#include "Platform/Os/Translate.h"
#include "Platform/Os/Version.h"
#include "Simulator/SimulateOption.h"

namespace {

using Value = os::OptionEntry::Value;

// The window's options; the file is the operand (more operands are taken and ignored: only the
// first is ever used).
const std::vector<os::OptionEntry> kOptions = {
    {"simulate", 0, Value::Optional, "FILE|unix:PATH",
     Q5_TR_NOOP("Options",
                "the simulated product: built in, of a description file, or of q5sim; "
                "replay[,fast][,loose]:FILE, as a recording has it (docs/recording.md)")},
    {"record", 0, Value::Required, "FILE",
     Q5_TR_NOOP(
         "Options",
         "record the session with the device into FILE, for a problem report (also Q5_RECORD)")},
};

constexpr const char* kUsageLine =
    Q5_TR_NOOP("q5updater",
               "usage: q5updater [--simulate[=FILE|unix:PATH|replay:FILE]] [--record FILE] [--] "
               "[FILE.kst]\n");

// Writes `text` to standard output; false when it could not be written (a closed pipe, a full
// disk), which is then the program's failure.
bool Print(const std::string& text) {
    return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    os::ReopenClosedStandardStreams();
    os::LoadLanguage();
    const os::CommandLine line = os::ParseCommandLine(argc, argv, kOptions);
    if (!line.error.empty()) {
        // Taken as a file name it would only be refused later, with no word of why.
        std::fprintf(stderr, "q5updater: %s\n%s%s\n", line.error.c_str(),
                     os::Tr("q5updater", kUsageLine).c_str(),
                     os::Tr("q5updater", "(q5updater --help tells more)").c_str());
        return 2;
    }
    if (line.help) {
        return Print(os::Tr("q5updater", kUsageLine) +
                     os::Tr("q5updater",
                            "The Q5 Updater window: writes settings files (*.kst) into the memory "
                            "regions\n"
                            "of the Q5 and the G8, or backs them up. One instance runs per user "
                            "session; a\n"
                            "later start hands its FILE.kst to the running one.\noptions:\n") +
                     os::OptionsHelp(kOptions) +
                     os::Tr("q5updater",
                            "exit status: 0 the window was closed (or the file was handed to the "
                            "running\n"
                            "window), 1 the program could not start, 2 usage error.\n"))
                   ? 0
                   : 1;
    }
    if (line.version) {
        return Print("q5updater " Q5_VERSION "\n") ? 0 : 1;
    }
    const std::optional<std::string> simulate =
        line.Has("simulate") ? std::optional<std::string>(line.Value("simulate")) : std::nullopt;
    std::vector<std::string> arguments = {argv[0]};
    arguments.insert(arguments.end(), line.operands.begin(), line.operands.end());

    // The one application object. It lives in main, not as a global: the Qt application it owns
    // must be gone before the process's exit handlers take Qt's own statics down.
    CMorvelApp theApp;
    char cwd[PATH_MAX];
    const std::string startDirectory = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    theApp.SetCommandLine(std::move(arguments), startDirectory);
    // Start-up changes folder: a relative recording path is taken from the folder started in.
    std::string record = hid::RecordingPath(line.Value("record"));
    if (!record.empty() && record[0] != '/' && !startDirectory.empty()) {
        record = startDirectory + "/" + record;
    }

    // Made only by the instance that holds the lock: a forwarding start touches no device.
    std::unique_ptr<sim::SimulatedEnvironment> simulated;
    std::unique_ptr<hid::linux::LinuxBackend> real;
    std::unique_ptr<hid::RecordingBackend> recording;
    auto recorded = [&](hid::Backend* backend) {
        recording = backend != nullptr ? hid::StartRecording(*backend, record,
                                                             {"q5updater", {argv + 1, argv + argc}})
                                       : nullptr;
        return recording ? recording.get() : backend;
    };
    theApp.SetBackendFactory([&](std::string& error) -> hid::Backend* {
        if (simulate) {
            simulated = sim::MakeSimulatedEnvironment(*simulate, &error);
            return recorded(simulated ? &simulated->Backend() : nullptr);
        }
        real = std::make_unique<hid::linux::LinuxBackend>();
        if (!real->IsValid()) {
            error = os::Tr("Messages", "the system's device database (udev) cannot be read");
            return nullptr;
        }
        return recorded(real.get());
    });
    const int status = theApp.Run(argc, argv);
    return status;
}
