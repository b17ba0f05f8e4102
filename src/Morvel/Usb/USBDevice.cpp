/*
 * Implements the single HID connection: every lookup (choosing, counting, listing, watching the
 * bus) runs through one Scan walk that probes each interface and lets a step lambda decide.
 * ConnectUSBDevice stores the chosen path, ids and number, then OpenDeviceHandle opens a
 * read-write handle that USBSend and USBRead reuse and drop when the device is gone.
 * CountConnectedUSBDevices scans once, then registers for notifications; from then on FollowBus
 * keeps m_matchCount and the connection in line with the bus. m_unit, when set, narrows every
 * match but ListUnits to one unit.
 */
#include "Morvel/Usb/USBDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Platform/Os/Clock.h"
#include "Platform/Os/Trace.h"

namespace {

// Trace's %s needs a C string even when no path has been chosen.
const char* PathText(const std::optional<std::string>& path) {
    return path ? path->c_str() : "(null)";
}

// The report length to transfer: what the interface announces, bounded by our 64-byte buffers and
// never shorter than what the caller put in.
size_t TransferLength(uint16_t announced, size_t atLeast) {
    // For example, an announced 65 or 0 becomes 64, and an announced 9 with 20 bytes from the
    // caller becomes 20.
    size_t length = announced;
    if (length == 0 || length > CUSBDevice::REPORT_SIZE) {
        length = CUSBDevice::REPORT_SIZE;
    }
    return std::max(length, atLeast);
}

}  // namespace

CUSBDevice::CUSBDevice() = default;

// The pause comes before the handle is closed; the registration is ended only while a backend
// still exists.
CUSBDevice::~CUSBDevice() {
    Sleep(USB_OPEN_PAUSE_MS);
    m_devicePath.reset();
    m_handle.reset();
    if (m_registration != 0 && hid::HasBackend()) {
        hid::CurrentBackend().UnregisterNotification(m_registration);
    }
    m_registration = 0;
}

template <typename Step>
CUSBDevice::ScanResult CUSBDevice::Scan(Step step, std::unique_ptr<hid::Handle>* chosenProbe) {
    hid::Backend& backend = hid::CurrentBackend();
    std::vector<std::string> paths;
    if (!backend.Enumerate(paths)) {
        Trace("USB Connect: SetupDiGetClassDevs failed \n");
        return ScanResult::NotStarted;
    }
    for (const std::string& path : paths) {
        // An empty path stands for an interface whose details could not be read; the walk goes on
        // to the next one.
        if (path.empty()) {
            Trace("USB Connect: SetupDiGetDeviceInterfaceDetail failed \n");
            continue;
        }
        int error = 0;
        std::unique_ptr<hid::Handle> probe = backend.Open(path, hid::Access::Probe, error);
        // An interface that cannot even be probed is skipped without a trace, so one unopenable
        // foreign device does not stop the walk.
        if (!probe) {
            continue;
        }
        hid::Attributes attributes;
        if (!probe->GetAttributes(attributes)) {
            Trace("USB Connect: HidD_GetAttributes failed \n");
            continue;
        }
        switch (step(path, *probe, attributes)) {
            case ScanStep::Next:
                break;
            case ScanStep::Chosen:
                // Only ConnectUSBDevice asks for the probe; the other scans pass null, and their
                // probes close at the end of each turn.
                if (chosenProbe != nullptr) {
                    *chosenProbe = std::move(probe);
                }
                return ScanResult::Completed;
            case ScanStep::Fail:
                return ScanResult::Failed;
        }
    }
    return ScanResult::Completed;
}

