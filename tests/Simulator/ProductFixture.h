// Raw-frame access to a simulated product through the hid::Backend interface, on a virtual clock.
// Frames are built here byte by byte, independently of the product's own protocol header.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Baselib/Endian.h"
#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Platform/Os/Clock.h"
#include "Simulator/SimulatedProduct.h"

namespace simtest {

struct Exchange {
    hid::IoResult write = hid::IoResult::OtherError;
    hid::IoResult read = hid::IoResult::OtherError;
    std::vector<uint8_t> report;  // the whole input report, when read
    int code() const { return report.size() > 5 ? report[5] : -1; }
    int lengthByte() const { return report.size() > 6 ? report[6] : -1; }
    // Reply payload bytes, as many as the length byte announces.
    std::vector<uint8_t> payload() const {
        if (report.size() < 9 || report[6] < 8) {
            return {};
        }
        const size_t end = std::min<size_t>(report.size(), 9u + (report[6] - 8u));
        return {report.begin() + 9, report.begin() + static_cast<std::ptrdiff_t>(end)};
    }
};

inline std::vector<uint8_t> Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

inline uint32_t GetBe32(const std::vector<uint8_t>& bytes, size_t at) {
    return GetBE32(&bytes.at(at + 3) - 3);
}

// Writes one output report (flushing the queue first, as the USB layer does) and reads the answer.
inline Exchange SendReport(hid::Handle* handle, const std::vector<uint8_t>& report) {
    Exchange x;
    if (handle == nullptr) {
        x.write = hid::IoResult::NotConnected;
        return x;
    }
    handle->FlushQueue();
    x.write = handle->Write(report.data(), report.size(), 500);
    if (x.write != hid::IoResult::Done) {
        return x;
    }
    uint8_t in[64] = {};
    size_t got = 0;
    x.read = handle->Read(in, sizeof in, got, 1000);
    if (x.read == hid::IoResult::Done) {
        x.report.assign(in, in + got);
    }
    return x;
}

// One output report with report id 2 and the frame 2B 94 E1 3E cmd len 0 dev payload.
inline Exchange SendFrame(hid::Handle* handle, uint8_t command, uint8_t device,
                          const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> report = {
        0x02, 0x2B,  0x94, 0xE1, 0x3E, command, static_cast<uint8_t>(payload.size() + 8),
        0x00, device};
    report.insert(report.end(), payload.begin(), payload.end());
    report.resize(64, 0);
    return SendReport(handle, report);
}

class ProductTest : public ::testing::Test {
  protected:
    ProductTest() : scoped(clock) {
        port = bus.Plug(product);
        registration =
            bus.RegisterNotification([this](const hid::DeviceChange& c) { changes.push_back(c); });
        Reopen();
    }

    void Reopen() {
        int error = 0;
        handle = bus.Open(hid::SimulatedBackend::PathOf(port), hid::Access::ReadWrite, error);
    }

    Exchange Send(uint8_t command, uint8_t device, const std::vector<uint8_t>& payload = {}) {
        return SendFrame(handle.get(), command, device, payload);
    }
    Exchange SendReport(const std::vector<uint8_t>& report) {
        return simtest::SendReport(handle.get(), report);
    }

    uint32_t Status(uint8_t device = 1) { return GetBe32(Send(0x10, device).payload(), 0); }

    os::VirtualClock clock;
    os::ScopedClock scoped;
    hid::SimulatedBackend bus;
    std::shared_ptr<sim::SimulatedProduct> product = std::make_shared<sim::SimulatedProduct>();
    int port = 0;
    int registration = 0;
    std::unique_ptr<hid::Handle> handle;
    std::vector<hid::DeviceChange> changes;
};

}  // namespace simtest
