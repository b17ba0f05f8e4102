// The Linux backend against the kernel's own HID stack: a HID device made through /dev/uhid,
// bound by hid-generic, seen through hidraw and libudev. Needs root and the uhid module; the
// script scripts/kernel-test.sh runs it in a throw-away virtual machine. Lines starting with
// "FACT:" report what the kernel did; docs/linux-hid.md lists them.
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Morvel/Protocol/USBAPI.h"
#include "Platform/Hid/Linux/LinuxHid.h"
#include "Platform/Os/Trace.h"
#include "Simulator/UhidBridge.h"

namespace hid::linux {
namespace {

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// The product's layout, as the bridge declares it: input report 1 and output report 2 with 63
// data bytes each.
const Bytes& kProductDescriptor = sim::ProductReportDescriptor();

// A device without report ids: 8 bytes in, 8 bytes out.
const Bytes kNoIdDescriptor = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0x95, 0x08, 0x09, 0x01, 0x91, 0x02, 0xC0,
};

// Handed to UHID_CREATE2 as phys; the tests expect the backend to report exactly this string as
// the device's path.
constexpr const char* kProductPhys = "usb-q5kernel-1/input0";

// One HID device made through /dev/uhid. It answers every output report with report id 2 by an
// input report with id 1 that carries the same frame back (the frame's command code in the reply
// code place, so a command gets its own code as reply).
class UhidDevice {
  public:
    UhidDevice() = default;
    // Destroying here means a failed assertion that leaves a test early still removes the kernel
    // device and joins the serving thread.
    ~UhidDevice() { Destroy(); }
    // Copies are deleted because the object owns a descriptor and a thread whose lambda captures
    // this.
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // The Serve thread is started only after the kernel accepts UHID_CREATE2, so a failed create
    // leaves no thread; if the open succeeded but the write failed, m_fd stays open and Destroy
    // closes it.
    bool Create(const std::string& phys, const Bytes& descriptor,
                uint16_t vendor = Q5_USB_VENDOR_ID, uint16_t product = Q5_USB_PRODUCT_ID) {
        m_fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (m_fd < 0) {
            return false;
        }
        // Zeroing the event leaves every field not set below, and the tail of name and phys, at
        // zero.
        uhid_event event{};
        event.type = UHID_CREATE2;
        std::snprintf(reinterpret_cast<char*>(event.u.create2.name), sizeof event.u.create2.name,
                      "Q5 kernel test");
        std::snprintf(reinterpret_cast<char*>(event.u.create2.phys), sizeof event.u.create2.phys,
                      "%s", phys.c_str());
        // rd_size tells the kernel how many bytes of rd_data form the report descriptor.
        event.u.create2.rd_size = static_cast<uint16_t>(descriptor.size());
        event.u.create2.bus = BUS_USB;
        event.u.create2.vendor = vendor;
        event.u.create2.product = product;
        std::memcpy(event.u.create2.rd_data, descriptor.data(), descriptor.size());
        if (!Send(event)) {
            return false;
        }
        // m_running is set before the thread starts so Serve's loop does not end at once.
        m_running = true;
        m_thread = std::thread([this] { Serve(); });
        return true;
    }

    // UHID_DESTROY goes first, which is what handles see as an unplug; then the loop is stopped
    // and joined, and only then is m_fd closed so Serve never reads a closed descriptor. A second
    // call returns at once because m_fd is -1.
    void Destroy() {
        if (m_fd < 0) {
            return;
        }
        uhid_event event{};
        event.type = UHID_DESTROY;
        Send(event);
        m_running = false;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        close(m_fd);
        m_fd = -1;
    }

    // Injects one input report as if the device sent it; both the test thread and Serve call this,
    // and Send's mutex keeps their writes apart.
    bool SendInput(const Bytes& report) {
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = static_cast<uint16_t>(report.size());
        std::memcpy(event.u.input2.data, report.data(), report.size());
        return Send(event);
    }

    // Returns a copy taken under m_mutex because Serve appends from its own thread.
    std::vector<Bytes> Outputs() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outputs;
    }

