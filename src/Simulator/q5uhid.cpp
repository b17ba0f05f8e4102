// q5uhid: makes the simulated product a real HID device of this machine's kernel through
// /dev/uhid (needs the uhid module and the right to open /dev/uhid, usually root).
//   q5uhid [--product FILE] [--phys PHYS] [--reset-ms MS] [--foreign]
// Prints one line "q5uhid: device at PHYS" to standard output once the device exists. SIGUSR1
// unplugs the product and plugs it back in, in turn; SIGUSR2 adds and removes a foreign HID mouse
// in turn (--foreign starts with it present); SIGINT or SIGTERM ends the program and its devices.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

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

int Usage() {
    std::fprintf(stderr,
                 "usage: q5uhid [--product FILE] [--phys PHYS] [--reset-ms MS] [--foreign]\n");
    return 2;
}

int Run(int argc, char** argv) {
    std::string productFile;
    sim::UhidOptions options;
    bool foreign = false;
    long resetMs = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--product" && i + 1 < argc) {
            productFile = argv[++i];
        } else if (arg == "--phys" && i + 1 < argc) {
            options.phys = argv[++i];
        } else if (arg == "--reset-ms" && i + 1 < argc) {
            char* end = nullptr;
            resetMs = std::strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || resetMs < 0 || resetMs > 600000) {
                return Usage();
            }
        } else if (arg == "--foreign") {
            foreign = true;
        } else {
            return Usage();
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
