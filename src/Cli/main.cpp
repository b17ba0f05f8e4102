// q5cli: the updater's work without windows. Options may stand anywhere on the line; what remains
// is the command and its own operands.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Cli/CliContext.h"
#include "Cli/CliOptions.h"
#include "Cli/ProductWait.h"
#include "Morvel/Usb/OpenRefused.h"
#include "Morvel/Usb/USBDevice.h"
#include "Platform/Hid/Linux/LinuxHid.h"
#include "Platform/Hid/Recording.h"
#include "Platform/Language/Language.h"
#include "Platform/Os/CommandLine.h"
#include "Platform/Os/InstanceLock.h"
#include "Platform/Os/Version.h"
#include "Simulator/SimulateOption.h"

namespace {

// The product was found but may not be opened: say what to do about it.
bool ReportPermission(CliOutput& output, const CUSBDevice& device) {
    const int error = device.LastOpenError();
    if (!IsOpenRefused(error)) {
        return false;
    }
    Fail(output, error == EBUSY ? "device-busy" : "permission-denied", OpenRefusedText(error));
    return true;
}

int Run(CliOutput& output, const CliArguments& arguments) {
    // Two programs talking to the device at once would interleave their frames.
    os::InstanceLock lock;
    lock.SetProgramName("q5cli");
    std::string lockError;
    switch (lock.TryAcquire(&lockError)) {
        case os::InstanceLock::Result::Acquired:
            break;
        case os::InstanceLock::Result::HeldByOther:
            if (lock.Holder() == "q5cli") {
                return Fail(
                    output, "locked",
                    os::Tr("q5cli", "another q5cli is using the device; wait until it has ended"));
            }
            if (lock.Holder() == "q5updater") {
                return Fail(
                    output, "locked",
                    os::Tr("q5cli",
                           "the Q5 Updater window is running; close it before using q5cli"));
            }
            return Fail(
                output, "locked",
                os::Tr("q5cli",
                       "another program (the Q5 Updater window or a q5cli) is using the device"));
        case os::InstanceLock::Result::Error:
            return Fail(output, "lock-failed", lockError);
    }

    std::unique_ptr<sim::SimulatedEnvironment> simulated;
    std::unique_ptr<hid::linux::LinuxBackend> real;
    hid::Backend* backend = nullptr;
    if (arguments.simulate) {
        std::string error;
        simulated = sim::MakeSimulatedEnvironment(*arguments.simulate, &error);
        if (!simulated) {
            return Fail(output, "simulation-failed", error);
        }
        backend = &simulated->Backend();
    } else {
        real = std::make_unique<hid::linux::LinuxBackend>();
        if (!real->IsValid()) {
            return Fail(output, "device-database",
                        os::Tr("Messages", "the system's device database (udev) cannot be read"));
        }
        backend = real.get();
    }
    std::unique_ptr<hid::RecordingBackend> recording =
        hid::StartRecording(*backend, arguments.record, {"q5cli", arguments.all});
    if (recording) {
        backend = recording.get();
    }
    hid::ScopedBackend useBackend(*backend);

    MorvelApi api;
    RegionList regions;
    int count = api.USBCountDevices();
    RegionReadResult read = RegionReadResult::NoAnswer;
    if (count == 1) {
        read = ReadRegions(api, regions);
    }
    // A device that is resetting after an update is gone or silent for a while: wait for it when
    // asked to, or when an update has just asked it to reset.
    // A device this user may not open (or another program holds) is told at once, not waited for.
    const bool missing = count == 0 || (read == RegionReadResult::NoAnswer &&
                                        !IsOpenRefused(api.Device().LastOpenError()));
    const uint32_t waitMs = arguments.waitSeconds >= 0
                                ? static_cast<uint32_t>(arguments.waitSeconds) * 1000u
                                : ResetPendingMs();
    if (missing && count <= 1 && waitMs > 0) {
        if (!output.json) {
            const int seconds = static_cast<int>((waitMs + 999) / 1000);
            Print(output, output.err,
                  "q5cli: " + os::Tr("q5cli", "waiting up to %n s for the device", "", seconds) +
                      "\n");
        }
        read = WaitForProduct(api, regions, waitMs);
        count = api.USBCountDevices();
    }
    if (count == 0) {
        return Fail(output, "no-device", os::Tr("Messages", kNoDeviceText));
    }
    if (count > 1) {
        return Fail(output, "too-many-devices", os::Tr("Messages", kTooManyText));
    }
    if (read == RegionReadResult::Succeeded) {
        ClearResetPending();
    }
    switch (read) {
        case RegionReadResult::NoAnswer:
            if (ReportPermission(output, api.Device())) {
                return 1;
            }
            return Fail(
                output, "no-answer",
                os::Tr("q5cli", "the device does not answer (it may be resetting); try again"));
        case RegionReadResult::Failed:
            return Fail(output, "regions-unreadable",
                        os::Tr("q5cli", "the device's regions could not be read"));
        case RegionReadResult::Succeeded:
            break;
    }
    CliContext context(api, regions);
    static_cast<CliOutput&>(context) = output;
    context.interactive = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
    context.regionName = arguments.regionName;
    context.yes = arguments.yes;
    context.noWait = arguments.noWait;
    context.waitSeconds = arguments.waitSeconds;
    std::vector<std::string> operands = arguments.operands;
    std::vector<char*> argv;
    for (std::string& operand : operands) {
        argv.push_back(operand.data());
    }
    argv.push_back(nullptr);
    const int commandArgc = static_cast<int>(operands.size());
    char** commandArgv = argv.data();
    int status = 1;
    const std::string& command = arguments.command;
    if (command == "list") {
        status = RunList(context);
    } else if (command == "backup") {
        status = RunBackup(context, commandArgc, commandArgv);
    } else if (command == "verify") {
        status = RunVerify(context, commandArgc, commandArgv);
    } else {
        status = RunUpdate(context, commandArgc, commandArgv);
    }
    output = context;
    output.target = nullptr;  // it points into `regions`, which end here
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a lock file or device node must not become standard output.
    const unsigned closed = os::ReopenClosedStandardStreams();
    // A reader that goes away (q5cli ... | head -1) must not end a transfer half way: writes to
    // a closed pipe fail with EPIPE instead, and the output routines stop writing there.
    ::signal(SIGPIPE, SIG_IGN);

    CliOutput output;
    output.outClosed = (closed & 2u) != 0;
    os::LoadLanguage();
    CliArguments arguments;
    std::string usageError = ParseCliArguments(argc, argv, arguments);
    if (arguments.json) {
        // The lines are read by scripts: the same in every locale, messages included.
        os::UnloadLanguage();
        arguments = CliArguments();
        usageError = ParseCliArguments(argc, argv, arguments);
    }
    output.json = arguments.json;
    output.command = arguments.command;
    if (!usageError.empty()) {
        if (!IsCommand(output.command)) {
            output.command.clear();
        }
        if (output.json) {
            JsonStart(output);
        }
        Fail(output, "usage", usageError, 2);
        Print(output, output.err, CommandUsage(arguments.command));
        return FinishOutput(output, 2);
    }
    if (arguments.help) {
        Print(output, output.out, CliUsage());
        return FinishOutput(output, 0);
    }
    if (arguments.version) {
        Print(output, output.out, std::string("q5cli ") + Q5_VERSION + "\n");
        return FinishOutput(output, 0);
    }
    if (output.json) {
        JsonStart(output);
    }
    const int status = Run(output, arguments);
    return FinishOutput(output, status);
}