  private:
    // Each uhid event is written as one whole struct, and the call succeeds only if every byte of
    // it was taken.
    bool Send(const uhid_event& event) {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        return write(m_fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
    }

    // The 50 ms poll time-out makes the loop recheck m_running at least that often, which bounds
    // how long Destroy's join waits.
    void Serve() {
        while (m_running) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) {
                continue;
            }
            uhid_event event{};
            if (read(m_fd, &event, sizeof event) <= 0) {
                continue;
            }
            // Every output report is recorded; those whose first byte is the output report id are
            // copied, given id 1 and sent back as input, so CommandReport(0x10) returns with
            // reply[0] 1 and reply[5] 0x10.
            if (event.type == UHID_OUTPUT) {
                const Bytes data(event.u.output.data, event.u.output.data + event.u.output.size);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_outputs.push_back(data);
                }
                if (!data.empty() && data[0] == USB_OUTPUT_REPORT_ID) {
                    Bytes reply = data;
                    reply[0] = 1;
                    SendInput(reply);
                }
            } else if (event.type == UHID_GET_REPORT) {
                // Each GET_REPORT request is answered with EIO so it does not stay pending in the
                // kernel.
                uhid_event answer{};
                answer.type = UHID_GET_REPORT_REPLY;
                answer.u.get_report_reply.id = event.u.get_report.id;
                answer.u.get_report_reply.err = EIO;
                Send(answer);
            }
        }
    }

    int m_fd = -1;
    // Atomic because Destroy writes it on the test thread while Serve reads it.
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    // m_mutex guards m_outputs only; m_writeMutex serialises writes to m_fd.
    std::mutex m_mutex;
    std::mutex m_writeMutex;
    std::vector<Bytes> m_outputs;
};

class KernelTest : public testing::Test {
  protected:
    // Skips instead of failing when /dev/uhid is not usable; otherwise prints the monitor source
    // chosen, requires a specific one when the environment variable names it, and registers a
    // callback that queues each change for NextChange.
    void SetUp() override {
        if (access("/dev/uhid", R_OK | W_OK) != 0) {
            GTEST_SKIP() << "no /dev/uhid (load uhid, run as root)";
        }
        ASSERT_TRUE(m_backend.IsValid());
        ASSERT_GE(m_backend.EventFd(), 0);
        std::printf("FACT: monitor source %s\n", m_backend.MonitorSourceName().c_str());
        if (const char* expected = std::getenv("Q5_EXPECT_MONITOR")) {
            ASSERT_EQ(m_backend.MonitorSourceName(), expected);
        }
        m_registration = m_backend.RegisterNotification(
            [this](const DeviceChange& change) { m_changes.push_back(change); });
        ASSERT_GT(m_registration, 0);
    }

    // The next arrival or removal, pumped from the monitor; fails the test after 10 s.
    DeviceChange NextChange() {
        // Polls the event descriptor in 100 ms steps and pumps after each poll whether or not data
        // came, so callbacks run on this thread; on time-out a placeholder arrival with an empty
        // path lets the caller go on.
        const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
        while (m_changes.empty() && SteadyClock::now() < deadline) {
            pollfd pfd{m_backend.EventFd(), POLLIN, 0};
            poll(&pfd, 1, 100);
            m_backend.Pump();
        }
        if (m_changes.empty()) {
            ADD_FAILURE() << "no device change within 10 s";
            return DeviceChange{ChangeKind::Arrival, false, ""};
        }
        DeviceChange change = m_changes.front();
        m_changes.pop_front();
        return change;
    }

    // Returns the path even when the expectations fail, so later checks still report their own
    // mismatches.
    std::string ExpectArrival() {
        const DeviceChange change = NextChange();
        EXPECT_EQ(change.kind, ChangeKind::Arrival);
        EXPECT_TRUE(change.isInterface);
        return change.path;
    }

    // The open's errno goes into the failure message; callers must still assert the result is not
    // null.
    std::unique_ptr<Handle> OpenReadWrite(const std::string& path) {
        int error = 0;
        auto handle = m_backend.Open(path, Access::ReadWrite, error);
        EXPECT_NE(handle, nullptr) << "error " << error;
        return handle;
    }

    LinuxBackend m_backend{MonitorSource::Automatic};
    int m_registration = 0;
    std::deque<DeviceChange> m_changes;
};