bool CUSBDevice::ConnectUSBDevice(uint32_t vendorId, uint32_t productId, int n) {
    Trace("Looking for the %d USB Device\n", n);
    // Cleared first, so a failed or short scan leaves no device chosen and the count covers only
    // this scan.
    m_matchCount = 0;
    m_devicePath.reset();

    std::unique_ptr<hid::Handle> probe;
    const ScanResult scan = Scan(
        [&](const std::string& path, hid::Handle& handle, const hid::Attributes& attributes) {
            const bool matches = Matches(path, attributes, vendorId, productId);
            hid::Capabilities caps;
            if (!handle.GetCapabilities(caps)) {
                Trace("USB Connect: HidD_GetPreparsedData failed \n");
                // Another device whose descriptor we cannot read must not hide the product.
                return matches ? ScanStep::Fail : ScanStep::Next;
            }
            // m_caps is overwritten by every readable interface, foreign ones included; the chosen
            // device's capabilities are read again from its probe below.
            m_caps = caps;
            if (matches) {
                ++m_matchCount;
                // With three products and n = 2, the walk stops at the second match, so
                // m_matchCount ends at 2, not 3. With n = 0 no match is ever chosen: the whole bus
                // is counted and the call returns false.
                if (m_matchCount == n) {
                    m_devicePath = path;
                    return ScanStep::Chosen;
                }
            }
            return ScanStep::Next;
        },
        &probe);
    if (scan == ScanResult::NotStarted) {
        return false;
    }
    // Kept for the reconnection on arrival.
    m_vendorId = vendorId;
    m_productId = productId;
    m_deviceNumber = n;
    // Failed means the chosen-to-be product's capabilities could not be read; a missing path or
    // probe means fewer than n matches.
    if (scan == ScanResult::Failed || !m_devicePath || !probe) {
        return false;
    }

    Trace("Found USB Device as device number %d\n", n);
    hid::Capabilities caps;
    if (!probe->GetCapabilities(caps)) {
        Trace("USB Connect: HidD_GetPreparsedData failed \n");
        return false;
    }
    m_caps = caps;
    probe->SetNumInputBuffers(USB_INPUT_BUFFERS);
    probe->FlushQueue();
    // The probe is closed before OpenDeviceHandle opens the same path again for reading and
    // writing.
    probe.reset();
    return OpenDeviceHandle();
}

int CUSBDevice::CountConnectedUSBDevices(uint32_t vendorId, uint32_t productId) {
    if (!m_firstCount) {
        return m_matchCount;
    }
    m_firstCount = false;
    m_matchCount = 0;
    m_devicePath.reset();
    const ScanResult scan = Scan(
        [&](const std::string& path, hid::Handle&, const hid::Attributes& attributes) {
            if (Matches(path, attributes, vendorId, productId)) {
                ++m_matchCount;
            }
            return ScanStep::Next;
        },
        nullptr);
    if (scan == ScanResult::NotStarted) {
        return 0;
    }
    // Notifications start only after a scan succeeds; from here FollowBus keeps the count that
    // later calls return.
    SetupNotificationWindow();
    return m_matchCount;
}

CUSBDevice::BusState CUSBDevice::ReadBus() {
    BusState bus;
    const ScanResult scan = Scan(
        [&](const std::string& path, hid::Handle&, const hid::Attributes& attributes) {
            if (Matches(path, attributes, m_vendorId, m_productId)) {
                ++bus.products;
                // storedPresent is true only when the chosen path is still among the matching
                // interfaces.
                bus.storedPresent = bus.storedPresent || (m_devicePath && path == *m_devicePath);
            }
            return ScanStep::Next;
        },
        nullptr);
    // The steps here never fail, so only an enumeration that could not start leaves scanned false.
    bus.scanned = scan == ScanResult::Completed;
    return bus;
}

bool CUSBDevice::Matches(const std::string& path, const hid::Attributes& attributes,
                         uint32_t vendorId, uint32_t productId) {
    if (attributes.vendorId != vendorId || attributes.productId != productId) {
        return false;
    }
    // No selected unit: any interface with the right ids matches.
    if (m_unit.empty()) {
        return true;
    }
    const hid::UnitInfo unit = hid::CurrentBackend().DescribeUnit(path);
    // A selected unit matches by port path, or by serial number when the product reports one.
    return unit.port == m_unit || (!unit.serial.empty() && unit.serial == m_unit);
}

