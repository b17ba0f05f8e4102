// The product both update benchmarks run on: one device with one 64 KiB region of 4 KiB pages.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Morvel/Engine/SettingsFile.h"
#include "Morvel/Protocol/NVMemMap.h"
#include "Simulator/ProductDescription.h"

inline constexpr uint32_t kRegionBytes = 64 * 1024;
inline constexpr uint32_t kPageBytes = 0x1000;
// 11 words a chunk.
inline constexpr uint32_t kChunksPerPage = (kPageBytes / 4 + 10) / 11;

// The update benchmarks' options: [--busy-polls N] [--latency MS] [--runs N].
struct BenchOptions {
    uint32_t busyPolls = 2;
    uint32_t latencyMs = 1;
    int runs = 1;
};

inline BenchOptions ParseBenchOptions(int argc, char** argv) {
    BenchOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--busy-polls") {
            options.busyPolls = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        } else if (name == "--latency") {
            options.latencyMs = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        } else if (name == "--runs") {
            options.runs = std::atoi(argv[i + 1]);
        }
    }
    return options;
}

// A fresh folder for a benchmark's files; "" (with the reason on standard error) when none.
inline std::string MakeBenchFolder() {
    char folder[] = "/tmp/q5bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return "";
    }
    return folder;
}

inline sim::ProductDescription BenchProduct(uint32_t busyPolls, uint32_t latencyMs) {
    sim::ProductDescription product;
    product.protocol = 0;
    product.busyPolls = busyPolls;
    product.latencyMs = latencyMs;
    sim::DeviceDescription device;
    device.name = "Q5";
    sim::MapDescription map;
    map.name = "User Scenes";
    map.version = "1.2";
    map.flags = 0x1C;
    map.fileType = 0xFFFF;
    map.startAddress = 0x20000;
    map.pageSize = kPageBytes;
    map.maxSize = kRegionBytes;
    map.content = sim::PatternContent(1, 0, kRegionBytes);
    device.maps = {map};
    product.devices = {device};
    return product;
}

// The wire time of an update of the region at `latencyMs` per report: per chunk a write, its
// status poll and its read-back, 2 reports each; and the busy polls after the backup, after each
// page and after the erase.
inline double ExchangeFloorMs(uint32_t busyPolls, uint32_t latencyMs) {
    const uint32_t pages = kRegionBytes / kPageBytes;
    const uint32_t chunks = pages * kChunksPerPage;
    return (chunks * 3.0 * 2 + busyPolls * (pages + 2.0) * 2) * latencyMs;
}

// A sealed settings file for the region with content other than the product's.
inline bool WriteBenchSettingsFile(const std::string& path) {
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
