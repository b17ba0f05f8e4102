/*
 * Tests CUSBDevice against a fake HID backend and a virtual clock. They cover finding and counting
 * products by vendor and product id, report exchanges with the trace and handle state each
 * transport failure leaves, and hot-plug notifications, which arrive only when a test pumps the
 * backend. Each fixture installs the clock and the backend through scoped members for its own
 * lifetime and adds the product, which answers every report with 64 bytes of 0x42. Exchange and
 * OpensFor let a test tell a working connection from a reopened one. The batch cases drive the
 * backend with a small step language and pump once per batch.
 */
#include "Morvel/Usb/USBDevice.h"

#include <gtest/gtest.h>

#include <functional>

#include "CaseName.h"
#include "FakeHid.h"
#include "Platform/Os/Clock.h"
#include "Platform/Os/Trace.h"

namespace {

// Three interfaces that differ only in their port segment; ListUnits reports the two product paths
// as units "2" and "3".
constexpr const char* kProduct = "usb-0000:00:14.0-2/input0";
constexpr const char* kSecond = "usb-0000:00:14.0-3/input0";
constexpr const char* kMouse = "usb-0000:00:14.0-4/input0";
// The product's path with more after it, as hidraw10 is hidraw1's.
constexpr const char* kExtended = "usb-0000:00:14.0-2/input00";

// Members are declared clock, clock scope, backend, backend scope, so each scope binds to an
// object that is already built and is undone before that object is destroyed.
class USBDeviceTest : public ::testing::Test {
  protected:
    // The answer hook ignores what was written and replies with one 64-byte report of 0x42, the
    // byte Exchange looks for at index 1.
    USBDeviceTest() : m_useClock(m_clock), m_useBackend(m_backend) {
        m_product = &m_backend.Add(kProduct, Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID);
        m_product->answer = [](const fake::Report&) {
            return std::vector<fake::Report>{fake::Report(64, 0x42)};
        };
    }

    // Sends a 9-byte command (report id 2, command 0x2B, the rest zero) and reads up to 64 bytes.
    // It succeeds only when both calls succeed and byte 1 is 0x42, so a reply left unread keeps
    // the zeroed buffer and fails.
    bool Exchange(CUSBDevice& device) {
        uint8_t out[64] = {2, 0x2B};
        uint8_t in[64] = {};
        return device.USBSend(out, 9) && device.USBRead(in, sizeof in) && in[1] == 0x42;
    }

    // Counts entries in the backend's open log that equal `what`. Tests pass "rw:" plus a path, so
    // for example a connect followed by one reopen gives 2 for that path.
    size_t OpensFor(const std::string& what) const {
        size_t n = 0;
        for (const auto& o : m_backend.opens) {
            n += o == what;
        }
        return n;
    }

    os::VirtualClock m_clock;
    os::ScopedClock m_useClock;
    fake::Backend m_backend;
    hid::ScopedBackend m_useBackend;
    // Points into the backend's storage rather than owning the interface; tests use it to change
    // the product's answer, faults and presence.
    fake::Interface* m_product;
};

// ---- Discovery -----------------------------------------------------------------------------

TEST_F(USBDeviceTest, TwoProductsCountTwoAndConnectChoosesTheFirst) {
    // The mouse's ids do not match, so of the three interfaces only the two products are counted.
    m_backend.Add(kMouse, 0x046D, 0xC077);
    m_backend.Add(kSecond, Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID);
    CUSBDevice device;
    EXPECT_EQ(device.CountConnectedUSBDevices(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID), 2);
    EXPECT_TRUE(device.IsNotificationRegistered());

    // Capture starts after the count, so the expected text holds only what the connect traces.
    os::TraceCapture trace;
    ASSERT_TRUE(device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));
    EXPECT_EQ(device.DevicePath(), kProduct);
    // With two products present the test expects a match count of 1, so the connect for index 1
    // stops at the first match instead of counting on.
    EXPECT_EQ(device.MatchCount(), 1);
    EXPECT_TRUE(device.IsHandleOpen());
    EXPECT_EQ(trace.Text(), "Looking for the 1 USB Device\nFound USB Device as device number 1\n");
}

