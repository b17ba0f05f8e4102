// q5cli: the updater's work without windows. Global options are taken off wherever they stand;
// what remains is the command and its own arguments.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Cli/CliContext.h"
#include "Cli/ProductWait.h"
#include "Morvel/Usb/OpenRefused.h"
#include "Morvel/Usb/USBDevice.h"
#include "Platform/Hid/Linux/LinuxHid.h"
#include "Platform/Os/InstanceLock.h"
#include "Simulator/SimulateOption.h"

namespace {

const char kUsage[] =
    "usage: q5cli [--simulate[=FILE|unix:PATH]] [--json] [--wait SECONDS] COMMAND\n"
    "commands:\n"
    "  list                                  show every device and region\n"
    "  backup REGION FILE                    read a region into a settings file\n"
    "  update FILE [--region NAME] [--yes] [--no-wait]\n"
    "                                        write a settings file into its region, then\n"
    "                                        wait for the device to come back from its reset\n"
    "  verify FILE [--region NAME]           compare a region with a settings file, writing\n"
    "                                        nothing\n"
    "REGION and NAME: a region name, or DEVICE:REGION when two devices have it.\n"
    "options:\n"
    "  --simulate            the simulated product instead of the real one\n"
    "  --simulate=FILE       the simulated product of a description file\n"
    "  --simulate=unix:PATH  the product served by q5sim at the socket PATH\n"
    "  --json                one JSON object per line on standard output\n"
    "  --region NAME         the region to write or compare (default: the one region of the\n"
    "                        file's type, or else the one that takes any type)\n"
    "  --yes, -y             write an older or the same version without asking\n"
    "  --no-wait             end once the device is told to reset, without waiting for it\n"
    "  --wait SECONDS        wait this long for a device that is not there or not answering\n"
    "                        (default: 30 s when an update has just reset it, else none);\n"
    "                        after an update, how long to wait for it to come back\n"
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
    int waitSeconds = -1;
    std::vector<char*> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--simulate") {
            simulate = "";
        } else if (arg.rfind("--simulate=", 0) == 0) {
            simulate = arg.substr(std::strlen("--simulate="));
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--wait" || arg.rfind("--wait=", 0) == 0) {
            std::string value;
            if (arg == "--wait") {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "q5cli: --wait takes a number of seconds\n%s", kUsage);
                    return 2;
                }
                value = argv[++i];
            } else {
                value = arg.substr(std::strlen("--wait="));
            }
            char* end = nullptr;
            errno = 0;
            const long seconds = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || seconds < 0 || seconds > 3600) {
                std::fprintf(stderr, "q5cli: --wait takes 0 to 3600 seconds, not '%s'\n%s",
                             value.c_str(), kUsage);
                return 2;
            }
            waitSeconds = static_cast<int>(seconds);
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
        RegionList regions;
        int count = api.USBCountDevices();
        RegionReadResult read = RegionReadResult::NoAnswer;
        if (count == 1) {
            read = ReadRegions(api, regions);
        }
        // A device that is resetting after an update is gone or silent for a while: wait for
        // it when asked to, or when an update has just asked it to reset.
        const bool missing = count == 0 || (read == RegionReadResult::NoAnswer &&
                                            api.Device().LastOpenError() != EACCES);
        const uint32_t waitMs =
            waitSeconds >= 0 ? static_cast<uint32_t>(waitSeconds) * 1000u : ResetPendingMs();
        if (missing && count <= 1 && waitMs > 0) {
            if (!json) {
                std::fprintf(stderr, "q5cli: waiting up to %u s for the device\n",
                             (waitMs + 999) / 1000);
            }
            read = WaitForProduct(api, regions, waitMs);
            count = api.USBCountDevices();
        }
        if (count == 0) {
            return Fail(json, kNoDeviceText);
        }
        if (count > 1) {
            return Fail(json, kTooManyText);
        }
        if (read == RegionReadResult::Succeeded) {
            ClearResetPending();
        }
        switch (read) {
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
        context.waitSeconds = waitSeconds;
        context.interactive = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
        const int commandArgc = static_cast<int>(rest.size()) - 1;
        char** commandArgv = rest.data() + 1;
        if (command == "list") {
            status = RunList(context);
        } else if (command == "backup") {
            status = RunBackup(context, commandArgc, commandArgv);
        } else if (command == "verify") {
            status = RunVerify(context, commandArgc, commandArgv);
        } else {
            status = RunUpdate(context, commandArgc, commandArgv);
        }
    }
    return status;
}
