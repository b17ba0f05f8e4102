// q5uhid: makes the simulated product a real HID device of this machine's kernel through
// /dev/uhid (needs the uhid module and the right to open /dev/uhid, usually root).
//   q5uhid [--product FILE] [--phys PHYS] [--serial TEXT] [--reset-ms MS] [--foreign]
// Prints one line "q5uhid: device at PHYS" to standard output once the device exists. SIGUSR1
// unplugs the product and plugs it back in, in turn; SIGUSR2 adds and removes a foreign HID mouse
// in turn (--foreign starts with it present); SIGINT or SIGTERM ends the program and its devices.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "Platform/Os/CommandLine.h"
#include "Platform/Os/Version.h"
#include "Simulator/UhidBridge.h"

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_togglePlug = 0;
volatile sig_atomic_t g_toggleForeign = 0;

void OnSignal(int signal) {
    if (signal == SIGUSR1) {
        g_togglePlug = 1;
    } else if (signal == SIGUSR2) {
        g_toggleForeign = 1;
    } else {
        g_stop = 1;
    }
}

using Value = os::OptionEntry::Value;

const std::vector<os::OptionEntry> kOptions = {
    {"product", 0, Value::Required, "FILE", "make the product of a description file"},
    {"phys", 0, Value::Required, "PHYS", "the device's physical path"},
    {"reset-ms", 0, Value::Required, "MS", "how long a reset keeps the product away"},
    {"serial", 0, Value::Required, "TEXT", "the serial number the device reports"},
    {"foreign", 0, Value::None, nullptr, "start with a foreign HID mouse present"},
};

const char kUsageLine[] = "usage: q5uhid [OPTIONS]\n";

int Usage(const std::string& reason) {
    std::fprintf(stderr, "q5uhid: %s\n%s(q5uhid --help tells more)\n", reason.c_str(), kUsageLine);
    return 2;
}

int Run(int argc, char** argv) {
    const os::CommandLine line = os::ParseCommandLine(argc, argv, kOptions);
    if (!line.error.empty()) {
        return Usage(line.error);
    }
    if (line.help || line.version) {
        if (line.help) {
            std::printf(
                "%smakes the simulated product a HID device of this kernel (/dev/uhid)\n"
                "options:\n%s",
                kUsageLine, os::OptionsHelp(kOptions).c_str());
        } else {
            std::printf("q5uhid %s\n", Q5_VERSION);
        }
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
    }
    if (!line.operands.empty()) {
        return Usage("unexpected argument '" + line.operands[0] + "'");
    }
    const std::string productFile = line.Value("product");
    sim::UhidOptions options;
    if (line.Has("phys")) {
        options.phys = line.Value("phys");
    }
    options.serial = line.Value("serial");
    const bool foreign = line.Has("foreign");
    long resetMs = -1;
    if (line.Has("reset-ms")) {
        const std::string text = line.Value("reset-ms");
        char* end = nullptr;
        resetMs = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || resetMs < 0 || resetMs > 600000) {
            return Usage("--reset-ms takes milliseconds from 0 to 600000, not '" + text + "'");
        }
    }

    sim::ProductDescription description = sim::DefaultProduct();
    if (!productFile.empty()) {
        std::string error;
        if (!sim::LoadProductDescription(productFile, description, error)) {
            std::fprintf(stderr, "q5uhid: %s\n", error.c_str());
            return 1;
        }
    }
    // The kernel's own transfer times stand for the bus: no simulated delay on top.
    description.latencyMs = 0;
    if (resetMs >= 0) {
        description.resetMs = static_cast<uint32_t>(resetMs);
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) {
        sigaction(signal, &action, nullptr);
    }

    sim::UhidBridge bridge(std::make_shared<sim::SimulatedProduct>(std::move(description)),
                           options);
    std::string error;
    if (!bridge.Open(error)) {
        std::fprintf(stderr, "q5uhid: %s\n", error.c_str());
        return 1;
    }
    if (foreign && !bridge.AddForeign()) {
        std::fprintf(stderr, "q5uhid: cannot make the foreign device\n");
    }
    std::printf("q5uhid: device at %s\n", options.phys.c_str());
    std::fflush(stdout);
    while (g_stop == 0) {
        if (g_togglePlug != 0) {
            g_togglePlug = 0;
            if (!bridge.Unplug()) {
                bridge.Replug();
            }
        }
        if (g_toggleForeign != 0) {
            g_toggleForeign = 0;
            if (!bridge.RemoveForeign()) {
                bridge.AddForeign();
            }
        }
        bridge.Step(50);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before /dev/uhid is opened: it must not become standard output or error.
    os::ReopenClosedStandardStreams();
    // Nothing is meant to throw; should anything still do (memory running out on a large
    // product), the caller gets a line and a status, not an abort and a core dump.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "q5uhid: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "q5uhid: unexpected error\n");
    }
    return 1;
}