// With a unit selected the other products are as foreign devices: not counted, never chosen.
TEST_F(USBDeviceTest, UnitsAreListedByPortAndASelectedUnitIsTheOnlyProduct) {
    m_backend.Add(kMouse, 0x046D, 0xC077);
    m_backend.Add(kSecond, Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID);
    CUSBDevice device;
    std::vector<std::string> ids;
    for (const UsbUnit& unit : device.ListUnits(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID)) {
        ids.push_back(unit.id);
    }
    // The mouse is left out and the units keep their port order.
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3"}));

    // With unit "3" selected, the product on port 2 is neither counted nor chosen, although it
    // comes first.
    device.SelectUnit("3");
    EXPECT_EQ(device.CountConnectedUSBDevices(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID), 1);
    ASSERT_TRUE(device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));
    EXPECT_EQ(device.DevicePath(), kSecond);

    // Unit "4" is the mouse, so no product matches at all and the connect fails with a match count
    // of 0.
    device.SelectUnit("4");
    EXPECT_FALSE(device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));
    EXPECT_EQ(device.MatchCount(), 0);
}

// Index 0 asks for no product: the connect returns false, still counts both matches, records no
// path and never opens the first product read-write.
TEST_F(USBDeviceTest, ConnectWithZeroOnlyCounts) {
    m_backend.Add(kSecond, Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID);
    CUSBDevice device;
    EXPECT_FALSE(device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 0));
    EXPECT_EQ(device.MatchCount(), 2);
    EXPECT_FALSE(device.DevicePath().has_value());
    EXPECT_EQ(OpensFor(std::string("rw:") + kProduct), 0u);
}

// A product whose probe fails and one whose attributes cannot be read are both skipped. Only the
// attributes failure is traced, and the remaining product gives the count of 1.
TEST_F(USBDeviceTest, InterfacesThatCannotBeProbedOrReadAreSkipped) {
    m_backend.Add(kSecond, Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID).probeFails = true;
    m_backend.Add(kMouse, Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID).attributesFail = true;
    CUSBDevice device;
    os::TraceCapture trace;
    EXPECT_EQ(device.CountConnectedUSBDevices(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID), 1);
    EXPECT_EQ(trace.Text(), "USB Connect: HidD_GetAttributes failed \n");
}

// Failing capabilities on a foreign interface leave the connect unaffected. The same failure on
// the product makes the connect fail and is traced.
TEST_F(USBDeviceTest, ForeignInterfaceWithoutCapabilitiesDoesNotHideTheProduct) {
    m_backend.Add(kMouse, 0x046D, 0xC077).capsFail = true;
    CUSBDevice device;
    EXPECT_TRUE(device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));

    m_product->capsFail = true;
    os::TraceCapture trace;
    EXPECT_FALSE(device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));
    EXPECT_TRUE(trace.Contains("USB Connect: HidD_GetPreparsedData failed \n"));
}

// The second count answers from what the first scan found. A device added without an arrival event
// stays unseen and the enumeration counter does not move.
TEST_F(USBDeviceTest, SecondCountDoesNotScan) {
    CUSBDevice device;
    EXPECT_EQ(device.CountConnectedUSBDevices(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID), 1);
    const int scans = m_backend.enumerations;
    m_backend.Add(kSecond, Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID);  // no arrival delivered
    EXPECT_EQ(device.CountConnectedUSBDevices(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID), 1);
    EXPECT_EQ(m_backend.enumerations, scans);
}

// A scan that cannot enumerate returns 0, traces the failure and skips notification registration.
// A later count returns 0 without scanning again, so enumerations stays at 1.
TEST_F(USBDeviceTest, CountThatCannotScanReturnsZeroWithoutNotificationsAndIsNotRepeated) {
    m_backend.enumerateFails = true;
    CUSBDevice device;
    os::TraceCapture trace;
    EXPECT_EQ(device.CountConnectedUSBDevices(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID), 0);
    EXPECT_EQ(trace.Text(), "USB Connect: SetupDiGetClassDevs failed \n");
    EXPECT_FALSE(device.IsNotificationRegistered());
    m_backend.enumerateFails = false;
    EXPECT_EQ(device.CountConnectedUSBDevices(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID), 0);
    EXPECT_EQ(m_backend.enumerations, 1);
}

// With no path chosen, the open still advances the virtual clock by 250 ms before failing, and its
// trace names "(null)" without a trailing newline.
TEST_F(USBDeviceTest, OpenWithoutPathFailsAndLeavesNoHandle) {
    CUSBDevice device;
    os::TraceCapture trace;
    const uint64_t before = m_clock.Now();
    EXPECT_FALSE(device.OpenDeviceHandle());
    EXPECT_EQ(m_clock.Now() - before, 250u);
    EXPECT_EQ(trace.Text(), "USB Connect: CreateFile failed for (null)");
    EXPECT_FALSE(device.IsHandleOpen());
}

