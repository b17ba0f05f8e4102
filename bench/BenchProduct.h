// The product both update benchmarks run on: one device with one 64 KiB region of 4 KiB pages.
#pragma once

#include <cstdint>

#include "Simulator/ProductDescription.h"

inline constexpr uint32_t kRegionBytes = 64 * 1024;
inline constexpr uint32_t kPageBytes = 0x1000;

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
