// The hot-plug soak: seeded random plugging, unplugging and repeated arrivals of two products and
// two mice on the simulated bus, delivered in batches of random size and interleaved with
// exchanges, all on the virtual clock. After every batch the count must equal the products on the
// bus, and with exactly one there an exchange must reach it. Over the run no file descriptor and
// no memory may be gained. Q5_SOAK_SEED and Q5_SOAK_STEPS choose another seed and a longer run
// (scripts/hotplug-soak.sh).
#include <dirent.h>
#include <malloc.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Morvel/Protocol/MorvelApi.h"
#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Platform/Os/Clock.h"
#include "Simulator/DeviceProtocol.h"
#include "Simulator/SimulatedProduct.h"

namespace {

int OpenFileDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

uint64_t FromEnvironment(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

struct SoakFigures {
    uint64_t steps = 0;
    uint64_t batches = 0;
    uint64_t checkedExchanges = 0;
    std::string failure;  // empty when every check held
};

class Soak {
  public:
    static constexpr int kDevices = 4;  // ports 1 and 2: products; 3 and 4: mice

    explicit Soak(uint64_t seed) : m_seed(seed), m_random(seed) {
        for (int i = 0; i < 2; ++i) {
            m_products[i] = std::make_shared<sim::SimulatedProduct>();
            m_bus.Attach(m_products[i], i + 1);
        }
        for (int port = 3; port <= kDevices; ++port) {
            m_bus.Attach(std::make_shared<hid::ForeignDevice>(), port);
        }
        m_bus.Replug(1);
    }

    SoakFigures Run(uint64_t steps) {
        SoakFigures figures;
        MorvelApi api;
        api.USBCountDevices();
        // Capacities (logs, queues, the event deque) settle in the first steps; growth is
        // measured from there.
        const uint64_t settled = std::min<uint64_t>(steps / 10, 500);
        int fds = 0;
        size_t heap = 0;
        for (uint64_t step = 1; step <= steps && figures.failure.empty(); ++step) {
            figures.steps = step;
            const uint32_t roll = Roll(100);
            if (roll < 45) {
                const int port = 1 + static_cast<int>(Roll(kDevices));
                if (m_bus.IsPlugged(port)) {
                    m_bus.Unplug(port);
                } else {
                    m_bus.Replug(port);
                }
            } else if (roll < 55) {
                // What "udevadm trigger" or a late arrival delivers: an arrival for a device that
                // is there already.
                const int port = 1 + static_cast<int>(Roll(kDevices));
                if (m_bus.IsPlugged(port)) {
                    m_bus.InjectChange(
                        {hid::ChangeKind::Arrival, true, hid::SimulatedBackend::PathOf(port)});
                }
            } else if (roll < 70) {
                // As the main window does: nothing is sent while the count says more than one.
                // (The first exchange's connect counts only up to the product it chooses.)
                uint32_t protocol = 0;
                if (api.USBCountDevices() <= 1) {
                    api.QueryProtocol(1, protocol);
                }
            } else {
                ++figures.batches;
                m_bus.Pump();
                figures.failure = Check(api, figures);
            }
            if (step == settled) {
                fds = OpenFileDescriptors();
                heap = HeapInUse();
            }
        }
        if (figures.failure.empty() && steps > settled) {
            if (OpenFileDescriptors() != fds) {
                figures.failure =
                    Failure(figures.steps, "file descriptors went from " + std::to_string(fds) +
                                               " to " + std::to_string(OpenFileDescriptors()));
            } else if (HeapInUse() > heap + kHeapSlack) {
                figures.failure =
                    Failure(figures.steps, "heap in use grew from " + std::to_string(heap) +
                                               " to " + std::to_string(HeapInUse()) + " bytes");
            }
        }
        return figures;
    }

  private:
    // Allocator rounding and a few late capacity doublings; a leak of one handle or one string
    // per event grows past it within a few hundred steps.
    static constexpr size_t kHeapSlack = 16 * 1024;

    uint32_t Roll(uint32_t below) { return static_cast<uint32_t>(m_random() % below); }

    std::string Failure(uint64_t step, const std::string& what) const {
        std::ostringstream text;
        text << "seed " << m_seed << " step " << step << ": " << what;
        return text.str();
    }

    std::string Check(MorvelApi& api, SoakFigures& figures) {
        int present = 0;
        sim::SimulatedProduct* only = nullptr;
        for (const auto& product : m_products) {
            if (m_bus.IsPlugged(product->Port())) {
                ++present;
                only = product.get();
            }
        }
        const int count = api.USBCountDevices();
        if (count != present) {
            return Failure(figures.steps, "count " + std::to_string(count) + " with " +
                                              std::to_string(present) + " products on the bus");
        }
        if (present == 1) {
            const int before = only->Count(sim::kQueryProtocol);
            uint32_t protocol = 0;
            if (api.QueryProtocol(1, protocol) != S_OK ||
                only->Count(sim::kQueryProtocol) != before + 1) {
                return Failure(figures.steps, "an exchange did not reach the one product on port " +
                                                  std::to_string(only->Port()));
            }
            ++figures.checkedExchanges;
        }
        for (const auto& product : m_products) {
            product->ClearLog();
        }
        return {};
    }

    uint64_t m_seed;
    std::mt19937_64 m_random;
    os::VirtualClock m_clock;
    os::ScopedClock m_useClock{m_clock};
    hid::SimulatedBackend m_bus;
    hid::ScopedBackend m_useBus{m_bus};
    std::array<std::shared_ptr<sim::SimulatedProduct>, 2> m_products;
};

TEST(HotPlugSoak, CountAndConnectionHoldAfterEveryBatch) {
    const uint64_t steps = FromEnvironment("Q5_SOAK_STEPS", 3000);
    std::vector<uint64_t> seeds = {1, 2, 3};
    if (std::getenv("Q5_SOAK_SEED") != nullptr) {
        seeds = {FromEnvironment("Q5_SOAK_SEED", 1)};
    }
    for (const uint64_t seed : seeds) {
        const auto start = std::chrono::steady_clock::now();
        const SoakFigures figures = Soak(seed).Run(steps);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        std::printf("soak: seed %" PRIu64 ", %" PRIu64 " steps, %" PRIu64 " batches, %" PRIu64
                    " checked exchanges, %lld ms\n",
                    seed, figures.steps, figures.batches, figures.checkedExchanges,
                    static_cast<long long>(ms));
        EXPECT_EQ(figures.failure, "");
        EXPECT_GT(figures.checkedExchanges, 0u);
    }
}

}  // namespace
