/*
 * Exercises the simulated HID bus that tests use in place of hardware: virtual devices are plugged
 * into numbered ports, handles opened on their paths exchange reports through queues of their own,
 * and plug changes wait until Pump hands them to listeners. Time-outs and scheduled timers run on
 * the installed virtual clock, so waits advance that clock instead of sleeping. Fault hooks make
 * chosen enumerations and opens fail a set number of times. The last part checks how paths map to
 * port strings and how a unit is described by port and serial.
 */
#include "Platform/Hid/Simulated/SimulatedBackend.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Os/Clock.h"

namespace {

using hid::Access;
using hid::ChangeKind;
using hid::DeviceChange;
using hid::IoResult;

// Echoes every output report back as an input report with id 1; can be told to time writes out.
class EchoDevice final : public hid::VirtualDevice {
  public:
    hid::Attributes GetAttributes() const override { return {0x1234, 0x5678}; }
    hid::Capabilities GetCapabilities() const override { return {64, 64}; }
    void OnAttached(hid::SimulatedBackend& bus, int port) override {
        m_bus = &bus;
        m_port = port;
    }
    void OnDetached() override { m_bus = nullptr; }
    // The first byte is the report id, so setting it to 1 turns output report 2 into input report
    // 1 with the same payload; a timed-out write queues nothing.
    IoResult OnOutputReport(const uint8_t* data, size_t length) override {
        ++writes;
        if (timeOutWrites) {
            return IoResult::TimedOut;
        }
        std::vector<uint8_t> reply(data, data + length);
        reply[0] = 1;
        m_bus->QueueInput(m_port, reply.data(), reply.size());
        return IoResult::Done;
    }
    // Queues a 64-byte input report with id 1 and the value in its second byte, the byte the
    // fixture's Read returns.
    void Send(uint8_t value) {
        uint8_t report[64] = {1, value};
        m_bus->QueueInput(m_port, report, sizeof report);
    }

    bool timeOutWrites = false;
    int writes = 0;

  private:
    hid::SimulatedBackend* m_bus = nullptr;
    int m_port = 0;
};

class SimulatedBackendTest : public ::testing::Test {
  protected:
    // The clock is declared before m_scoped and the bus, so the bus is built and destroyed while
    // the virtual clock is installed; the listener records every change Pump delivers.
    SimulatedBackendTest() : m_scoped(clock) {
        registration =
            bus.RegisterNotification([this](const DeviceChange& c) { changes.push_back(c); });
    }

    std::unique_ptr<hid::Handle> OpenRw(int port) {
        int error = 0;
        return bus.Open(hid::SimulatedBackend::PathOf(port), Access::ReadWrite, error);
    }

    // A zero timeout makes poll report at once whether changes are pending.
    bool EventFdReadable() const {
        pollfd pfd{bus.EventFd(), POLLIN, 0};
        return poll(&pfd, 1, 0) == 1;
    }

    // Sends output report 2 with the value in its second byte and a 500-tick time-out.
    static IoResult Write(hid::Handle& h, uint8_t value) {
        uint8_t report[64] = {2, value};
        return h.Write(report, sizeof report, 500);
    }

    // The value byte of the next input report, or -1.
    static int Read(hid::Handle& h, IoResult* result = nullptr) {
        uint8_t report[64] = {};
        size_t got = 0;
        const IoResult r = h.Read(report, sizeof report, got, 1000);
        if (result != nullptr) {
            *result = r;
        }
        // A short or failed read gives -1, so callers that need the outcome pass result.
        return r == IoResult::Done && got >= 2 ? report[1] : -1;
    }

    os::VirtualClock clock;
    os::ScopedClock m_scoped;
    hid::SimulatedBackend bus;
    std::vector<DeviceChange> changes;
    int registration = 0;
};

TEST_F(SimulatedBackendTest, PlugUnplugReplugDeliverEventsWithStablePaths) {
    const auto echo = std::make_shared<EchoDevice>();
    // Asking for port 2 gets port 2; the path depends only on the port number, so a replug keeps
    // it.
    const int port = bus.Plug(echo, 2);
    ASSERT_EQ(port, 2);
    const std::string path = "usb-sim0000:00:14.0-2/input0";
    EXPECT_EQ(hid::SimulatedBackend::PathOf(port), path);

    EXPECT_TRUE(changes.empty()) << "listeners are called only from Pump";
    EXPECT_TRUE(EventFdReadable());
    bus.Pump();
    EXPECT_FALSE(EventFdReadable());
    bus.Unplug(port);
    // The removal and the arrival are both queued and come out in order at the next Pump, three
    // changes in all.
    bus.Replug(port);
    bus.Pump();

    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].kind, ChangeKind::Arrival);
    EXPECT_EQ(changes[1].kind, ChangeKind::Removal);
    EXPECT_EQ(changes[2].kind, ChangeKind::Arrival);
    for (const DeviceChange& c : changes) {
        EXPECT_TRUE(c.isInterface);
        EXPECT_EQ(c.path, path);
    }
    // Plugging into a taken port gives no positive port number.
    EXPECT_FALSE(bus.Plug(std::make_shared<EchoDevice>(), 2) > 0) << "port 2 is taken";
}

