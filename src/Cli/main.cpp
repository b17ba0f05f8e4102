// q5cli: the updater's work without windows. Global options are taken off wherever they stand;
// what remains is the command and its own arguments.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Cli/CliContext.h"
#include "Morvel/Usb/OpenRefused.h"
#include "Morvel/Usb/USBDevice.h"
#include "Platform/Hid/Linux/LinuxHid.h"
#include "Simulator/SimulateOption.h"
#if Q5_CLI_HAS_LOCK
#include "Platform/Os/InstanceLock.h"
#endif

namespace {

const char kUsage[] =
    "usage: q5cli [--simulate[=FILE|unix:PATH]] [--json] COMMAND\n"
    "commands:\n"
    "  list                                  show every device and region\n"
    "  backup REGION FILE                    read a region into a settings file\n"
    "  update FILE [--region NAME] [--yes]   write a settings file into its region\n"
    "  verify FILE [--region NAME]           compare a region with a settings file, writing\n"
    "                                        nothing\n"
    "REGION and NAME: a region name, or DEVICE:REGION when two devices have it.\n"
    "options:\n"
    "  --simulate            the simulated product instead of the real one\n"
    "  --simulate=FILE       the simulated product of a description file\n"
    "  --simulate=unix:PATH  the product served by q5sim at the socket PATH\n"
    "  --json                one JSON object per line on standard output\n"
    "  --region NAME         the region to write or compare (default: the first it fits)\n"
    "  --yes, -y             write an older or the same version without asking\n"
    "  --help, -h            this text\n"
    "Ctrl-C or SIGTERM stops a transfer at its next step and says what state the device is\n"
    "in; a closed terminal (SIGHUP) or output pipe does not stop it.\n"
    "exit status: 0 success (verify: the region holds the file's data), 1 failure (verify: the\n"
    "region differs, at the offset shown), 2 usage error.\n";

int Fail(bool json, const std::string& message) {
    std::fprintf(stderr, "q5cli: %s\n", message.c_str());
    if (json) {
        const nlohmann::json line = {{"result", "error"}, {"message", message}};
        std::printf("%s\n",
                    line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    return 1;
}

// The product was found but may not be opened: say what to do about it.
bool ReportPermission(bool json, const CUSBDevice& device) {
    if (!IsOpenRefused(device.LastOpenError())) {
        return false;
    }
    Fail(json, OpenRefusedText(device.LastOpenError()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (q5cli ... | head -1) must not end a transfer half way: writes to
    // a closed pipe fail with EPIPE instead, and the output routines stop writing there.
    ::signal(SIGPIPE, SIG_IGN);
    std::optional<std::string> simulate;
    bool json = false;
    std::vector<char*> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--simulate") {
            simulate = "";
        } else if (arg.rfind("--simulate=", 0) == 0) {
            simulate = arg.substr(std::strlen("--simulate="));
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (rest.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = rest[0];
    if (command != "list" && command != "backup" && command != "update" && command != "verify") {
        std::fprintf(stderr, "q5cli: unknown command '%s'\n%s", command.c_str(), kUsage);
        return 2;
    }

#if Q5_CLI_HAS_LOCK
    // Two programs talking to the device at once would interleave their frames.
    os::InstanceLock lock;
    lock.SetProgramName("q5cli");
    std::string lockError;
    switch (lock.TryAcquire(&lockError)) {
        case os::InstanceLock::Result::Acquired:
            break;
        case os::InstanceLock::Result::HeldByOther:
            if (lock.Holder() == "q5cli") {
                return Fail(json, "another q5cli is using the device; wait until it has ended");
            }
            if (lock.Holder() == "q5updater") {
                return Fail(json, "the Q5 Updater window is running; close it before using q5cli");
            }
            return Fail(json,
                        "another program (the Q5 Updater window or a q5cli) is using the device");
        case os::InstanceLock::Result::Error:
            return Fail(json, lockError);
    }
#endif

    std::unique_ptr<sim::SimulatedEnvironment> simulated;
    std::unique_ptr<hid::linux::LinuxBackend> real;
    hid::Backend* backend = nullptr;
    if (simulate) {
        std::string error;
        simulated = sim::MakeSimulatedEnvironment(*simulate, &error);
        if (!simulated) {
            return Fail(json, error);
        }
        backend = &simulated->Backend();
    } else {
        real = std::make_unique<hid::linux::LinuxBackend>();
        if (!real->IsValid()) {
            return Fail(json, "the system's device database (udev) cannot be read");
        }
        backend = real.get();
    }
    hid::ScopedBackend useBackend(*backend);

    int status = 1;
    {
        MorvelApi api;
        const int count = api.USBCountDevices();
        if (count == 0) {
            return Fail(json, kNoDeviceText);
        }
        if (count > 1) {
            return Fail(json, kTooManyText);
        }
        RegionList regions;
        switch (ReadRegions(api, regions)) {
            case RegionReadResult::NoAnswer:
                if (ReportPermission(json, api.Device())) {
                    return 1;
                }
                return Fail(json, "the device does not answer (it may be resetting); try again");
            case RegionReadResult::Failed:
                return Fail(json, "the device's regions could not be read");
            case RegionReadResult::Succeeded:
                break;
        }
        CliContext context{api, regions};
        context.json = json;
        context.interactive = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
        [[maybe_unused]] const int commandArgc = static_cast<int>(rest.size()) - 1;
        [[maybe_unused]] char** commandArgv = rest.data() + 1;
        if (command == "list") {
            status = RunList(context);
#if Q5_CLI_NO_TRANSFER
        } else {
            status = Fail(json, "this build has no backup or update");
#else
        } else if (command == "backup") {
            status = RunBackup(context, commandArgc, commandArgv);
        } else if (command == "verify") {
            status = RunVerify(context, commandArgc, commandArgv);
        } else {
            status = RunUpdate(context, commandArgc, commandArgv);
#endif
        }
    }
    return status;
}
