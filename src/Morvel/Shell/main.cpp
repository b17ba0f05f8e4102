// q5updater [--simulate[=FILE|unix:PATH]] [--] [FILE.kst]
//
// The updater's window. --simulate runs it on the simulated product instead of the real one; the
// options are taken off before the application copies its arguments, so argument 1 is the file.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Morvel/Shell/Morvel.h"
#include "Platform/Hid/Linux/LinuxHid.h"
#include "Platform/Os/Version.h"
#include "Simulator/SimulateOption.h"

namespace {

constexpr const char* kUsageLine =
    "usage: q5updater [--simulate[=FILE|unix:PATH]] [--] [FILE.kst]\n";

constexpr const char* kHelp =
    "The Q5 Updater window: writes settings files (*.kst) into the memory regions of the Q5\n"
    "and the G8, or backs them up. One instance runs per user session; a later start hands\n"
    "its file to the running one.\n"
    "  FILE.kst              a settings file for the first region it fits\n"
    "  --simulate            the simulated product instead of the real one\n"
    "  --simulate=FILE       the simulated product of a description file\n"
    "  --simulate=unix:PATH  the product served by q5sim at the socket PATH\n"
    "  --help, -h            this text\n"
    "  --version             the program's version\n"
    "  --                    what follows is a file name, even if it begins with '-'\n"
    "exit status: 0 the window was closed (or the file was handed to the running window),\n"
    "1 the program could not start, 2 usage error.\n";

// Writes `text` to standard output; false when it could not be written (a closed pipe, a full
// disk), which is then the program's failure.
bool Print(const char* text) {
    return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The one application object. It lives in main, not as a global: the Qt application it owns
    // must be gone before the process's exit handlers take Qt's own statics down.
    CMorvelApp theApp;
    std::optional<std::string> simulate;
    std::vector<std::string> arguments;
    bool options = true;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (i == 0 || !options || argument[0] != '-' || std::strcmp(argument, "-") == 0) {
            arguments.emplace_back(argument);
        } else if (std::strcmp(argument, "--") == 0) {
            options = false;
        } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            return Print(kUsageLine) && Print(kHelp) ? 0 : 1;
        } else if (std::strcmp(argument, "--version") == 0) {
            return Print("q5updater " Q5_VERSION "\n") ? 0 : 1;
        } else if (std::strcmp(argument, "--simulate") == 0) {
            simulate = "";
        } else if (std::strncmp(argument, "--simulate=", 11) == 0) {
            simulate = std::string(argument + 11);
        } else {
            // Taken as a file name it would only be refused later, with no word of why.
            std::fprintf(stderr, "q5updater: unknown option '%s'\n%s", argument, kUsageLine);
            return 2;
        }
    }
    char cwd[PATH_MAX];
    const std::string startDirectory = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    theApp.SetCommandLine(std::move(arguments), startDirectory);

    // Made only by the instance that holds the lock: a forwarding start touches no device.
    std::unique_ptr<sim::SimulatedEnvironment> simulated;
    std::unique_ptr<hid::linux::LinuxBackend> real;
    theApp.SetBackendFactory([&](std::string& error) -> hid::Backend* {
        if (simulate) {
            simulated = sim::MakeSimulatedEnvironment(*simulate, &error);
            return simulated ? &simulated->Backend() : nullptr;
        }
        real = std::make_unique<hid::linux::LinuxBackend>();
        if (!real->IsValid()) {
            error = "the system's device database (udev) cannot be read";
            return nullptr;
        }
        return real.get();
    });
    const int status = theApp.Run(argc, argv);
    return status;
}