TEST_F(SimulatedBackendTest, EnumerateListsPluggedPortsInOrderAndFailsOnDemand) {
    bus.Plug(std::make_shared<EchoDevice>(), 3);
    bus.Plug(std::make_shared<EchoDevice>(), 1);
    bus.Plug(std::make_shared<EchoDevice>(), 2);
    bus.Unplug(2);

    // The stale entry shows Enumerate replaces the list; ports come sorted, and the unplugged port
    // 2 is left out.
    std::vector<std::string> paths{"stale"};
    ASSERT_TRUE(bus.Enumerate(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{hid::SimulatedBackend::PathOf(1),
                                               hid::SimulatedBackend::PathOf(3)}));

    // The fault lasts one call, so the next enumeration succeeds again.
    bus.FailEnumerate(1);
    EXPECT_FALSE(bus.Enumerate(paths));
    EXPECT_TRUE(bus.Enumerate(paths));
}

TEST_F(SimulatedBackendTest, OpenFailsForMissingPathsAndOnDemand) {
    const int port = bus.Plug(std::make_shared<EchoDevice>());
    const std::string path = hid::SimulatedBackend::PathOf(port);
    int error = 0;
    EXPECT_EQ(bus.Open("usb-sim0000:00:14.0-9/input0", Access::Probe, error), nullptr);
    EXPECT_EQ(error, ENOENT);

    // The fault covers probe opens only, with EACCES, for a single open.
    bus.FailOpen(port, {.probe = true, .readWrite = false, .error = EACCES, .count = 1});
    EXPECT_NE(bus.Open(path, Access::ReadWrite, error), nullptr) << "only probes fail";
    EXPECT_EQ(bus.Open(path, Access::Probe, error), nullptr);
    EXPECT_EQ(error, EACCES);
    auto probe = bus.Open(path, Access::Probe, error);
    ASSERT_NE(probe, nullptr) << "the fault was for one open";

    hid::Attributes attributes;
    hid::Capabilities caps;
    ASSERT_TRUE(probe->GetAttributes(attributes));
    ASSERT_TRUE(probe->GetCapabilities(caps));
    EXPECT_EQ(attributes.vendorId, 0x1234);
    EXPECT_EQ(caps.outputReportByteLength, 64);
    // A probe handle still answers attribute and capability queries, but sending a report through
    // it fails.
    uint8_t report[64] = {2};
    EXPECT_EQ(probe->Write(report, sizeof report, 500), IoResult::OtherError)
        << "a probe handle carries no reports";
}

TEST_F(SimulatedBackendTest, HandleStaysBoundToItsPlugging) {
    const auto echo = std::make_shared<EchoDevice>();
    const int port = bus.Plug(echo);
    auto old = OpenRw(port);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(Write(*old, 7), IoResult::Done);
    EXPECT_EQ(Read(*old), 7);

    // After the unplug the handle gives NotConnected and the path can no longer be opened.
    bus.Unplug(port);
    EXPECT_EQ(Write(*old, 8), IoResult::NotConnected);
    IoResult result;
    EXPECT_EQ(Read(*old, &result), -1);
    EXPECT_EQ(result, IoResult::NotConnected);
    EXPECT_EQ(OpenRw(port), nullptr);

    // A replug is a new plugging: the old handle stays dead and even its attribute query fails,
    // while a fresh open works.
    bus.Replug(port);
    EXPECT_EQ(Write(*old, 9), IoResult::NotConnected) << "the old plugging's handle stays dead";
    hid::Attributes attributes;
    EXPECT_FALSE(old->GetAttributes(attributes));
    auto fresh = OpenRw(port);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Write(*fresh, 10), IoResult::Done);
    EXPECT_EQ(Read(*fresh), 10);
}

TEST_F(SimulatedBackendTest, ReportsQueuedBeforeAnUnplugAreStillRead) {
    const auto echo = std::make_shared<EchoDevice>();
    const int port = bus.Plug(echo);
    auto h = OpenRw(port);
    echo->Send(42);
    // The report queued before the unplug is still read; only once the queue is empty does the
    // handle give NotConnected rather than a time-out.
    bus.Unplug(port);
    EXPECT_EQ(Read(*h), 42);
    IoResult result;
    Read(*h, &result);
    EXPECT_EQ(result, IoResult::NotConnected);
}