// The count succeeds because counting needs no read-write open; the refused connect leaves the
// errno in LastOpenError.
TEST_F(USBDeviceTest, PermissionRefusalIsKeptForTheCaller) {
    m_product->openError = EACCES;
    CUSBDevice device;
    EXPECT_EQ(device.CountConnectedUSBDevices(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID), 1);
    EXPECT_FALSE(device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));
    EXPECT_EQ(device.LastOpenError(), EACCES);
}

// ---- Reports -------------------------------------------------------------------------------

class ReportTest : public USBDeviceTest {
  protected:
    // Every report test starts with a handle open on kProduct.
    ReportTest() { EXPECT_TRUE(m_device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1)); }
    CUSBDevice m_device;
};

// One row puts a single fault on the write or the read side, gives the exact trace expected, says
// whether the handle survives, and gives how long the failing exchange took on the virtual clock.
struct TransportCase {
    const char* name;
    bool onWrite;
    hid::IoResult result;
    const char* trace;  // nullptr: nothing traced
    bool handleKept;
    // In the rows below: 500 for a write timeout, 1000 for a read timeout, and 0 for every other
    // fault.
    uint64_t waitedMs = 0;  // time the failing exchange took
};

void PrintTo(const TransportCase& c, std::ostream* os) {
    *os << c.name;
}

class TransportTest : public ReportTest, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(TransportTest, FailureTraceAndHandle) {
    const TransportCase& c = GetParam();
    (c.onWrite ? m_product->writeResults : m_product->readResults).push_back(c.result);
    os::TraceCapture trace;
    const uint64_t before = m_clock.Now();
    EXPECT_FALSE(Exchange(m_device));
    EXPECT_EQ(m_clock.Now() - before, c.waitedMs);
    EXPECT_EQ(trace.Text(), c.trace ? c.trace : "");
    EXPECT_EQ(m_device.IsHandleOpen(), c.handleKept);

    // The next exchange works; it reopens only when the handle was dropped.
    const size_t opens = OpensFor(std::string("rw:") + kProduct);
    EXPECT_TRUE(Exchange(m_device));
    EXPECT_EQ(OpensFor(std::string("rw:") + kProduct), opens + (c.handleKept ? 0 : 1));
}

// Timeouts are traced with their wait and keep the handle. Unplugged and other errors share the
// "not plugged in" trace and drop it. An invalid handle is neither traced nor dropped.
INSTANTIATE_TEST_SUITE_P(
    Rows, TransportTest,
    ::testing::Values(
        TransportCase{"WriteTimeout", true, hid::IoResult::TimedOut,
                      "SendCommand: Write to USB device failed, WaitForSingleObject timed out\n",
                      true, 500},
        TransportCase{"ReadTimeout", false, hid::IoResult::TimedOut,
                      "CUSBDevice:USBRead read timed out \n", true, 1000},
        TransportCase{"WriteUnplugged", true, hid::IoResult::NotConnected,
                      "CUSBDevice:USBSend failed - device not plugged in\n", false},
        TransportCase{"ReadUnplugged", false, hid::IoResult::NotConnected,
                      "CUSBDevice:USBRead failed - device not plugged in\n", false},
        TransportCase{"WriteOther", true, hid::IoResult::OtherError,
                      "CUSBDevice:USBSend failed - device not plugged in\n", false},
        TransportCase{"ReadOther", false, hid::IoResult::OtherError,
                      "CUSBDevice:USBRead failed - device not plugged in\n", false},
        TransportCase{"WriteInvalidHandle", true, hid::IoResult::InvalidHandle, nullptr, true},
        TransportCase{"ReadInvalidHandle", false, hid::IoResult::InvalidHandle, nullptr, true}),
    CaseName());