// A full-size, zero-padded output report with a fixed header and the command byte at index 5; the
// echo in Serve returns the same code at index 5.
Bytes CommandReport(uint8_t command) {
    Bytes report(USB_REPORT_SIZE, 0);
    const uint8_t frame[] = {USB_OUTPUT_REPORT_ID, 0x2B, 0x94, 0xE1, 0x3E, command, 8, 0, 1};
    std::copy(std::begin(frame), std::end(frame), report.begin());
    return report;
}

// Opening under both access modes shows attributes and capabilities are readable either way; 64 is
// the 63 data bytes plus the id byte.
TEST_F(KernelTest, EnumerationFindsTheDeviceWithItsIdsAndReportLengths) {
    UhidDevice device;
    ASSERT_TRUE(device.Create(kProductPhys, kProductDescriptor));
    const std::string path = ExpectArrival();
    EXPECT_EQ(path, kProductPhys);

    std::vector<std::string> paths;
    ASSERT_TRUE(m_backend.Enumerate(paths));
    EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end());

    for (Access access : {Access::Probe, Access::ReadWrite}) {
        int error = 0;
        auto handle = m_backend.Open(path, access, error);
        ASSERT_NE(handle, nullptr) << error;
        Attributes attributes;
        ASSERT_TRUE(handle->GetAttributes(attributes));
        EXPECT_EQ(attributes.vendorId, Q5_USB_VENDOR_ID);
        EXPECT_EQ(attributes.productId, Q5_USB_PRODUCT_ID);
        Capabilities caps;
        ASSERT_TRUE(handle->GetCapabilities(caps));
        EXPECT_EQ(caps.inputReportByteLength, 64);
        EXPECT_EQ(caps.outputReportByteLength, 64);
    }
}

TEST_F(KernelTest, WriteAReportAndReadTheReply) {
    UhidDevice device;
    ASSERT_TRUE(device.Create(kProductPhys, kProductDescriptor));
    auto handle = OpenReadWrite(ExpectArrival());
    ASSERT_NE(handle, nullptr);

    const Bytes command = CommandReport(0x10);
    ASSERT_EQ(handle->Write(command.data(), command.size(), 500), IoResult::Done);
    uint8_t reply[64] = {};
    size_t bytesRead = 0;
    // The echo turns output id 2 into input id 1, so reply[0] is 1, reply[5] 0x10 and reply[6] the
    // 8 copied from the frame; the single recorded output equal to command shows the kernel passed
    // the report on unchanged.
    ASSERT_EQ(handle->Read(reply, sizeof reply, bytesRead, 1000), IoResult::Done);
    EXPECT_EQ(bytesRead, 64u);
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[5], 0x10);
    EXPECT_EQ(reply[6], 8);

    const auto outputs = device.Outputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], command);
}

TEST_F(KernelTest, FlushDropsQueuedReportsAndAnEmptyReadTimesOut) {
    UhidDevice device;
    ASSERT_TRUE(device.Create(kProductPhys, kProductDescriptor));
    auto handle = OpenReadWrite(ExpectArrival());
    ASSERT_NE(handle, nullptr);

    for (uint8_t i = 0; i < 5; ++i) {
        Bytes report(64, i);
        report[0] = 1;
        ASSERT_TRUE(device.SendInput(report));
    }
    // Five input reports are queued before the flush, so the timed read can only time out if all
    // five were dropped.
    ASSERT_TRUE(handle->FlushQueue());
    uint8_t buffer[64] = {};
    size_t bytesRead = 0;
    const auto start = SteadyClock::now();
    EXPECT_EQ(handle->Read(buffer, sizeof buffer, bytesRead, 200), IoResult::TimedOut);
    std::printf("FACT: an empty read with a 200 ms time-out returned after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           SteadyClock::now() - start)
                                           .count()));
    // The handle is still usable after the time-out.
    const Bytes command = CommandReport(0x11);
    // Write and read after the time-out prove it did not close or break the handle.
    ASSERT_EQ(handle->Write(command.data(), command.size(), 500), IoResult::Done);
    EXPECT_EQ(handle->Read(buffer, sizeof buffer, bytesRead, 1000), IoResult::Done);
    EXPECT_EQ(buffer[5], 0x11);
}