// As the kernel test shows hidraw doing: a full queue keeps its oldest 63 reports.
TEST_F(SimulatedBackendTest, QueueKeepsTheOldest63AndFlushEmptiesIt) {
    const auto echo = std::make_shared<EchoDevice>();
    const int port = bus.Plug(echo);
    auto h = OpenRw(port);
    auto other = OpenRw(port);
    // Seventy reports are sent but each handle keeps only 0 to 62; 63 to 69 are dropped, so the
    // 64th read times out.
    for (int i = 0; i < 70; ++i) {
        echo->Send(static_cast<uint8_t>(i));
    }
    for (int i = 0; i < 63; ++i) {
        ASSERT_EQ(Read(*h), i);
    }
    IoResult result;
    EXPECT_EQ(Read(*h, &result), -1);
    EXPECT_EQ(result, IoResult::TimedOut);
    EXPECT_EQ(Read(*other), 0) << "each handle has a queue of its own";
    // The second handle has read one report, so FlushQueue drops its other 62 and the next read
    // times out.
    ASSERT_TRUE(other->FlushQueue());
    EXPECT_EQ(Read(*other, &result), -1);
    EXPECT_EQ(result, IoResult::TimedOut);
}

TEST_F(SimulatedBackendTest, TimeOutsWaitOnTheVirtualClock) {
    const auto echo = std::make_shared<EchoDevice>();
    auto h = OpenRw(bus.Plug(echo));
    const uint64_t start = clock.Now();
    IoResult result;
    // An empty queue makes the read wait its full 1000 ticks on the virtual clock; the timed-out
    // write then adds its 500, 1500 in all.
    Read(*h, &result);
    EXPECT_EQ(result, IoResult::TimedOut);
    EXPECT_EQ(clock.Now() - start, 1000u);

    echo->timeOutWrites = true;
    EXPECT_EQ(Write(*h, 1), IoResult::TimedOut);
    EXPECT_EQ(clock.Now() - start, 1500u);
    EXPECT_EQ(Read(*h, &result), -1) << "a timed-out write leaves nothing to read";
}

TEST_F(SimulatedBackendTest, ReadCutsAReportToTheCallersCapacity) {
    const auto echo = std::make_shared<EchoDevice>();
    auto h = OpenRw(bus.Plug(echo));
    echo->Send(5);
    uint8_t small[2] = {};
    size_t got = 0;
    // The report is already queued, so a zero time-out still succeeds; only the 2 bytes that fit
    // are copied.
    ASSERT_EQ(h->Read(small, sizeof small, got, 0), IoResult::Done);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(small[1], 5);
    uint8_t big[65] = {2};
    // 65 bytes is one more than the output report length of 64, so the write is refused.
    EXPECT_EQ(h->Write(big, sizeof big, 500), IoResult::OtherError);
}

TEST_F(SimulatedBackendTest, TimersRunAtTheirTimeOnAnyBusCall) {
    const int port = bus.Plug(std::make_shared<EchoDevice>());
    bus.Pump();
    changes.clear();
    bus.Unplug(port);
    // The replug is due 300 ticks from now: at 299 a Pump runs nothing, and after one more tick
    // Enumerate runs it before listing ports.
    bus.Schedule(300, [&] { bus.Replug(port); });
    clock.Advance(299);
    bus.Pump();
    EXPECT_FALSE(bus.IsPlugged(port));
    clock.Advance(1);
    std::vector<std::string> paths;
    ASSERT_TRUE(bus.Enumerate(paths));
    EXPECT_EQ(paths.size(), 1u) << "Enumerate ran the due timer first";
    bus.Pump();
    // changes was cleared after the first Pump, so these are the removal and then the arrival.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].kind, ChangeKind::Arrival);
}

TEST_F(SimulatedBackendTest, InstallingAnotherClockDoesNotFireTimersEarly) {
    bool fired = false;
    bus.Schedule(100, [&] { fired = true; });
    {
        os::VirtualClock later(5'000'000'000);  // its tick count wraps far from the first clock's
        os::ScopedClock scoped(later);
        // A clock starting at a much larger count does not make the timer look overdue; it fires
        // after 100 ticks have passed on that clock.
        bus.RunDueTimers();
        EXPECT_FALSE(fired);
        later.Advance(100);
        bus.RunDueTimers();
        EXPECT_TRUE(fired);
    }
}

TEST_F(SimulatedBackendTest, InjectedBroadcastsAndUnregisteredListeners) {
    // The injected change waits in the queue, so a listener registered before the Pump still hears
    // it.
    bus.InjectChange({ChangeKind::Arrival, false, ""});
    int otherCalls = 0;
    const int other = bus.RegisterNotification([&](const DeviceChange&) { ++otherCalls; });
    bus.Pump();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].isInterface);
    EXPECT_EQ(otherCalls, 1);

    EXPECT_TRUE(bus.UnregisterNotification(other));
    EXPECT_FALSE(bus.UnregisterNotification(other));
    // With the second listener gone, only the fixture's listener hears this change.
    bus.InjectChange({ChangeKind::Removal, false, ""});
    bus.Pump();
    EXPECT_EQ(otherCalls, 1);
    EXPECT_EQ(changes.size(), 2u);
}

