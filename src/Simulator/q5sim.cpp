// q5sim: serves the simulated product over a Unix socket for `--simulate=unix:PATH`.
//   q5sim [--product FILE] [--latency MS] [--reset-ms MS] [--fault SPEC]... SOCKET_PATH
//   q5sim --replay FILE [--fast] [--loose] SOCKET_PATH   (docs/recording.md)
// Prints one line "q5sim: serving on PATH" to standard output once it listens; ends on SIGINT or
// SIGTERM and removes the socket file. Anything that stops it is one line on standard error and
// exit status 1; a usage error is status 2.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "Simulator/Replay.h"
#include "Simulator/SocketServer.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: q5sim [--product FILE] [--latency MS] [--reset-ms MS] "
                 "[--fault KEY=VALUE,...]... SOCKET_PATH\n"
                 "       q5sim --replay FILE [--fast] [--loose] SOCKET_PATH\n");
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

int Fail(const std::string& reason) {
    std::fprintf(stderr, "q5sim: %s\n", reason.c_str());
    return 1;
}

void CatchSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Plays a recording to the client until it is complete and the client has gone (status 0), the
// program diverges from it (status 1, where it did on standard error) or a signal comes.
int Replay(const std::string& file, const sim::ReplayOptions& options,
           const std::string& socketPath) {
    sim::Recording recording;
    std::string error;
    if (!sim::LoadRecording(file, recording, error)) {
        return Fail(error);
    }
    auto device = std::make_shared<sim::ReplayDevice>(std::move(recording), options);
    CatchSignals();
    sim::SocketServer server(device);
    if (!server.Listen(socketPath, error)) {
        return Fail(error);
    }
    std::printf("q5sim: serving on %s\n", socketPath.c_str());
    std::fflush(stdout);
    while (g_stop == 0 && !device->Diverged() && !(device->Complete() && !server.HasClient())) {
        server.Step(50);
        if (!server.Failure().empty()) {
            return Fail(server.Failure());
        }
    }
    std::fprintf(stderr, "q5sim: %s\n", device->Progress().c_str());
    return device->Complete() ? 0 : 1;
}

int Run(int argc, char** argv) {
    std::string replayFile;
    sim::ReplayOptions replayOptions;
    std::string productFile;
    std::vector<sim::Fault> faults;
    std::string socketPath;
    bool latencyGiven = false;
    bool resetGiven = false;
    uint32_t latencyMs = 1;
    uint32_t resetMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--replay" && i + 1 < argc) {
            replayFile = argv[++i];
        } else if (arg == "--fast" || arg == "--loose") {
            (arg == "--fast" ? replayOptions.fast : replayOptions.loose) = true;
        } else if (arg == "--product" && i + 1 < argc) {
            productFile = argv[++i];
        } else if (arg == "--latency" && i + 1 < argc) {
            if (!ParseMs(argv[++i], latencyMs)) {
                return Usage();
            }
            latencyGiven = true;
        } else if (arg == "--fault" && i + 1 < argc) {
            sim::Fault fault;
            std::string error;
            if (!sim::ParseFaultOption(argv[++i], fault, error)) {
                std::fprintf(stderr, "q5sim: %s\n", error.c_str());
                return Usage();
            }
            faults.push_back(std::move(fault));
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
    if (replayFile.empty() && (replayOptions.fast || replayOptions.loose)) {
        return Usage();
    }
    if (!replayFile.empty()) {
        return Replay(replayFile, replayOptions, socketPath);
    }

    sim::ProductDescription description;
    if (productFile.empty()) {
        description = sim::DefaultProduct();
    } else {
        std::string error;
        if (!sim::LoadProductDescription(productFile, description, error)) {
            return Fail(error);
        }
    }
    if (latencyGiven || productFile.empty()) {
        description.latencyMs = latencyMs;
    }
    if (resetGiven) {
        description.resetMs = resetMs;
    }
    description.faults.insert(description.faults.end(), faults.begin(), faults.end());

    CatchSignals();
    sim::SocketServer server(std::make_shared<sim::SimulatedProduct>(std::move(description)));
    std::string error;
    if (!server.Listen(socketPath, error)) {
        return Fail(error);
    }
    std::printf("q5sim: serving on %s\n", socketPath.c_str());
    std::fflush(stdout);
    while (g_stop == 0) {
        server.Step(50);
        // The command log is for tests in process; a server that runs for days must not keep it.
        if (server.Product().Log().size() > 10000) {
            server.Product().ClearLog();
        }
        if (!server.Failure().empty()) {
            return Fail(server.Failure());
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A description is checked before use, so nothing should throw; should anything still do
    // (memory running out), the user gets a line, not an abort.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
