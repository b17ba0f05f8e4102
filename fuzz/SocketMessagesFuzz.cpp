// Any messages from a q5sim client: the input is cut into messages (a length byte, then that many
// bytes; q5sim pads or cuts each to one 64-byte report) served by the product the way SocketServer
// serves them, on a virtual clock. The first two bytes arm one fault of any kind. Nothing may read
// or write outside its buffers, no reply may be longer than a report, and every call must end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Platform/Os/Clock.h"
#include "Simulator/SimulatedProduct.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    os::VirtualClock clock;
    os::ScopedClock useClock(clock);
    hid::SimulatedBackend bus;
    // The default product with its 64 KiB region cut to two pages, made once: each run copies it.
    static const sim::ProductDescription kProduct = [] {
        sim::ProductDescription d = sim::DefaultProduct();
        d.resetMs = 10;
        d.devices[0].maps[1].maxSize = 0x2000;
        d.devices[0].maps[1].content.resize(0x2000);
        return d;
    }();
    auto product = std::make_shared<sim::SimulatedProduct>(kProduct);
    const int port = bus.Plug(product);

    const int kinds = static_cast<int>(sim::FaultKind::ForeignDevice) + 1;
    sim::Fault fault;
    fault.kind = static_cast<sim::FaultKind>(data[0] % kinds);
    fault.command = data[1] < 0x60 ? data[1] : sim::kAnyCommand;
    fault.occurrence = 1 + data[0] / kinds % 4;
    // A second product for every frame would spend each run building products: one is enough.
    fault.repeat = (data[0] & 0x80) != 0 && fault.kind != sim::FaultKind::SecondProduct ? 0 : 1;
    fault.delayMs = 5;
    fault.report.assign(data + 2, data + 2 + std::min<size_t>(size - 2, 20));
    product->Arm(fault);

    std::unique_ptr<hid::Handle> handle;
    size_t at = 2;
    while (at < size) {
        bus.Pump();
        if (!handle && bus.IsPlugged(port)) {
            int error = 0;
            handle = bus.Open(hid::SimulatedBackend::PathOf(port), hid::Access::ReadWrite, error);
        }
        const size_t length = data[at++] % 80;
        const size_t take = std::min(length, size - at);
        uint8_t report[sim::kReportSize] = {};
        std::memcpy(report, data + at, std::min(take, sizeof report));
        at += take;
        if (!handle) {
            clock.Advance(5);  // the product is away: let it come back
            continue;
        }
        const hid::IoResult written = handle->Write(report, sizeof report, 500);
        if (written == hid::IoResult::NotConnected) {
            handle.reset();
            continue;
        }
        for (;;) {
            uint8_t reply[sim::kReportSize] = {};
            size_t got = 0;
            const hid::IoResult read = handle->Read(reply, sizeof reply, got, 0);
            if (read != hid::IoResult::Done) {
                if (read == hid::IoResult::NotConnected) {
                    handle.reset();
                }
                break;
            }
            if (got > sizeof reply) {
                std::abort();
            }
        }
    }
    return 0;
}
