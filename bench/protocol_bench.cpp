// CPU time of one device command through our whole stack: MorvelApi -> USBAPI -> CUSBDevice ->
// the simulated bus -> the simulated product, with no latency and a virtual clock, so the figure
// is our code's own cost per exchange.
#include <benchmark/benchmark.h>

#include <memory>

#include "Morvel/Protocol/MorvelApi.h"
#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Platform/Os/Clock.h"
#include "Simulator/SimulatedProduct.h"

namespace {

struct Stack {
    Stack() : useClock(clock), useBackend(bus) {
        product = std::make_shared<sim::SimulatedProduct>();
        product->SetLatency(0);
        bus.Plug(product);
        uint32_t protocol = 0;
        api.QueryProtocol(1, protocol);  // connects
    }
    os::VirtualClock clock;
    os::ScopedClock useClock;
    hid::SimulatedBackend bus;
    hid::ScopedBackend useBackend;
    std::shared_ptr<sim::SimulatedProduct> product;
    MorvelApi api;
};

void BM_QueryStatus(benchmark::State& state) {
    Stack stack;
    uint32_t status = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(stack.api.QueryStatus(1, status));
        stack.product->ClearLog();
    }
}
BENCHMARK(BM_QueryStatus);

void BM_NVMemRead44(benchmark::State& state) {
    Stack stack;
    uint32_t words[11];
    for (auto _ : state) {
        benchmark::DoNotOptimize(stack.api.NVMemRead(1, 0, 0, words, 44));
        stack.product->ClearLog();
    }
}
BENCHMARK(BM_NVMemRead44);

}  // namespace

BENCHMARK_MAIN();
