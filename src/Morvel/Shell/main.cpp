// q5updater [--simulate[=FILE|unix:PATH|replay:FILE]] [--record FILE] [FILE.kst]
//
// The updater's window. --simulate runs it on the simulated product instead of the real one; the
// option is taken off before the application copies its arguments, so argument 1 is the file.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Morvel/Shell/Morvel.h"
#include "Platform/Hid/Linux/LinuxHid.h"
#include "Platform/Hid/Recording.h"
#include "Simulator/SimulateOption.h"

int main(int argc, char** argv) {
    // The one application object. It lives in main, not as a global: the Qt application it owns
    // must be gone before the process's exit handlers take Qt's own statics down.
    CMorvelApp theApp;
    std::optional<std::string> simulate;
    std::string record;
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (i > 0 && std::strcmp(argument, "--simulate") == 0) {
            simulate = "";
        } else if (i > 0 && std::strncmp(argument, "--simulate=", 11) == 0) {
            simulate = std::string(argument + 11);
        } else if (i > 0 && i + 1 < argc && std::strcmp(argument, "--record") == 0) {
            record = argv[++i];
        } else if (i > 0 && std::strncmp(argument, "--record=", 9) == 0) {
            record = std::string(argument + 9);
        } else {
            arguments.emplace_back(argument);
        }
    }
    char cwd[PATH_MAX];
    const std::string startDirectory = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    // Start-up changes folder: a relative recording path is taken from the folder started in.
    record = hid::RecordingPath(record);
    if (!record.empty() && record[0] != '/' && !startDirectory.empty()) {
        record = startDirectory + "/" + record;
    }
    theApp.SetCommandLine(std::move(arguments), startDirectory);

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
            error = "the system's device database (udev) cannot be read";
            return nullptr;
        }
        return recorded(real.get());
    });
    const int status = theApp.Run(argc, argv);
    return status;
}