// The first exchange after the unplug fails at the send and drops the handle. The second tries to
// reopen, fails at the open (traced without a newline), and works again once the same path is
// back.
TEST_F(ReportTest, UnplugDropsHandleAndReplugAtSamePathResumes) {
    m_backend.Unplug(kProduct);
    os::TraceCapture trace;
    EXPECT_FALSE(Exchange(m_device));
    EXPECT_EQ(trace.Text(), "CUSBDevice:USBSend failed - device not plugged in\n");
    EXPECT_FALSE(m_device.IsHandleOpen());
    trace.Clear();
    EXPECT_FALSE(Exchange(m_device));
    EXPECT_EQ(trace.Text(), std::string("USB Connect: CreateFile failed for ") + kProduct);

    m_backend.Plug(kProduct);
    EXPECT_TRUE(Exchange(m_device));
}

// Unplugging and replugging leaves the open handle stale, and the first exchange fails and drops
// it. The 65-byte send then reopens before it checks the length, so the handle is open even though
// that send is refused; 64 bytes are accepted.
TEST_F(ReportTest, OversizedWriteIsRefusedAfterTheReopen) {
    uint8_t big[65] = {2};
    m_backend.Unplug(kProduct);
    m_backend.Plug(kProduct);
    EXPECT_FALSE(Exchange(m_device));  // drops the stale handle
    os::TraceCapture trace;
    EXPECT_FALSE(m_device.USBSend(big, 65));
    EXPECT_EQ(trace.Text(), "ERROR: nByteCount exceeds mad HID report size\n");
    EXPECT_TRUE(m_device.IsHandleOpen()) << "reopened before the length check";
    uint8_t exact[64] = {2};
    EXPECT_TRUE(m_device.USBSend(exact, 64));
}

// A 0x99 report is already queued before the command. The exchange still reads 0x42, so the stale
// input was discarded, and the 9-byte write went out padded to 64 bytes.
TEST_F(ReportTest, WritePadsToOutputLengthAndStaleInputIsFlushed) {
    m_product->queue.push_back(fake::Report(64, 0x99));  // arrived before the command
    EXPECT_TRUE(Exchange(m_device));
    ASSERT_EQ(m_product->written.back().size(), 64u);
    EXPECT_EQ(m_product->written.back()[9], 0);
}

// After a full 64-byte write of 0xAA, the 9-byte command must go out as its 9 bytes followed by 55
// zeros.
TEST_F(ReportTest, AShortCommandCarriesNothingOfTheLongerOneBeforeIt) {
    uint8_t long_[64];
    std::fill(std::begin(long_), std::end(long_), 0xAA);
    ASSERT_TRUE(m_device.USBSend(long_, sizeof long_));
    const uint8_t short_[9] = {2, 0x2B, 0x94, 0xE1, 0x3E, 0x01, 0x08, 0, 0};
    ASSERT_TRUE(m_device.USBSend(short_, sizeof short_));
    const fake::Report& sent = m_product->written.back();
    ASSERT_EQ(sent.size(), 64u);
    EXPECT_EQ(fake::Report(sent.begin() + 9, sent.end()), fake::Report(55, 0));
}

// The reply is an empty report: the read still succeeds, and the 0x5A fill at both ends of the
// buffer shows nothing was copied.
TEST_F(ReportTest, ReadOfZeroBytesSucceedsAndLeavesTheBuffer) {
    m_product->answer = [](const fake::Report&) {
        return std::vector<fake::Report>{fake::Report()};
    };
    uint8_t out[64] = {2};
    uint8_t in[64];
    std::fill(std::begin(in), std::end(in), 0x5A);
    ASSERT_TRUE(m_device.USBSend(out, 9));
    EXPECT_TRUE(m_device.USBRead(in, sizeof in));
    EXPECT_EQ(in[0], 0x5A);
    EXPECT_EQ(in[63], 0x5A);
}

// ---- Notifications -------------------------------------------------------------------------

class HotPlugTest : public USBDeviceTest {
  protected:
    // Counts with the product ids; after the first call this reflects only the events pumped
    // since.
    int Count() { return m_device.CountConnectedUSBDevices(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID); }
    CUSBDevice m_device;
};

// The removal brings the count to 0 at once, but the handle stays open until a report finds it
// gone. The arrival at the same path reopens it, so the exchange works.
TEST_F(HotPlugTest, UnplugAndReplugOfTheOpenProduct) {
    ASSERT_EQ(Count(), 1);
    ASSERT_TRUE(m_device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));
    m_backend.Unplug(kProduct);
    m_backend.Pump();
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(m_device.IsHandleOpen()) << "left for the next report to find gone";

    m_backend.Plug(kProduct);
    m_backend.Pump();
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(Exchange(m_device)) << "reopened on arrival";
}

