// q5cli: the updater's work without windows. Options may stand anywhere on the line; what remains
// is the command and its own operands.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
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
#include "Cli/Station.h"
#include "Cli/TerminalText.h"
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

// The product was found but may not be opened: say what to do about it, and who holds it.
bool ReportPermission(CliOutput& output, const CUSBDevice& device) {
    const int error = device.LastOpenError();
    if (!IsOpenRefused(error)) {
        return false;
    }
    std::string text = OpenRefusedText(error);
    if (error == EBUSY && device.DevicePath()) {
        const std::string holder = hid::CurrentBackend().BusyHolder(*device.DevicePath());
        if (!holder.empty()) {
            text += "\n" + os::Fill(os::Tr("q5cli", "It is held by %1."), {holder});
        }
    }
    Fail(output, error == EBUSY ? "device-busy" : "permission-denied", text);
    return true;
}

// The session lock, shared with every other q5cli and never with the window: q5cli processes on
// different units run side by side, and the window, which serves whichever product it finds,
// excludes them all.
int LockSession(CliOutput& output, os::InstanceLock& lock) {
    lock.SetProgramName("q5cli");
    std::string lockError;
    switch (lock.TryAcquire(&lockError)) {
        case os::InstanceLock::Result::Acquired:
            return 0;
        case os::InstanceLock::Result::HeldByOther:
            if (lock.Holder() == "q5cli") {
                // Only a q5cli of before units takes the session lock for itself.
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
    return 1;
}

// One unit, one q5cli: two programs talking to one device would interleave their frames. This
// lock holds within the user's session; the device node's own lock (taken when it is opened)
// holds across users and sessions.
int LockUnit(CliOutput& output, os::InstanceLock& lock, const std::string& unit) {
    lock.SetProgramName("q5cli (process " + std::to_string(::getpid()) + ")");
    std::string lockError;
    switch (lock.TryAcquire(&lockError)) {
        case os::InstanceLock::Result::Acquired:
            return 0;
        case os::InstanceLock::Result::HeldByOther:
            return Fail(output, "locked",
                        os::Fill(os::Tr("q5cli",
                                        "another q5cli is using unit %1; wait until it "
                                        "has ended"),
                                 {unit + (lock.Holder().empty() ? std::string()
                                                                : " (" + lock.Holder() + ")")}));
        case os::InstanceLock::Result::Error:
            return Fail(output, "lock-failed", lockError);
    }
    return 1;
}

// The unit's lock file: its id with anything that is not plain in a file name replaced.
std::string UnitLockName(const std::string& unit) {
    std::string name = "unit-" + unit;
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        c = plain ? c : '_';
    }
    return name + ".lock";
}

// "1-2.1, 1-2.2 (serial A17)": the units as a person picks one.
std::string UnitList(const std::vector<UsbUnit>& units) {
    std::string text;
    for (const UsbUnit& unit : units) {
        text += (text.empty() ? "" : ", ") + TerminalText(unit.id);
        if (!unit.serial.empty()) {
            text +=
                " (" + os::Fill(os::Tr("q5cli", "serial %1"), {TerminalText(unit.serial)}) + ")";
        }
    }
    return text;
}

// The backend the run talks through: the simulated product, or the real bus, maybe recorded.
struct Backends {
    std::unique_ptr<sim::SimulatedEnvironment> simulated;
    std::unique_ptr<hid::linux::LinuxBackend> real;
    std::unique_ptr<hid::RecordingBackend> recording;
    hid::Backend* backend = nullptr;
};

int MakeBackend(CliOutput& output, const CliArguments& arguments, Backends& made) {
    if (arguments.simulate) {
        std::string error;
        made.simulated = sim::MakeSimulatedEnvironment(*arguments.simulate, &error, arguments.unit);
        if (!made.simulated) {
            return Fail(output, "simulation-failed", error);
        }
        made.backend = &made.simulated->Backend();
    } else {
        made.real = std::make_unique<hid::linux::LinuxBackend>();
        if (!made.real->IsValid()) {
            return Fail(output, "device-database",
                        os::Tr("Messages", "the system's device database (udev) cannot be read"));
        }
        made.backend = made.real.get();
    }
    made.recording = hid::StartRecording(*made.backend, arguments.record, {"q5cli", arguments.all});
    if (made.recording) {
        made.backend = made.recording.get();
    }
    return 0;
}

// Connects to the product (the selected unit when one is) and reads its regions, waiting for one
// that is resetting when told to. 0 when the regions were read, else the failure's status.
int ConnectProduct(CliOutput& output, const CliArguments& arguments, MorvelApi& api,
                   RegionList& regions) {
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
    return 0;
}

// `list` with several units: each unit in turn, under its own lock. A unit that is busy or does
// not answer is reported and passed over; the others are still listed.
int ListEveryUnit(CliOutput& output, const CliArguments& arguments,
                  const std::vector<UsbUnit>& units) {
    std::vector<std::unique_ptr<RegionList>> lists;
    std::vector<ListedUnit> listed;
    int status = 0;
    for (const UsbUnit& unit : units) {
        CliOutput quiet = output;
        quiet.json = false;  // one result line for the whole list; a unit's failure is a message
        quiet.unit = unit.id;
        os::InstanceLock unitLock(UnitLockName(unit.id), false, true);
        MorvelApi api;
        api.Device().SelectUnit(unit.id);
        auto regions = std::make_unique<RegionList>();
        if (LockUnit(quiet, unitLock, unit.id) != 0 ||
            ConnectProduct(quiet, arguments, api, *regions) != 0) {
            Print(output, output.err,
                  "q5cli: " +
                      os::Fill(os::Tr("q5cli", "unit %1 is not listed"), {TerminalText(unit.id)}) +
                      "\n");
            status = 1;
            continue;
        }
        listed.push_back({unit.id, unit.serial, regions.get()});
        lists.push_back(std::move(regions));
    }
    const int listStatus = RunListUnits(output, listed, true);
    return status != 0 ? status : listStatus;
}

int Run(CliOutput& output, const CliArguments& arguments) {
    os::InstanceLock lock("KestPCAppMutex", true);
    if (const int status = LockSession(output, lock); status != 0) {
        return status;
    }
    // Held until the device is closed (the api's end), which is after everything below.
    std::optional<os::InstanceLock> unitLock;
    auto backends = std::make_unique<Backends>();
    if (const int status = MakeBackend(output, arguments, *backends); status != 0) {
        return status;
    }
    auto useBackend = std::make_unique<hid::ScopedBackend>(*backends->backend);
    auto apiOwner = std::make_unique<MorvelApi>();
    MorvelApi& api = *apiOwner;
    const std::vector<UsbUnit> units = api.Device().ListUnits(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID);
    if (arguments.allUnits) {
        // Only listed here: each unit's own q5cli connects anew, and a product served over a
        // socket takes one client at a time.
        apiOwner.reset();
        useBackend.reset();
        backends.reset();
        if (units.empty()) {
            return Fail(output, "no-device", os::Tr("Messages", kNoDeviceText));
        }
        std::vector<std::string> ids;
        for (const UsbUnit& unit : units) {
            ids.push_back(unit.id);
        }
        return RunAllUnits(output, arguments, ids, Run);
    }
    std::string unitId;
    std::string unitSerial;
    if (!arguments.unit.empty()) {
        unitId = arguments.unit;
        const auto found = std::find_if(units.begin(), units.end(), [&](const UsbUnit& unit) {
            return unit.id == arguments.unit ||
                   (!unit.serial.empty() && unit.serial == arguments.unit);
        });
        if (found != units.end()) {
            unitId = found->id;
            unitSerial = found->serial;
        } else if (arguments.waitSeconds <= 0) {
            // A unit that is resetting is away for a while: --wait waits for it.
            return Fail(output, "unknown-unit",
                        os::Fill(os::Tr("q5cli", "no unit '%1' is connected"),
                                 {TerminalText(arguments.unit)}) +
                            (units.empty() ? std::string()
                                           : os::Fill(os::Tr("q5cli", "; connected units: %1"),
                                                      {UnitList(units)})));
        }
        api.Device().SelectUnit(arguments.unit);
    } else if (units.size() > 1) {
        if (arguments.command == "list") {
            return ListEveryUnit(output, arguments, units);
        }
        return Fail(output, "too-many-devices",
                    os::Tr("Messages", kTooManyText) +
                        os::Fill(os::Tr("q5cli",
                                        ". Connected units: %1; choose one with --unit "
                                        "ID, or give --all-units"),
                                 {UnitList(units)}));
    } else if (units.size() == 1) {
        unitId = units.front().id;
        unitSerial = units.front().serial;
    }
    output.unit = unitId;
    if (!unitId.empty()) {
        unitLock.emplace(UnitLockName(unitId), false, true);
        if (const int status = LockUnit(output, *unitLock, unitId); status != 0) {
            return status;
        }
    }

    RegionList regions;
    if (const int status = ConnectProduct(output, arguments, api, regions); status != 0) {
        return status;
    }
    CliContext context(api, regions);
    static_cast<CliOutput&>(context) = output;
    context.interactive = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
    context.unitSerial = unitSerial;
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
    output.unit = arguments.unit;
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