// hidraw keeps a ring of 64 slots per open node, one always free: 63 reports, the oldest kept.
TEST_F(KernelTest, QueueKeepsTheOldestSixtyThreeReports) {
    UhidDevice device;
    ASSERT_TRUE(device.Create(kProductPhys, kProductDescriptor));
    auto handle = OpenReadWrite(ExpectArrival());
    ASSERT_NE(handle, nullptr);
    // Byte 1 of each report carries its index; reading with a zero time-out until a read is not
    // Done counts what the node kept: 63 starting at index 0, so the newest were dropped.
    for (int i = 0; i < 70; ++i) {
        Bytes report(64, static_cast<uint8_t>(i));
        report[0] = 1;
        ASSERT_TRUE(device.SendInput(report));
    }
    int queued = 0;
    uint8_t buffer[64] = {};
    size_t bytesRead = 0;
    uint8_t first = 0xFF;
    while (handle->Read(buffer, sizeof buffer, bytesRead, 0) == IoResult::Done) {
        if (queued++ == 0) {
            first = buffer[1];
        }
    }
    std::printf("FACT: 70 reports sent to an unread node, %d queued, first kept #%d\n", queued,
                first);
    EXPECT_EQ(queued, 63);
    EXPECT_EQ(first, 0);
}

TEST_F(KernelTest, DestroyGivesNotConnectedAndARemovalAtTheArrivalPath) {
    UhidDevice device;
    ASSERT_TRUE(device.Create(kProductPhys, kProductDescriptor));
    const std::string path = ExpectArrival();
    auto handle = OpenReadWrite(path);
    ASSERT_NE(handle, nullptr);

    // After the destroy each operation on the old handle must fail: reads and writes with
    // NotConnected, flush and attribute queries with false.
    device.Destroy();
    uint8_t buffer[64] = {};
    size_t bytesRead = 0;
    EXPECT_EQ(handle->Read(buffer, sizeof buffer, bytesRead, 1000), IoResult::NotConnected);
    const Bytes command = CommandReport(0x12);
    EXPECT_EQ(handle->Write(command.data(), command.size(), 500), IoResult::NotConnected);
    EXPECT_FALSE(handle->FlushQueue());
    Attributes attributes;
    EXPECT_FALSE(handle->GetAttributes(attributes));

    const DeviceChange removal = NextChange();
    EXPECT_EQ(removal.kind, ChangeKind::Removal);
    EXPECT_EQ(removal.path, path);
    int error = 0;
    // Once the removal is seen, opening the path fails with ENOENT.
    EXPECT_EQ(m_backend.Open(path, Access::ReadWrite, error), nullptr);
    EXPECT_EQ(error, ENOENT);

    // Plugged back in: the same path, and the old handle stays dead while a new one works.
    UhidDevice again;
    ASSERT_TRUE(again.Create(kProductPhys, kProductDescriptor));
    EXPECT_EQ(ExpectArrival(), path);
    // The old handle stays NotConnected even with a new device at the same path; only a fresh open
    // reaches it.
    EXPECT_EQ(handle->Read(buffer, sizeof buffer, bytesRead, 0), IoResult::NotConnected);
    auto reopened = OpenReadWrite(path);
    ASSERT_NE(reopened, nullptr);
    ASSERT_EQ(reopened->Write(command.data(), command.size(), 500), IoResult::Done);
    EXPECT_EQ(reopened->Read(buffer, sizeof buffer, bytesRead, 1000), IoResult::Done);
}