std::vector<UsbUnit> CUSBDevice::ListUnits(uint32_t vendorId, uint32_t productId) {
    std::vector<UsbUnit> units;
    Scan(
        [&](const std::string& path, hid::Handle&, const hid::Attributes& attributes) {
            // The ids are compared directly rather than through Matches, so every unit is listed
            // even while one is selected.
            if (attributes.vendorId == vendorId && attributes.productId == productId) {
                const hid::UnitInfo unit = hid::CurrentBackend().DescribeUnit(path);
                units.push_back({unit.port, unit.serial, path});
            }
            return ScanStep::Next;
        },
        nullptr);
    return units;
}

bool CUSBDevice::OpenDeviceHandle() {
    Sleep(USB_OPEN_PAUSE_MS);
    m_handle.reset();
    // With no chosen path the failure is reported as ENOENT, and m_lastFailure says no device was
    // chosen.
    int error = ENOENT;
    if (m_devicePath) {
        m_handle = hid::CurrentBackend().Open(*m_devicePath, hid::Access::ReadWrite, error);
    }
    if (!m_handle) {
        // Kept so callers can tell a refused open (see IsOpenRefused) from a missing device.
        m_lastOpenError = error;
        m_lastFailure = m_devicePath
                            ? std::string("the device cannot be opened: ") + std::strerror(error)
                            : std::string("no device was chosen");
        Trace("USB Connect: CreateFile failed for %s", PathText(m_devicePath));
        return false;
    }
    m_lastOpenError = 0;
    return true;
}

bool CUSBDevice::USBSend(const uint8_t* data, size_t length) {
    // Cleared on every call, so the bytes after the caller's `length` go out as zeros.
    std::memset(m_writeReport, 0, sizeof m_writeReport);
    if (!m_handle && !OpenDeviceHandle()) {
        return false;
    }
    // The device is opened before the length is checked, so an oversized report still reopens a
    // closed handle.
    if (length > REPORT_SIZE) {
        m_lastFailure = "the report is longer than 64 bytes";
        Trace("ERROR: nByteCount exceeds mad HID report size\n");
        return false;
    }
    // Replies that arrived before this command belong to no one: drop them.
    m_handle->FlushQueue();
    std::memcpy(m_writeReport, data, length);
    // For example, a 9-byte command with an announced output length of 65 is sent as 64 bytes, the
    // last 55 of them zero.
    const size_t reportLength = TransferLength(m_caps.outputReportByteLength, length);
    switch (m_handle->Write(m_writeReport, reportLength, USB_WRITE_TIMEOUT_MS)) {
        case hid::IoResult::Done:
            return true;
        case hid::IoResult::TimedOut:
            m_lastFailure = "writing the report timed out";
            // Kept in the original platform's words on purpose: logs from the field and their
            // readers know the line by them, though no WaitForSingleObject runs here.
            Trace("SendCommand: Write to USB device failed, WaitForSingleObject timed out\n");
            return false;
        // A time-out or an invalid handle keeps the handle; only the cases below drop it, so the
        // next call reopens the device.
        case hid::IoResult::InvalidHandle:
            m_lastFailure = "writing the report: the handle is not valid";
            return false;
        case hid::IoResult::NotConnected:
        case hid::IoResult::OtherError:
            break;
    }
    m_handle.reset();
    m_lastFailure = "writing the report: device not connected";
    Trace("CUSBDevice:USBSend failed - device not plugged in\n");
    return false;
}

bool CUSBDevice::USBRead(uint8_t* buffer, size_t length) {
    if (!m_handle && !OpenDeviceHandle()) {
        return false;
    }
    std::memset(m_readReport, 0, sizeof m_readReport);
    size_t received = 0;
    // Reads ask for the announced input length alone; the caller's `length` only bounds the copy.
    const size_t reportLength = TransferLength(m_caps.inputReportByteLength, 0);
    switch (m_handle->Read(m_readReport, reportLength, received, USB_READ_TIMEOUT_MS)) {
        case hid::IoResult::Done:
            if (received > 0) {
                // Copies min(length, 64) bytes even when fewer arrived; since the report was
                // zeroed first, the bytes past `received` come out as zeros.
                std::memcpy(buffer, m_readReport, std::min(length, REPORT_SIZE));
            }
            return true;
        case hid::IoResult::TimedOut:
            m_lastFailure = "no reply within " + std::to_string(USB_READ_TIMEOUT_MS) + " ms";
            Trace("CUSBDevice:USBRead read timed out \n");
            return false;
        case hid::IoResult::InvalidHandle:
            m_lastFailure = "reading the reply: the handle is not valid";
            return false;
        case hid::IoResult::NotConnected:
        case hid::IoResult::OtherError:
            break;
    }
    m_handle.reset();
    m_lastFailure = "reading the reply: device not connected";
    Trace("CUSBDevice:USBRead failed - device not plugged in\n");
    return false;
}

