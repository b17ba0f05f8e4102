// q5sim: serves the simulated product over a Unix socket for `--simulate=unix:PATH`.
//   q5sim [--product FILE] [--latency MS] [--reset-ms MS] SOCKET_PATH
// Prints one line "q5sim: serving on PATH" to standard output once it listens; ends on SIGINT or
// SIGTERM and removes the socket file.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Simulator/SocketServer.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: q5sim [--product FILE] [--latency MS] [--reset-ms MS] SOCKET_PATH\n");
    return 2;
}

bool ParseMs(const char* text, uint32_t& out) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value > 600000) {
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string productFile;
    std::string socketPath;
    bool latencyGiven = false;
    bool resetGiven = false;
    uint32_t latencyMs = 1;
    uint32_t resetMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--product" && i + 1 < argc) {
            productFile = argv[++i];
        } else if (arg == "--latency" && i + 1 < argc) {
            if (!ParseMs(argv[++i], latencyMs)) {
                return Usage();
            }
            latencyGiven = true;
        } else if (arg == "--reset-ms" && i + 1 < argc) {
            if (!ParseMs(argv[++i], resetMs)) {
                return Usage();
            }
            resetGiven = true;
        } else if (arg.empty() || arg[0] == '-' || !socketPath.empty()) {
            return Usage();
        } else {
            socketPath = arg;
        }
    }
    if (socketPath.empty()) {
        return Usage();
    }

    sim::ProductDescription description;
    if (productFile.empty()) {
        description = sim::DefaultProduct();
    } else {
        std::string error;
        if (!sim::LoadProductDescription(productFile, description, error)) {
            std::fprintf(stderr, "q5sim: %s\n", error.c_str());
            return 1;
        }
    }
    if (latencyGiven || productFile.empty()) {
        description.latencyMs = latencyMs;
    }
    if (resetGiven) {
        description.resetMs = resetMs;
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    sim::SocketServer server(std::make_shared<sim::SimulatedProduct>(std::move(description)));
    std::string error;
    if (!server.Listen(socketPath, error)) {
        std::fprintf(stderr, "q5sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("q5sim: serving on %s\n", socketPath.c_str());
    std::fflush(stdout);
    while (g_stop == 0) {
        server.Step(50);
    }
    return 0;
}