TEST_F(KernelTest, UnplugWhileAReadIsPendingEndsTheRead) {
    UhidDevice device;
    ASSERT_TRUE(device.Create(kProductPhys, kProductDescriptor));
    auto handle = OpenReadWrite(ExpectArrival());
    ASSERT_NE(handle, nullptr);

    // The 300 ms unplug is far inside the 5000 ms time-out, so a result well before 5000 ms shows
    // the unplug ended the read; the printed time records the real delay.
    std::thread unplug([&device] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        device.Destroy();
    });
    uint8_t buffer[64] = {};
    size_t bytesRead = 0;
    const auto start = SteadyClock::now();
    const IoResult result = handle->Read(buffer, sizeof buffer, bytesRead, 5000);
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    // Joined before anything else so the thread, which holds device by reference, cannot outlive
    // it.
    unplug.join();
    std::printf(
        "FACT: a read pending at unplug (5000 ms time-out, unplug after 300 ms) ended "
        "with '%s' after %lld ms\n",
        ToString(result), elapsed);
    EXPECT_EQ(result, IoResult::NotConnected);
    EXPECT_EQ(NextChange().kind, ChangeKind::Removal);
}

TEST_F(KernelTest, ReportsQueuedBeforeUnplugAreReadFirst) {
    UhidDevice device;
    ASSERT_TRUE(device.Create(kProductPhys, kProductDescriptor));
    auto handle = OpenReadWrite(ExpectArrival());
    ASSERT_NE(handle, nullptr);
    Bytes report(64, 0x33);
    report[0] = 1;
    // One report is queued and the device destroyed before any read: the first read must still
    // deliver it and only the second report NotConnected.
    ASSERT_TRUE(device.SendInput(report));
    device.Destroy();
    uint8_t buffer[64] = {};
    size_t bytesRead = 0;
    const IoResult first = handle->Read(buffer, sizeof buffer, bytesRead, 1000);
    const IoResult second = handle->Read(buffer, sizeof buffer, bytesRead, 1000);
    std::printf("FACT: a report queued before unplug: first read '%s', second read '%s'\n",
                ToString(first), ToString(second));
    EXPECT_EQ(first, IoResult::Done);
    EXPECT_EQ(second, IoResult::NotConnected);
}

// Scans may run between an event and its pump (the USB layer enumerates whenever it connects):
// every arrival still gets its removal, with the same path, and a replug keeps the path.
TEST_F(KernelTest, EventsPumpedAfterScansStillPairUp) {
    std::vector<std::string> paths;
    // Scans until the node made last is there (uhid adds it from a worker), pumping nothing.
    const auto scanUntilPresent = [&] {
        // Up to 250 scans 20 ms apart, about 5 s; an ASSERT failing inside the lambda returns only
        // from the lambda, not from the test.
        paths.clear();
        for (int i = 0; i < 250 && paths.empty(); ++i) {
            ASSERT_TRUE(m_backend.Enumerate(paths));
            if (paths.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    };
    // Create, scan, destroy, create, scan with nothing pumped in between, so three events wait in
    // the monitor when NextChange first runs.
    UhidDevice first;
    ASSERT_TRUE(first.Create(kProductPhys, kProductDescriptor));
    scanUntilPresent();
    first.Destroy();
    UhidDevice second;
    ASSERT_TRUE(second.Create(kProductPhys, kProductDescriptor));
    scanUntilPresent();
    // Only the replugged device is present, at the bare phys path.
    EXPECT_EQ(paths, std::vector<std::string>{kProductPhys});

    const DeviceChange a = NextChange();
    const DeviceChange b = NextChange();
    const DeviceChange c = NextChange();
    EXPECT_EQ(a.kind, ChangeKind::Arrival);
    EXPECT_EQ(b.kind, ChangeKind::Removal);
    EXPECT_EQ(c.kind, ChangeKind::Arrival);
    EXPECT_EQ(a.path, kProductPhys);
    EXPECT_EQ(b.path, kProductPhys);
    EXPECT_EQ(c.path, kProductPhys);
}

// Two devices share one phys: the first gets the bare phys and the second a "#2" suffix; when the
// first leaves and a third arrives, the third takes the bare path and the second keeps its suffix.
TEST_F(KernelTest, SharedPhysGetsUniqueStablePaths) {
    UhidDevice first;
    UhidDevice second;
    ASSERT_TRUE(first.Create(kProductPhys, kProductDescriptor));
    const std::string firstPath = ExpectArrival();
    ASSERT_TRUE(second.Create(kProductPhys, kProductDescriptor));
    const std::string secondPath = ExpectArrival();
    EXPECT_EQ(firstPath, kProductPhys);
    EXPECT_EQ(secondPath, std::string(kProductPhys) + "#2");

    std::vector<std::string> paths;
    ASSERT_TRUE(m_backend.Enumerate(paths));
    EXPECT_EQ(std::count(paths.begin(), paths.end(), firstPath), 1);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), secondPath), 1);

    // The second keeps its path while the first leaves and comes back to the bare one.
    first.Destroy();
    const DeviceChange removal = NextChange();
    EXPECT_EQ(removal.kind, ChangeKind::Removal);
    EXPECT_EQ(removal.path, firstPath);
    UhidDevice third;
    ASSERT_TRUE(third.Create(kProductPhys, kProductDescriptor));
    EXPECT_EQ(ExpectArrival(), firstPath);
    ASSERT_TRUE(m_backend.Enumerate(paths));
    EXPECT_EQ(std::count(paths.begin(), paths.end(), secondPath), 1);

    // A fresh backend that finds both present gives the same two paths.
    LinuxBackend fresh;
    std::vector<std::string> freshPaths;
    ASSERT_TRUE(fresh.Enumerate(freshPaths));
    // Vector equality compares order too, so the fresh backend must list the same paths in the
    // same order.
    EXPECT_EQ(freshPaths, paths);
}