// The mouse is added absent and then plugged, so its arrival and removal go through the event
// path; neither changes the count or the connection.
TEST_F(HotPlugTest, AMouseArrivingAndLeavingLeavesTheCount) {
    ASSERT_EQ(Count(), 1);
    ASSERT_TRUE(m_device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));
    m_backend.Add(kMouse, 0x046D, 0xC077).present = false;
    m_backend.Plug(kMouse);
    m_backend.Pump();
    EXPECT_EQ(Count(), 1);
    m_backend.Unplug(kMouse);
    m_backend.Pump();
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(Exchange(m_device));
}

// Each arrival or removal of a second product moves the count by one.
TEST_F(HotPlugTest, ASecondProductArrivingCountsTwo) {
    ASSERT_EQ(Count(), 1);
    ASSERT_TRUE(m_device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));
    m_backend.Add(kSecond, Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID).present = false;
    m_backend.Plug(kSecond);
    m_backend.Pump();
    EXPECT_EQ(Count(), 2);
    m_backend.Unplug(kSecond);
    m_backend.Pump();
    EXPECT_EQ(Count(), 1);
}

// Before the first connect an arrival is only counted, no handle is opened, and a later removal
// lowers the count again.
TEST_F(HotPlugTest, ProductPluggedBeforeAnyExchangeIsCountedNotOpened) {
    m_product->present = false;
    ASSERT_EQ(Count(), 0);
    m_backend.Plug(kProduct);
    m_backend.Pump();
    EXPECT_EQ(Count(), 1);
    EXPECT_FALSE(m_device.IsHandleOpen());
    m_backend.Unplug(kProduct);
    m_backend.Pump();
    EXPECT_EQ(Count(), 0) << "a removal before any exchange is counted too";
}

// After a failed connect, the product's arrival opens it without another connect call.
TEST_F(HotPlugTest, ArrivalAfterAFailedOpenConnectsOnce) {
    m_product->present = false;
    ASSERT_EQ(Count(), 0);
    EXPECT_FALSE(m_device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));
    m_backend.Plug(kProduct);
    m_backend.Pump();
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(m_device.IsHandleOpen());
}

// The moved interface copies the product's answer. After the removal and the arrival at the new
// path, the device follows the product there and the exchange reaches it.
TEST_F(HotPlugTest, ProductMovedToAnotherPortIsConnectedThere) {
    ASSERT_EQ(Count(), 1);
    ASSERT_TRUE(m_device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));
    m_backend.Unplug(kProduct);
    m_backend.Pump();
    auto& moved = m_backend.Add(kSecond, Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID);
    moved.present = false;
    moved.answer = m_product->answer;
    m_backend.Plug(kSecond);
    m_backend.Pump();
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(m_device.DevicePath(), kSecond);
    EXPECT_TRUE(Exchange(m_device));
}

// Events with the flag false and no path are traced by kind but leave the count as it was.
TEST_F(HotPlugTest, EventsAreTracedAndNonInterfaceBroadcastsIgnored) {
    ASSERT_EQ(Count(), 1);
    os::TraceCapture trace;
    m_backend.QueueEvent({hid::ChangeKind::Arrival, false, ""});
    m_backend.QueueEvent({hid::ChangeKind::Removal, false, ""});
    m_backend.Pump();
    EXPECT_EQ(trace.Text(),
              "CUSBDevice::OnDeviceChange called with DBT_DEVICEARRIVAL\n"
              "CUSBDevice::OnDeviceChange called with DBT_DEVICEREMOVECOMPLETE\n");
    EXPECT_EQ(Count(), 1);
}

// A failed registration still costs the 200-ms pause and is traced, yet the count comes back. A
// later direct call succeeds once the backend allows it.
TEST_F(HotPlugTest, RegistrationWaitsItsPauseAndAFailureIsTracedButCountsStill) {
    m_backend.registerFails = true;
    os::TraceCapture trace;
    const uint64_t before = m_clock.Now();
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(m_clock.Now() - before, 200u);
    EXPECT_EQ(trace.Text(), "ERROR: SetupNotificationWindow failed...\n");
    EXPECT_FALSE(m_device.IsNotificationRegistered());
    m_backend.registerFails = false;
    EXPECT_TRUE(m_device.SetupNotificationWindow());
}