bool CUSBDevice::SetupNotificationWindow() {
    // A second registration is refused, so the callback bound to this object is registered at most
    // once.
    if (m_registration != 0) {
        Trace("ERROR: SetupNotificationWindow failed...\n");
        return false;
    }
    Sleep(USB_NOTIFY_PAUSE_MS);
    m_registration = hid::CurrentBackend().RegisterNotification(
        [this](const hid::DeviceChange& change) { OnDeviceChange(change); });
    // A registration of 0 means the backend refused; the destructor and OnDestroy unregister only
    // non-zero ones.
    if (m_registration == 0) {
        Trace("ERROR: SetupNotificationWindow failed...\n");
        return false;
    }
    return true;
}

bool CUSBDevice::OnDeviceChange(const hid::DeviceChange& change) {
    if (change.kind == hid::ChangeKind::Arrival) {
        Trace("CUSBDevice::OnDeviceChange called with DBT_DEVICEARRIVAL\n");
    } else {
        Trace("CUSBDevice::OnDeviceChange called with DBT_DEVICEREMOVECOMPLETE\n");
    }
    // Only interface changes reach FollowBus; other device events are traced and ignored.
    if (change.isInterface) {
        FollowBus(change);
    }
    return true;
}

// Events arrive in batches, late (a scan may have seen the device already) and repeated, so the
// count is read from the bus, never adjusted by one per event.
void CUSBDevice::FollowBus(const hid::DeviceChange& change) {
    const bool arrival = change.kind == hid::ChangeKind::Arrival;
    const BusState bus = ReadBus();
    // A bus that cannot be read leaves the count and the connection as they were.
    if (!bus.scanned) {
        return;
    }
    if (!m_devicePath) {
        // Nothing chosen yet: the connect recounts (and, after a failed open, may choose).
        if (arrival) {
            ConnectUSBDevice(m_vendorId, m_productId, m_deviceNumber);
        }
    } else if (bus.storedPresent) {
        // Our device is (back) at its path; the handle left from before an unplug is dead.
        // The handle stays as it is on a removal: the next report operation finds it gone.
        if (arrival && MatchDevicePath(change.path, m_devicePath)) {
            // Only an arrival at exactly the stored path reopens; arrivals of other products leave
            // our handle alone.
            OpenDeviceHandle();
        }
    } else if (bus.products == 1) {
        // Our device left and exactly one other is there (moved to another port, or a second
        // product that stays): talk to that one rather than to the empty port.
        ConnectUSBDevice(m_vendorId, m_productId, 1);
    }
    // ConnectUSBDevice above resets and recounts m_matchCount; the count read from the bus
    // overrides it. For example, unplugging our only product gives 0; plugging it into another
    // port then finds no stored path and one product, reconnects to it, and sets the count to 1.
    m_matchCount = bus.products;
}

void CUSBDevice::OnDestroy() {
    Trace("CUSBDevice: In OnDestroy of CUSBDevice\n");
    if (m_registration != 0) {
        if (hid::CurrentBackend().UnregisterNotification(m_registration)) {
            // The registration is cleared only when unregistering succeeds, so the destructor
            // tries again otherwise.
            m_registration = 0;
        } else {
            Trace("CUSBDevice::OnDestroy failed\n");
        }
    }
}

bool CUSBDevice::MatchDevicePath(const std::optional<std::string>& notified,
                                 const std::optional<std::string>& stored) {
    // An empty path on either side never matches, not even another empty one.
    return notified && stored && *notified == *stored;
}