TEST_F(KernelTest, WithoutPhysThePathIsTheSysfsPathWithoutInstance) {
    UhidDevice device;
    // An empty phys string makes the backend fall back to the sysfs path, which must be the same
    // again after the device is destroyed and recreated.
    ASSERT_TRUE(device.Create("", kProductDescriptor));
    const std::string path = ExpectArrival();
    std::printf("FACT: path of a device without HID_PHYS: %s\n", path.c_str());
    EXPECT_EQ(path, "/sys/devices/virtual/misc/uhid/0003:2B94:5105");
    device.Destroy();
    EXPECT_EQ(NextChange().path, path);
    UhidDevice again;
    ASSERT_TRUE(again.Create("", kProductDescriptor));
    EXPECT_EQ(ExpectArrival(), path);
}

TEST_F(KernelTest, DeviceWithoutReportIdsCountsAndPrefixesTheIdByte) {
    UhidDevice device;
    ASSERT_TRUE(device.Create("usb-q5kernel-2/input0", kNoIdDescriptor, 0x1234, 0x8765));
    const std::string path = ExpectArrival();
    auto handle = OpenReadWrite(path);
    ASSERT_NE(handle, nullptr);
    Capabilities caps;
    ASSERT_TRUE(handle->GetCapabilities(caps));
    // Nine bytes each way: the descriptor's 8 data bytes plus the id byte the backend counts and
    // prefixes, which reads back as a leading 0.
    EXPECT_EQ(caps.inputReportByteLength, 9);
    EXPECT_EQ(caps.outputReportByteLength, 9);
    Attributes attributes;
    ASSERT_TRUE(handle->GetAttributes(attributes));
    EXPECT_EQ(attributes.productId, 0x8765);  // above 0x7FFF: signed in the kernel's record

    ASSERT_TRUE(device.SendInput({1, 2, 3, 4, 5, 6, 7, 8}));
    uint8_t buffer[64] = {};
    size_t bytesRead = 0;
    ASSERT_EQ(handle->Read(buffer, sizeof buffer, bytesRead, 1000), IoResult::Done);
    EXPECT_EQ(bytesRead, 9u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 1);
    EXPECT_EQ(buffer[8], 8);

    const Bytes report = {0, 9, 8, 7, 6, 5, 4, 3, 2};
    ASSERT_EQ(handle->Write(report.data(), report.size(), 500), IoResult::Done);
    // No reply comes back to wait on, so the sleep gives Serve time to record the output before it
    // is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto outputs = device.Outputs();
    ASSERT_EQ(outputs.size(), 1u);
    std::printf(
        "FACT: a 9-byte write (id byte 0) to a device without ids reaches uhid as %zu "
        "bytes starting %d\n",
        outputs[0].size(), outputs[0].empty() ? -1 : outputs[0][0]);
}