// A second registration is refused with the same trace and leaves one listener. OnDestroy traces
// and removes that listener.
TEST_F(HotPlugTest, RegistrationIsMadeOnceAndEndedByOnDestroy) {
    ASSERT_EQ(Count(), 1);
    os::TraceCapture trace;
    EXPECT_FALSE(m_device.SetupNotificationWindow());
    EXPECT_EQ(trace.Text(), "ERROR: SetupNotificationWindow failed...\n");
    EXPECT_EQ(m_backend.ListenerCount(), 1u);
    trace.Clear();
    m_device.OnDestroy();
    EXPECT_EQ(trace.Text(), "CUSBDevice: In OnDestroy of CUSBDevice\n");
    EXPECT_EQ(m_backend.ListenerCount(), 0u);
}

// The handle of the product stays as it is while a device whose path only begins with the
// product's comes and goes.
TEST_F(HotPlugTest, APathThatExtendsTheProductsIsNotTakenForIt) {
    // kExtended starts with the product's whole path. Its arrival and removal must change neither
    // the count nor the product's handle.
    ASSERT_EQ(Count(), 1);
    ASSERT_TRUE(m_device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));
    const size_t opens = OpensFor(std::string("rw:") + kProduct);
    m_backend.Add(kExtended, 0x046D, 0xC077).present = false;
    m_backend.Plug(kExtended);
    m_backend.Pump();
    EXPECT_EQ(Count(), 1);
    m_backend.Unplug(kExtended);
    m_backend.Pump();
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(OpensFor(std::string("rw:") + kProduct), opens) << "not reopened";
    EXPECT_TRUE(Exchange(m_device));
}

// A device of the same vendor with another product id is not the product, whenever it comes: it
// is neither counted nor connected to, even when the product has gone.
TEST_F(HotPlugTest, ASameVendorDeviceWithAnotherProductIdIsNeverCounted) {
    // Same vendor id, product id one higher, and the product's answer, so a wrong connect to it
    // would still pass Exchange. The zero open count at the end catches that.
    auto& other = m_backend.Add(kSecond, Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID + 1);
    other.answer = m_product->answer;
    ASSERT_EQ(Count(), 1) << "present at start";
    ASSERT_TRUE(m_device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));
    const struct {
        const char* step;
        std::function<void()> act;
        int count;
    } steps[] = {
        {"unplugged", [&] { m_backend.Unplug(kSecond); }, 1},
        {"plugged", [&] { m_backend.Plug(kSecond); }, 1},
        {"product gone", [&] { m_backend.Unplug(kProduct); }, 0},
        {"unplugged while the product is gone", [&] { m_backend.Unplug(kSecond); }, 0},
        {"plugged while the product is gone", [&] { m_backend.Plug(kSecond); }, 0},
        {"product back", [&] { m_backend.Plug(kProduct); }, 1},
    };
    // Each step is pumped on its own, so the expected count reflects only that step's events.
    for (const auto& s : steps) {
        s.act();
        m_backend.Pump();
        EXPECT_EQ(Count(), s.count) << s.step;
    }
    EXPECT_EQ(OpensFor(std::string("rw:") + kSecond), 0u);
    EXPECT_TRUE(Exchange(m_device));
}

// ---- Batches of events ---------------------------------------------------------------------
//
// A hub or a dock delivers several events at once, and a repeated "add" or a late arrival can
// reach the handler after a scan has seen the device already. Each case runs batches of steps on
// the product P, a second product B and a mouse M; a batch ends with one Pump, then the count and
// (where asked) an exchange are checked. Steps: +X plug, -X unplug, !X an arrival event for X's
// path without any change on the bus, O the first exchange's connect.

struct Batch {
    // Steps in the grammar above; spaces and any other characters are ignored.
    const char* steps;
    int count;
    // Only rows with a count of 1 ask for an exchange.
    bool exchange;  // an exchange succeeds after the batch
};

struct BatchCase {
    const char* name;
    std::vector<Batch> batches;
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

// The mouse and the second product begin absent. The second product answers like P, so an exchange
// succeeds whichever product the device follows.
class BatchTest : public HotPlugTest, public ::testing::WithParamInterface<BatchCase> {
  protected:
    BatchTest() {
        m_backend.Add(kMouse, 0x046D, 0xC077).present = false;
        auto& second = m_backend.Add(kSecond, Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID);
        second.present = false;
        second.answer = m_product->answer;
    }

    // Any letter other than P or B maps to the mouse path.
    const char* PathOf(char name) const {
        return name == 'P' ? kProduct : name == 'B' ? kSecond : kMouse;
    }

