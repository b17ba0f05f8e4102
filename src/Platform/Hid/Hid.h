// The HID operations the USB layer relies on, independent of where the devices come from. Two
// backends implement it: Linux/ (hidraw + libudev) and Simulated/ (a virtual bus). All calls come
// from one thread (the GUI thread, or the loop of a headless program); nothing here is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hid {

// Outcome of one report transfer.
enum class IoResult {
    Done,           // the whole report was transferred
    TimedOut,       // nothing happened within the time-out; the handle stays usable
    NotConnected,   // the device is gone (Linux: ENODEV, ESHUTDOWN, EPIPE, POLLHUP, POLLERR)
    InvalidHandle,  // the handle was never valid or was closed
    OtherError,     // anything else; callers treat it like NotConnected
};

const char* ToString(IoResult result);

struct Attributes {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// Longest input and output report of the interface in bytes, report id byte included (0 when the
// interface has none).
struct Capabilities {
    uint16_t inputReportByteLength = 0;
    uint16_t outputReportByteLength = 0;
};

enum class Access {
    Probe,      // only attributes and capabilities are read; no reports
    ReadWrite,  // reports are written and read
};

// One open HID interface. Destroying it closes it; any pending transfer has ended by then.
class Handle {
  public:
    virtual ~Handle() = default;

    virtual bool GetAttributes(Attributes& out) = 0;
    virtual bool GetCapabilities(Capabilities& out) = 0;
    // Depth of the queue of unread input reports. A backend whose queue is fixed (Linux keeps 64
    // per open node) accepts any value and returns true.
    virtual bool SetNumInputBuffers(int count) = 0;
    // Discards every input report queued so far.
    virtual bool FlushQueue() = 0;

    // Writes `length` bytes (report id first) as one output report. `length` is at most 64.
    // Waits at most `timeoutMs` milliseconds.
    virtual IoResult Write(const uint8_t* data, size_t length, uint32_t timeoutMs) = 0;

    // Reads one input report (report id first) into `buffer`, at most `capacity` bytes; a longer
    // report is cut to `capacity`. `bytesRead` is set on Done and may be 0 (a report with no
    // bytes). Waits at most `timeoutMs` milliseconds.
    virtual IoResult Read(uint8_t* buffer, size_t capacity, size_t& bytesRead,
                          uint32_t timeoutMs) = 0;

    // The interface's report descriptor as the kernel gives it, for recordings; false when the
    // backend has none to give.
    virtual bool GetReportDescriptor(std::vector<uint8_t>& out) {
        out.clear();
        return false;
    }
};

enum class ChangeKind { Arrival, Removal };

// One arrival or removal. `isInterface` is false for broadcasts that do not describe a HID device
// interface (they carry no path and are ignored by the USB layer).
struct DeviceChange {
    ChangeKind kind = ChangeKind::Arrival;
    bool isInterface = true;
    std::string path;
};

using ChangeListener = std::function<void(const DeviceChange&)>;

// What tells one product on the bus from another of the same kind: the USB port path it is plugged
// into ("1-2.3": bus 1, port 2 of the root hub, port 3 of the hub there), which stays the same
// across re-plugs into that port and across reboots, and the serial number it reports ("" when it
// reports none).
struct UnitInfo {
    std::string port;
    std::string serial;
};

// The port path within an interface path in the kernel's HID_PHYS form
// ("usb-0000:00:14.0-2.3/input0" gives "2.3"); the whole path when it has no such form.
std::string PortFromPath(const std::string& path);

// Calls the listeners with `change` in the order of their ids. A listener may end registrations,
// its own included, while it runs: one ended before its turn is not called.
void DeliverChange(const std::map<int, ChangeListener>& listeners, const DeviceChange& change);

class Backend {
  public:
    virtual ~Backend() = default;

    // Interface paths of the HID interfaces present now, in a stable order. A path names where the
    // interface is attached, so a device plugged back into the same place gets the same path.
    // Returns false when the set of interfaces cannot be had at all.
    virtual bool Enumerate(std::vector<std::string>& paths) = 0;

    // Opens the interface now attached at `path`. On failure returns nullptr and sets `error` to an
    // errno value (ENOENT: nothing there; EACCES: no permission; other values as met).
    virtual std::unique_ptr<Handle> Open(const std::string& path, Access access, int& error) = 0;

    // Where the interface at `path` is plugged in and its serial number. The default reads the
    // port from the path and knows no serial number.
    virtual UnitInfo DescribeUnit(const std::string& path) { return {PortFromPath(path), ""}; }

    // After an open failed with EBUSY: who holds the interface ("q5updater (process 1234)"), or ""
    // when that cannot be told.
    virtual std::string BusyHolder(const std::string& path) {
        (void)path;
        return std::string();
    }

    // Registers a listener for arrivals and removals. Returns a registration id above 0, or 0 when
    // notifications cannot be had. Listeners are called only from Pump(), never from inside another
    // call of this interface.
    virtual int RegisterNotification(ChangeListener listener) = 0;
    // Ends a registration; false when the id is not registered.
    virtual bool UnregisterNotification(int registration) = 0;

    // A file descriptor that becomes readable when Pump() has events to deliver, for an event loop
    // to watch; -1 when the backend has none (then the loop calls Pump() on its own schedule).
    virtual int EventFd() const = 0;
    // Delivers every pending arrival and removal to the registered listeners, in order.
    virtual void Pump() = 0;
};

// The backend in use by the process. Installed once at start-up (or by a test); not owned here.
Backend& CurrentBackend();
bool HasBackend();
void SetBackend(Backend* backend);

class ScopedBackend {
  public:
    explicit ScopedBackend(Backend& backend)
        : m_previous(HasBackend() ? &CurrentBackend() : nullptr) {
        SetBackend(&backend);
    }
    ~ScopedBackend() { SetBackend(m_previous); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

  private:
    Backend* m_previous;
};

}  // namespace hid
