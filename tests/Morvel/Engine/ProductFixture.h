// The engine's tests on the simulated product: a virtual clock, a virtual bus with one product,
// a MorvelApi connected to it and the product's regions as the region reading gives them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Baselib/Endian.h"
#include "Morvel/Protocol/MorvelApi.h"
#include "Morvel/Protocol/RegionReader.h"
#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Platform/Os/Clock.h"
#include "Simulator/SimulatedProduct.h"

// One device "Q5" with a 100-word region in 64-byte pages from 0x1000 ("Walk", the 13-chunk
// layout) and a region of 3 words ("Tiny") in 256-byte pages from 0x1080.
inline sim::ProductDescription EngineTestProduct(uint32_t busyPolls = 2) {
    sim::ProductDescription product;
    product.protocol = 0;  // the value the region reading accepts
    product.busyPolls = busyPolls;
    product.resetMs = 500;
    sim::DeviceDescription device;
    device.name = "Q5";
    sim::MapDescription walk;
    walk.name = "Walk";
    walk.version = "1.2";
    walk.flags = 0x1C;
    walk.fileType = 0xFFFF;
    walk.startAddress = 0x1000;
    walk.pageSize = 64;
    walk.maxSize = 400;
    walk.content = sim::PatternContent(1, 0, walk.maxSize);
    sim::MapDescription tiny;
    tiny.name = "Tiny";
    tiny.version = "3.0";
    tiny.flags = 0x0C;
    tiny.fileType = 0x0007;
    tiny.startAddress = 0x1080;
    tiny.pageSize = 0x100;
    tiny.maxSize = 12;
    tiny.content = sim::PatternContent(1, 1, tiny.maxSize);
    device.maps = {walk, tiny};
    product.devices = {device};
    return product;
}

class ProductTest : public testing::Test {
  protected:
    explicit ProductTest(sim::ProductDescription description = EngineTestProduct())
        : m_useClock(m_clock), m_useBus(m_bus) {
        m_product = std::make_shared<sim::SimulatedProduct>(std::move(description));
        m_bus.Plug(m_product);
        m_api = std::make_unique<MorvelApi>();
        EXPECT_EQ(ReadRegions(*m_api, m_regions), RegionReadResult::Succeeded);
        m_product->ClearLog();
    }

    CNVMemMap& Region(const std::string& name) {
        for (auto& region : m_regions) {
            if (region->name == name) {
                return *region;
            }
        }
        ADD_FAILURE() << "no region " << name;
        return *m_regions.front();
    }

    // The region's memory on the product as host-order words (it travels big-endian).
    std::vector<uint32_t> MemoryWords(int mapIndex) {
        const std::vector<uint8_t>& bytes = *m_product->Memory(1, mapIndex);
        std::vector<uint32_t> words;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            words.push_back(GetBE32(bytes.data() + i));
        }
        return words;
    }

    os::VirtualClock m_clock;
    os::ScopedClock m_useClock;
    hid::SimulatedBackend m_bus;
    hid::ScopedBackend m_useBus;
    std::shared_ptr<sim::SimulatedProduct> m_product;
    std::unique_ptr<MorvelApi> m_api;
    RegionList m_regions;
};