    // '+', '-' and '!' consume the next character as the device letter, and 'O' connects at once.
    // Nothing is delivered until the single Pump, so a batch's events reach the handler together.
    void Run(const char* steps) {
        for (const char* at = steps; *at != '\0'; ++at) {
            switch (*at) {
                case '+':
                    m_backend.Plug(PathOf(*++at));
                    break;
                case '-':
                    m_backend.Unplug(PathOf(*++at));
                    break;
                case '!':
                    m_backend.QueueEvent({hid::ChangeKind::Arrival, true, PathOf(*++at)});
                    break;
                case 'O':
                    EXPECT_TRUE(m_device.ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1));
                    break;
                default:
                    break;
            }
        }
        m_backend.Pump();
    }
};

// Each batch checks the count and the optional exchange, with the step string shown on failure.
TEST_P(BatchTest, CountAndConnectionFollowTheBus) {
    ASSERT_EQ(Count(), 1);
    for (const Batch& batch : GetParam().batches) {
        SCOPED_TRACE(batch.steps);
        Run(batch.steps);
        EXPECT_EQ(Count(), batch.count);
        if (batch.exchange) {
            EXPECT_TRUE(Exchange(m_device));
        }
    }
}

// Example: in SecondProductStaysWhenTheFirstLeaves, "O +B" connects to P and counts 2, then "-P"
// counts 1, and the exchange must now reach B.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchTest,
    ::testing::Values(
        BatchCase{"HubOutAndBackProductFirst",
                  {{"O +M", 1, true}, {"-P -M", 0, false}, {"+P +M", 1, true}}},
        BatchCase{"HubOutAndBackMouseFirst",
                  {{"O +M", 1, true}, {"-M -P", 0, false}, {"+M +P", 1, true}}},
        BatchCase{"HubOutThenProductBackAlone",
                  {{"O +M", 1, true}, {"-M -P", 0, false}, {"+P", 1, true}}},
        BatchCase{"HubBackBeforeAnyExchange",
                  {{"-P", 0, false}, {"+M +P", 1, false}, {"O", 1, true}}},
        BatchCase{"RepeatedAddOfThePresentProduct",
                  {{"O", 1, true}, {"!P", 1, true}, {"!P !P", 1, true}}},
        BatchCase{"ArrivalHandledAfterTheFirstExchangeOpened",
                  {{"!P O", 1, true}, {"-P", 0, false}, {"+P", 1, true}}},
        BatchCase{"UnplugAndReplugInOneBatch", {{"O", 1, true}, {"-P +P", 1, true}}},
        BatchCase{"ReplugAndUnplugInOneBatch",
                  {{"O -P", 0, false}, {"+P -P", 0, false}, {"+P", 1, true}}},
        BatchCase{"SecondProductStaysWhenTheFirstLeaves",
                  {{"O +B", 2, false}, {"-P", 1, true}, {"+P", 2, false}, {"-B", 1, true}}},
        BatchCase{"BothProductsLeaveAndOneComesBack",
                  {{"O +B", 2, false}, {"-B -P", 0, false}, {"+B", 1, true}}},
        BatchCase{"ProductMovesToAnotherPortInOneBatch", {{"O", 1, true}, {"-P +B", 1, true}}}),
    CaseName());

// A match needs two present paths that are equal as whole strings. Either one missing, or one
// being only a prefix of the other in either order, gives no match.
TEST(MatchDevicePath, WholePathsOnly) {
    EXPECT_TRUE(CUSBDevice::MatchDevicePath(std::string(kProduct), std::string(kProduct)));
    EXPECT_FALSE(CUSBDevice::MatchDevicePath(std::string(kProduct), std::string(kSecond)));
    EXPECT_FALSE(CUSBDevice::MatchDevicePath(std::nullopt, std::string(kProduct)));
    EXPECT_FALSE(CUSBDevice::MatchDevicePath(std::string(kProduct), std::nullopt));
    EXPECT_FALSE(CUSBDevice::MatchDevicePath(std::string(kExtended), std::string(kProduct)));
    EXPECT_FALSE(CUSBDevice::MatchDevicePath(std::string(kProduct), std::string(kExtended)));
    EXPECT_FALSE(
        CUSBDevice::MatchDevicePath(std::string("/dev/hidraw10"), std::string("/dev/hidraw1")));
}

}  // namespace
