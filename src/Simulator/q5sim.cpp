// q5sim: serves the simulated product over a Unix socket for `--simulate=unix:PATH`.
//   q5sim [--product FILE] [--latency MS] [--reset-ms MS] [--units N] [--fault KEY=VALUE,...]...
//   [--] SOCKET_PATH
//   q5sim --replay FILE [--fast] [--loose] SOCKET_PATH   (docs/recording.md)
// Prints one line "q5sim: serving on PATH" to standard output once it listens; ends on SIGINT or
// SIGTERM and removes the socket file. Anything that stops it is one line on standard error and
// exit status 1; a usage error is status 2.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Os/CommandLine.h"
#include "Platform/Os/Version.h"
#include "Simulator/Replay.h"
#include "Simulator/SocketServer.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

using Value = os::OptionEntry::Value;

// q5sim's options; the socket path is the one operand.
const std::vector<os::OptionEntry> kOptions = {
    {"product", 0, Value::Required, "FILE", "serve the product of a description file"},
    {"latency", 0, Value::Required, "MS", "delay every report (0 to 600000; default 1)"},
    {"reset-ms", 0, Value::Required, "MS", "how long a reset keeps the product away"},
    {"units", 0, Value::Required, "N",
     "serve N products (units), unit 1 at SOCKET_PATH and unit K at SOCKET_PATH.K"},
    {"fault", 0, Value::Required, "KEY=VALUE,...", "arm a fault (may be given more than once)"},
    {"replay", 0, Value::Required, "FILE", "play the device's side of a recording instead"},
    {"fast", 0, Value::None, nullptr, "with --replay: answer at once, not at the recorded pace"},
    {"loose", 0, Value::None, nullptr, "with --replay: match command, device and payload only"},
};

const char kUsageLine[] = "usage: q5sim [OPTIONS] SOCKET_PATH\n";

int Usage(const std::string& reason) {
    std::fprintf(stderr, "q5sim: %s\n%s(q5sim --help tells more)\n", reason.c_str(), kUsageLine);
    return 2;
}

bool ParseMs(const std::string& text, uint32_t& out) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value > 600000) {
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
    const os::CommandLine line = os::ParseCommandLine(argc, argv, kOptions);
    if (!line.error.empty()) {
        return Usage(line.error);
    }
    if (line.help) {
        std::printf("%sserves the simulated product at the Unix socket SOCKET_PATH\noptions:\n%s",
                    kUsageLine, os::OptionsHelp(kOptions).c_str());
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
    }
    if (line.version) {
        std::printf("q5sim %s\n", Q5_VERSION);
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
    }
    if (line.operands.size() != 1 || line.operands[0].empty()) {
        return Usage(line.operands.empty() ? "no socket path given"
                                           : "unexpected argument '" + line.operands[1] + "'");
    }
    const std::string socketPath = line.operands[0];
    const std::string productFile = line.Value("product");
    const bool latencyGiven = line.Has("latency");
    const bool resetGiven = line.Has("reset-ms");
    uint32_t latencyMs = 1;
    uint32_t resetMs = 0;
    if (latencyGiven && !ParseMs(line.Value("latency"), latencyMs)) {
        return Usage("--latency takes milliseconds from 0 to 600000, not '" +
                     line.Value("latency") + "'");
    }
    if (resetGiven && !ParseMs(line.Value("reset-ms"), resetMs)) {
        return Usage("--reset-ms takes milliseconds from 0 to 600000, not '" +
                     line.Value("reset-ms") + "'");
    }
    uint32_t units = 0;
    if (line.Has("units") &&
        (!ParseMs(line.Value("units"), units) || units == 0 || units > sim::kMaxUnits)) {
        return Usage("--units takes a number from 1 to " + std::to_string(sim::kMaxUnits) +
                     ", not '" + line.Value("units") + "'");
    }
    std::vector<sim::Fault> faults;
    if (line.Has("fault")) {
        for (const std::string& text : line.options.at("fault")) {
            sim::Fault fault;
            std::string error;
            if (!sim::ParseFaultOption(text, fault, error)) {
                return Usage(error);
            }
            faults.push_back(std::move(fault));
        }
    }
    if (line.Has("product") && productFile.empty()) {
        return Usage("--product takes a description file");
    }
    if (!line.Has("replay") && (line.Has("fast") || line.Has("loose"))) {
        return Usage("--fast and --loose go with --replay");
    }
    if (line.Has("replay")) {
        return Replay(line.Value("replay"), {line.Has("fast"), line.Has("loose")}, socketPath);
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

    if (units != 0) {
        description.units = units;
    }

    CatchSignals();
    // One server per unit, each with its own bus and product, so that the units answer at the
    // same time as real ones on a hub do.
    std::vector<std::unique_ptr<sim::SocketServer>> servers;
    for (uint32_t unit = 1; unit <= description.units; ++unit) {
        servers.push_back(std::make_unique<sim::SocketServer>(
            std::make_shared<sim::SimulatedProduct>(sim::UnitDescription(description, unit))));
        const std::string path = sim::UnitSocketPath(socketPath, unit);
        std::string error;
        if (!sim::SocketPathProblem(path).empty()) {
            return Fail(sim::SocketPathProblem(path));
        }
        if (!servers.back()->Listen(path, error)) {
            return Fail(error);
        }
    }
    // Whoever started q5sim waits for this line: when it cannot be written, it is not served.
    std::printf("q5sim: serving on %s\n", socketPath.c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return Fail(std::string("standard output could not be written (") + std::strerror(errno) +
                    ")");
    }
    std::vector<std::string> failures(servers.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < servers.size(); ++i) {
        threads.emplace_back([&, i] {
            sim::SocketServer& server = *servers[i];
            while (g_stop == 0 && failures[i].empty()) {
                server.Step(50);
                // The command log is for tests in process; a server that runs for days must not
                // keep it.
                if (server.Product().Log().size() > 10000) {
                    server.Product().ClearLog();
                }
                failures[i] = server.Failure();
            }
            // One unit that cannot go on ends them all, as the single server did.
            g_stop = 1;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& failure : failures) {
        if (!failure.empty()) {
            return Fail(failure);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before the socket is made: it must not become standard output or error.
    os::ReopenClosedStandardStreams();
    // A description is checked before use, so nothing should throw; should anything still do
    // (memory running out), the user gets a line, not an abort.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
