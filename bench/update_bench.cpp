// Wall time of a q5cli update of a 64 KiB region on the simulated product with 1 ms per report on
// the real clock, against the floor set by the exchanges themselves: every chunk costs a write, a
// status poll and a read-back, each one output and one input report, plus the busy polls the
// product was set to. A ratio near 1 means the engine adds next to nothing to the wire time.
//   update_bench [--busy-polls N] [--latency MS] [--runs N]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchProduct.h"
#include "Cli/TransferCommands.h"
#include "Morvel/Engine/SettingsFile.h"
#include "Morvel/Protocol/RegionReader.h"
#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Platform/Os/Clock.h"
#include "Simulator/SimulatedProduct.h"

namespace {

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

bool WriteSettingsFile(const std::string& path) {
    std::vector<uint32_t> image(12 + kRegionBytes / 4);
    for (size_t i = 12; i < image.size(); ++i) {
        image[i] = static_cast<uint32_t>(i * 2654435761u);
    }
    CNVMemMap map;
    map.fileType = 0x0101;
    map.version = "9.0";
    auto* bytes = reinterpret_cast<uint8_t*>(image.data());
    PutSettingsHeaderHostOrder(bytes, map, kRegionBytes);
    SealSettingsImage(bytes, image.size() * 4);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes, 1, image.size() * 4, file) == image.size() * 4;
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t busyPolls = 2;
    uint32_t latencyMs = 1;
    int runs = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--busy-polls") == 0) {
            busyPolls = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--latency") == 0) {
            latencyMs = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::atoi(argv[i + 1]);
        }
    }

    char folder[] = "/tmp/q5bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(folder) + "/update.kst";
    if (!WriteSettingsFile(path)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }

    // Floor: per chunk a write, its status poll and its read-back, 2 reports each; and the busy
    // polls after the backup, after each page and after the erase.
    const uint32_t pages = kRegionBytes / kPageBytes;
    const uint32_t chunksPerPage = (kPageBytes / 4 + 10) / 11;
    const uint32_t chunks = pages * chunksPerPage;
    const double floorMs = (chunks * 3.0 * 2 + busyPolls * (pages + 2.0) * 2) * latencyMs;

    std::printf("region %u bytes, %u pages of %u bytes, %u chunks, busy polls %u, %u ms/report\n",
                kRegionBytes, pages, kPageBytes, chunks, busyPolls, latencyMs);
    std::printf("exchange floor: %.0f ms\n", floorMs);
    // What one requested sleep of the latency really lasts on this machine now: the simulated
    // product sleeps once per report, so timer overshoot is part of every figure below.
    double sleptMs = 0;
    if (latencyMs > 0) {
        const auto before = std::chrono::steady_clock::now();
        for (int i = 0; i < 500; ++i) {
            os::CurrentClock().Sleep(latencyMs);
        }
        sleptMs = Ms(std::chrono::steady_clock::now() - before) / 500;
        std::printf("one %u ms sleep lasts %.3f ms here: floor at that rate %.0f ms\n", latencyMs,
                    sleptMs, floorMs * sleptMs / latencyMs);
    }
    int status = 0;
    for (int run = 0; run < runs; ++run) {
        hid::SimulatedBackend bus;
        hid::ScopedBackend useBus(bus);
        auto product = std::make_shared<sim::SimulatedProduct>(BenchProduct(busyPolls, latencyMs));
        bus.Plug(product);

        const auto start = std::chrono::steady_clock::now();
        auto api = std::make_unique<MorvelApi>();
        RegionList regions;
        if (api->USBCountDevices() != 1 ||
            ReadRegions(*api, regions) != RegionReadResult::Succeeded) {
            std::fprintf(stderr, "the simulated product was not found\n");
            return 1;
        }
        const auto connected = std::chrono::steady_clock::now();
        FILE* sink = std::fopen("/dev/null", "w");
        CliContext context{*api, regions};
        context.out = sink;
        context.err = sink;
        context.yes = true;
        std::string fileArg = path;
        char* args[] = {fileArg.data()};
        const int result = RunUpdate(context, 1, args);
        const auto done = std::chrono::steady_clock::now();
        std::fclose(sink);

        const double updateMs = Ms(done - connected);
        const double wholeMs = Ms(done - start);
        const size_t exchanges = product->Log().size();
        std::printf(
            "run %d: exit %d, %zu exchanges; update %.0f ms (ratio %.3f; %.3f against the "
            "floor at the real sleep length); with connect and region reading %.0f ms "
            "(ratio %.3f)\n",
            run + 1, result, exchanges, updateMs, updateMs / floorMs,
            sleptMs > 0 ? updateMs / (floorMs * sleptMs / latencyMs) : 0.0, wholeMs,
            wholeMs / floorMs);
        if (result != 0) {
            status = 1;
        }
    }
    std::remove(path.c_str());
    ::rmdir(folder);
    return status;
}
