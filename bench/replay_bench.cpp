// Record and replay against the live exchange, in one run: a q5cli update of a 64 KiB region on the
// simulated product at 1 ms per report on the real clock, recorded; the recording replayed with
// fast against the exchange floor of that live run; and what the recording itself costs.
//   replay_bench [--busy-polls N] [--latency MS] [--runs N]
//
// The recording's cost is taken twice: as the ratio of the live update recorded and not (its
// noise is the timer overshoot of every 1 ms sleep), and as the extra time recording adds to the
// same update at 0 ms per report (nothing but the program and the file writes), set against the
// live update's wall time.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchProduct.h"
#include "Cli/TransferCommands.h"
#include "Morvel/Protocol/RegionReader.h"
#include "Platform/Hid/Recording.h"
#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Simulator/Replay.h"
#include "Simulator/SimulatedProduct.h"

namespace {

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Timed {
    int status = 1;
    double ms = 0;
};

// The update alone (connecting and reading the regions are not timed), ending once the device
// is told to reset.
Timed Update(hid::Backend& backend, const std::string& file) {
    hid::ScopedBackend use(backend);
    auto api = std::make_unique<MorvelApi>();
    RegionList regions;
    if (api->USBCountDevices() != 1 || ReadRegions(*api, regions) != RegionReadResult::Succeeded) {
        return {};
    }
    FILE* sink = std::fopen("/dev/null", "w");
    CliContext context{*api, regions};
    context.out = sink;
    context.err = sink;
    context.yes = true;
    context.noWait = true;
    std::string fileArg = file;
    char* args[] = {fileArg.data()};
    const auto start = std::chrono::steady_clock::now();
    Timed timed;
    timed.status = RunUpdate(context, 1, args);
    timed.ms = Ms(std::chrono::steady_clock::now() - start);
    std::fclose(sink);
    return timed;
}

// The update on a fresh product at `latencyMs`, recorded into `recording` unless it is empty.
Timed Live(uint32_t busyPolls, uint32_t latencyMs, const std::string& file,
           const std::string& recording) {
    hid::SimulatedBackend bus;
    bus.Plug(std::make_shared<sim::SimulatedProduct>(BenchProduct(busyPolls, latencyMs)));
    if (recording.empty()) {
        return Update(bus, file);
    }
    hid::RecordingBackend recorder(
        bus, recording, {"replay_bench", {}},
        [](const std::string& why) { std::fprintf(stderr, "%s\n", why.c_str()); });
    return Update(recorder, file);
}

}  // namespace

int main(int argc, char** argv) {
    const BenchOptions bench = ParseBenchOptions(argc, argv);
    const std::string folder = MakeBenchFolder();
    if (folder.empty()) {
        return 1;
    }
    const std::string file = folder + "/update.kst";
    const std::string recording = folder + "/update.jsonl";
    if (!WriteBenchSettingsFile(file)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }
    const double floorMs = ExchangeFloorMs(bench.busyPolls, bench.latencyMs);
    std::printf("64 KiB update, busy polls %u, %u ms/report: exchange floor %.0f ms\n",
                bench.busyPolls, bench.latencyMs, floorMs);

    int status = 0;
    for (int run = 1; run <= bench.runs; ++run) {
        const Timed recorded = Live(bench.busyPolls, bench.latencyMs, file, recording);
        const Timed plain = Live(bench.busyPolls, bench.latencyMs, file, "");

        sim::Recording loaded;
        std::string error;
        Timed replay;
        bool complete = false;
        if (sim::LoadRecording(recording, loaded, error)) {
            hid::SimulatedBackend bus;
            auto device =
                std::make_shared<sim::ReplayDevice>(std::move(loaded), sim::ReplayOptions{true});
            bus.Attach(device);
            replay = Update(bus, file);
            complete = device->Complete();
        } else {
            std::fprintf(stderr, "%s\n", error.c_str());
        }

        // At 0 ms per report: the best of five each way, so that scheduling noise stays out.
        double bareMs = 1e9;
        double bareRecordedMs = 1e9;
        for (int i = 0; i < 5; ++i) {
            bareMs = std::min(bareMs, Live(bench.busyPolls, 0, file, "").ms);
            bareRecordedMs = std::min(bareRecordedMs, Live(bench.busyPolls, 0, file, recording).ms);
        }
        const double costMs = std::max(0.0, bareRecordedMs - bareMs);

        std::printf(
            "run %d: live update recorded %.0f ms (exit %d), unrecorded %.0f ms (exit %d)\n", run,
            recorded.ms, recorded.status, plain.ms, plain.status);
        std::printf("  replay --fast: %.1f ms (exit %d, %s): %.1f times faster than the floor\n",
                    replay.ms, replay.status, complete ? "complete" : "NOT complete",
                    replay.ms > 0 ? floorMs / replay.ms : 0.0);
        std::printf(
            "  recording: recorded/unrecorded live %.3f; at 0 ms/report %.1f ms against "
            "%.1f ms, %.1f ms added = %.2f %% of the live update\n",
            recorded.ms / plain.ms, bareRecordedMs, bareMs, costMs, 100.0 * costMs / plain.ms);
        if (recorded.status != 0 || plain.status != 0 || replay.status != 0 || !complete) {
            status = 1;
        }
    }
    std::remove(file.c_str());
    std::remove(recording.c_str());
    ::rmdir(folder.c_str());
    return status;
}