// As an ordinary user: the product counts as present and its probe works, but the read-write
// open fails with EACCES and its trace names the udev rule.
TEST_F(KernelTest, NodeTheUserCannotOpenIsPresentButRefusesReadWrite) {
    UhidDevice device;
    ASSERT_TRUE(device.Create(kProductPhys, kProductDescriptor));
    const std::string path = ExpectArrival();

    // The child gives up root and must still see the product and probe it while the read-write
    // open fails; each failed step exits with its own code from 10 to 14, and _exit skips the
    // destructors and exit handlers inherited from the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // setgid comes first because once the uid is not root the process can no longer change its
        // gid.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(10);
        }
        LinuxBackend backend(MonitorSource::Kernel);
        std::vector<std::string> paths;
        if (!backend.Enumerate(paths) ||
            std::find(paths.begin(), paths.end(), path) == paths.end()) {
            _exit(11);
        }
        int error = 0;
        auto probe = backend.Open(path, Access::Probe, error);
        Attributes attributes;
        Capabilities caps;
        if (probe == nullptr || !probe->GetAttributes(attributes) ||
            attributes.vendorId != Q5_USB_VENDOR_ID || !probe->GetCapabilities(caps) ||
            caps.outputReportByteLength != 64) {
            _exit(12);
        }
        os::TraceCapture trace;
        auto handle = backend.Open(path, Access::ReadWrite, error);
        std::printf("FACT: read-write open as uid 65534: error %d, trace: %s", error,
                    trace.Text().c_str());
        // Flushed by hand because _exit does not flush stdio, and the FACT line would be lost.
        std::fflush(stdout);
        if (handle != nullptr || error != EACCES) {
            _exit(13);
        }
        if (!trace.Contains(kUdevRuleName)) {
            _exit(14);
        }
        _exit(0);
    }
    int status = 0;
    // The parent only reads the child's exit status; 0 means every step passed.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The hidraw node's sysfs path, when exactly one node exists.
std::string OnlyHidrawSyspath() {
    // Returns an empty string when there are no hidraw nodes or more than one; "." and ".." do not
    // match the prefix.
    std::vector<std::string> names;
    if (DIR* dir = opendir("/sys/class/hidraw")) {
        while (dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "hidraw", 6) == 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names.size() == 1 ? "/sys/class/hidraw/" + names[0] : "";
}

// What udev would do with the node: the packaging's rule file, run by udevadm's dry run.
std::string UdevTest(const std::string& syspath) {
    // udevadm keeps what it found in /run/udev; the next device at the same node must not
    // inherit it.
    const std::string command =
        "rm -rf /run/udev/data; LD_LIBRARY_PATH=/q5/lib /q5/udevadm test "
        "--action=add " +
        syspath + " 2>&1";
    // 2>&1 collects udevadm's diagnostics with its output; an empty string comes back if popen
    // fails.
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            output += line;
        }
        pclose(pipe);
    }
    return output;
}

// For each vendor the device is made, its single hidraw node found and udev's dry run checked:
// only the product's vendor may get the uaccess tag.
TEST_F(KernelTest, UdevRuleTagsOnlyTheProductsNodeForUaccess) {
    if (access("/q5/udevadm", X_OK) != 0) {
        GTEST_SKIP() << "no udevadm in this machine";
    }
    for (const bool isProduct : {true, false}) {
        UhidDevice device;
        ASSERT_TRUE(device.Create(kProductPhys, kProductDescriptor,
                                  isProduct ? Q5_USB_VENDOR_ID : uint16_t{0x1234}));
        ExpectArrival();
        const std::string syspath = OnlyHidrawSyspath();
        ASSERT_FALSE(syspath.empty());
        const std::string output = UdevTest(syspath);
        const bool tagged = output.find("CURRENT_TAGS=:uaccess:") != std::string::npos;
        EXPECT_EQ(tagged, isProduct) << output;
        std::printf("FACT: udevadm test of a node with vendor %s: %s\n",
                    isProduct ? "2B94" : "1234", tagged ? "tagged uaccess" : "not tagged");
        device.Destroy();
        // Consuming the removal keeps the next iteration's ExpectArrival on its own arrival and
        // leaves one hidraw node for OnlyHidrawSyspath.
        NextChange();
    }
}

}  // namespace
}  // namespace hid::linux