TEST(SimulatedBackendLifetime, HandleOutlivingTheBusFailsCleanly) {
    os::VirtualClock clock;
    os::ScopedClock scoped(clock);
    std::unique_ptr<hid::Handle> h;
    {
        hid::SimulatedBackend bus;
        const int port = bus.Plug(std::make_shared<EchoDevice>());
        int error = 0;
        h = bus.Open(hid::SimulatedBackend::PathOf(port), Access::ReadWrite, error);
        ASSERT_NE(h, nullptr);
    }
    uint8_t report[64] = {2};
    size_t got = 0;
    // The bus no longer exists, so the handle gives NotConnected for both calls.
    EXPECT_EQ(h->Write(report, sizeof report, 500), IoResult::NotConnected);
    EXPECT_EQ(h->Read(report, sizeof report, got, 1000), IoResult::NotConnected);
}

}  // namespace

namespace {

struct PortCase {
    const char* name;
    const char* path;
    const char* port;
};

// As usb-0000:00:14.0-2.3/input0 gives 2.3, the port is the text after the dash that precedes it,
// up to any /input part; paths that are not usb or have empty port text come back whole.
const PortCase kPortCases[] = {
    {"HubPort", "usb-0000:00:14.0-2.3/input0", "2.3"},
    {"RootPort", "usb-0000:00:14.0-2/input1", "2"},
    {"Simulated", "usb-sim0000:00:14.0-4/input0", "4"},
    {"NoInterfacePart", "usb-0000:00:14.0-1.4", "1.4"},
    {"NotUsbIsKeptWhole", "/sys/devices/virtual/misc/uhid/0003:2B94:5105",
     "/sys/devices/virtual/misc/uhid/0003:2B94:5105"},
    {"UsbWithoutPortIsKeptWhole", "usb-/input0", "usb-/input0"},
    {"EmptyPortIsKeptWhole", "usb-0000:00:14.0-/input0", "usb-0000:00:14.0-/input0"},
};

class PortFromPath : public testing::TestWithParam<PortCase> {};

TEST_P(PortFromPath, IsThePortPathOfThePhysicalPath) {
    EXPECT_EQ(hid::PortFromPath(GetParam().path), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortFromPath, testing::ValuesIn(kPortCases),
                         [](const testing::TestParamInfo<PortCase>& info) {
                             return std::string(info.param.name);
                         });

// Reports a fixed serial and accepts every write; it never queues input, so it keeps no bus or
// port.
class SerialDevice final : public hid::VirtualDevice {
  public:
    hid::Attributes GetAttributes() const override { return {0x2B94, 0x5105}; }
    hid::Capabilities GetCapabilities() const override { return {64, 64}; }
    std::string SerialNumber() const override { return "A17"; }
    hid::IoResult OnOutputReport(const uint8_t*, size_t) override { return hid::IoResult::Done; }
};

// A unit is where it is plugged in: the same port after a replug, another port elsewhere.
TEST(SimulatedUnits, AreTheirPortAndSerialAcrossReplugs) {
    hid::SimulatedBackend bus;
    auto device = std::make_shared<SerialDevice>();
    ASSERT_EQ(bus.Plug(device, 2), 2);
    const std::string atTwo = hid::SimulatedBackend::PathOf(2);
    EXPECT_EQ(bus.DescribeUnit(atTwo).port, "2");
    EXPECT_EQ(bus.DescribeUnit(atTwo).serial, "A17");
    bus.Unplug(2);
    bus.Replug(2);
    EXPECT_EQ(bus.DescribeUnit(atTwo).port, "2");
    // Remove frees the device so the same object can be plugged at port 5, after which the port 2
    // path describes nothing.
    bus.Remove(2);
    ASSERT_EQ(bus.Plug(device, 5), 5);
    EXPECT_EQ(bus.DescribeUnit(hid::SimulatedBackend::PathOf(5)).port, "5");
    EXPECT_EQ(bus.DescribeUnit(atTwo).serial, "") << "nothing is at port 2 any more";
}

}  // namespace
