// A virtual HID bus: hid::Backend over devices that live in the process (the simulated product, a
// foreign mouse, a forwarder to a socket). Single-threaded like the rest of the HID layer.
//
// Ports and paths: a device is attached at a numbered port (1, 2, ...) and is either plugged (on
// the bus: enumerated, openable) or unplugged. Its interface path depends on the port only,
// "usb-sim0000:00:14.0-<port>/input0" (the kernel's HID_PHYS form), so a device plugged back into
// the same port is found at the same path.
//
// Time: every wait (read time-outs, write time-outs, latency) goes through os::CurrentClock(), so
// under an os::VirtualClock nothing waits real time. Timers (Schedule) run at the first bus call
// (any Backend or Handle operation, or RunDueTimers) whose clock reading is at or past their due
// time; EventFd() also becomes readable when a timer is due in real time, so an event loop that
// watches it and calls Pump() keeps timers running while nothing else touches the bus.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Hid/Hid.h"
#include "Platform/Os/Clock.h"

namespace hid {

class SimulatedBackend;

// Something that can be attached to the bus. The bus holds it by shared_ptr while it is attached.
class VirtualDevice {
  public:
    virtual ~VirtualDevice() = default;

    virtual Attributes GetAttributes() const = 0;
    virtual Capabilities GetCapabilities() const = 0;
    // The serial number the device reports; "" for none.
    virtual std::string SerialNumber() const { return std::string(); }

    // The device was attached at `port` of `bus` (called once, before its first plugging), or
    // taken off the bus for good. The bus outlives the attachment.
    virtual void OnAttached(SimulatedBackend& bus, int port) {
        (void)bus;
        (void)port;
    }
    virtual void OnDetached() {}

    // One output report was written through an open handle: `length` bytes, report id first
    // (length is 1 to 64). Answers go back through bus.QueueInput(port, ...), at once or later.
    // Return Done when the report was taken, TimedOut to make the write wait its full time-out
    // and fail, NotConnected when the device left the bus instead (it has called Unplug).
    virtual IoResult OnOutputReport(const uint8_t* data, size_t length) = 0;

    // A read found no input report queued. A device whose input comes from outside the process
    // (a socket) waits here up to `timeoutMs` of real time, queues what arrives and returns true.
    // The default returns false: the bus then waits `timeoutMs` on the clock itself.
    virtual bool WaitForInput(uint32_t timeoutMs) {
        (void)timeoutMs;
        return false;
    }
};

// An ordinary HID mouse: other ids, a 5-byte input report, no output report. Writes time out.
class ForeignDevice final : public VirtualDevice {
  public:
    static constexpr uint16_t kVendorId = 0x046D;
    static constexpr uint16_t kProductId = 0xC077;
    Attributes GetAttributes() const override { return {kVendorId, kProductId}; }
    Capabilities GetCapabilities() const override { return {5, 0}; }
    IoResult OnOutputReport(const uint8_t*, size_t) override { return IoResult::TimedOut; }
};

// Failure of Open on demand.
struct OpenFault {
    bool probe = true;       // Open with Access::Probe fails
    bool readWrite = false;  // Open with Access::ReadWrite fails
    int error = EACCES;      // errno handed back
    int count = 1;           // how many opens fail; below 0: until ClearFaults
};

class SimulatedBackend final : public Backend {
  public:
    // Unread input reports kept per open handle. Like hidraw (a ring of 64 with one slot free),
    // a full queue keeps its oldest reports and drops the one arriving.
    static constexpr size_t kQueueDepth = 63;
    static constexpr size_t kMaxReport = 64;

    SimulatedBackend();
    ~SimulatedBackend() override;
    SimulatedBackend(const SimulatedBackend&) = delete;
    SimulatedBackend& operator=(const SimulatedBackend&) = delete;

    static std::string PathOf(int port);

    // Attaches `device` at `port` (0: the lowest free port) and plugs it in: an Arrival is queued.
    // Returns the port, or -1 when the port is taken or the device is null.
    int Plug(std::shared_ptr<VirtualDevice> device, int port = 0);
    // Attaches without plugging in (nothing is queued); the device plugs itself in with Replug.
    int Attach(std::shared_ptr<VirtualDevice> device, int port = 0);
    // Takes the device at `port` off the bus (Removal queued) but keeps it attached. Every handle
    // opened on it is dead from now on: transfers give NotConnected once its queue is read empty.
    bool Unplug(int port);
    // Plugs the attached device back in at the same path (Arrival queued). Old handles stay dead.
    bool Replug(int port);
    // Unplugs if plugged, then forgets the device (OnDetached is called).
    bool Remove(int port);

    bool IsPlugged(int port) const;
    std::shared_ptr<VirtualDevice> DeviceAt(int port) const;
    // Number of handles open now on the current plugging of `port` (both access kinds).
    int OpenHandles(int port) const;

    // Gives one input report (report id first, up to 64 bytes; longer is cut; 0 bytes is a report
    // with no bytes) to every ReadWrite handle open on the current plugging of `port`. Ignored
    // when the port is not plugged.
    void QueueInput(int port, const uint8_t* data, size_t length);

    // Runs `action` `delayMs` milliseconds from now on the current clock (see the header comment).
    void Schedule(uint32_t delayMs, std::function<void()> action);
    void RunDueTimers();
    size_t PendingTimers() const { return m_timers.size(); }

    // Watches a file descriptor of a device (e.g. a socket): EventFd() becomes readable with it,
    // and Pump() calls `onReady` while it is readable or hung up. Returns an id for Unwatch.
    int Watch(int fd, std::function<void()> onReady);
    void Unwatch(int id);

    // Queues a broadcast as it stands (e.g. isInterface = false, which the USB layer ignores).
    void InjectChange(const DeviceChange& change);

    // Faults of the bus itself. Enumerate fails the next `count` times; opens of `port` fail as
    // `fault` says. ClearFaults ends both.
    void FailEnumerate(int count = 1) { m_enumerateFailures = count; }
    void FailOpen(int port, const OpenFault& fault) { m_openFaults[port] = fault; }
    void ClearFaults();

    // hid::Backend
    bool Enumerate(std::vector<std::string>& paths) override;
    std::unique_ptr<Handle> Open(const std::string& path, Access access, int& error) override;
    UnitInfo DescribeUnit(const std::string& path) override;
    int RegisterNotification(ChangeListener listener) override;
    bool UnregisterNotification(int registration) override;
    int EventFd() const override { return m_epollFd; }
    void Pump() override;

    // Used by the handles; not part of the public contract.
    struct Port {
        std::shared_ptr<VirtualDevice> device;
        uint64_t generation = 0;  // of the current plugging; 0 while unplugged
    };
    struct HandleState {
        int port = 0;
        uint64_t generation = 0;
        Access access = Access::Probe;
        std::deque<std::vector<uint8_t>> queue;
    };
    const Port* FindLive(const HandleState& state) const;
    void AddHandle(HandleState* state) { m_handles.push_back(state); }
    void RemoveHandle(HandleState* state);

  private:
    struct Timer {
        uint64_t dueMs;
        uint64_t sequence;
        std::function<void()> action;
    };

    uint64_t NowMs();
    void QueueChange(const DeviceChange& change);
    void ArmTimerFd();
    int FreePort() const;

    std::map<int, Port> m_ports;
    std::vector<HandleState*> m_handles;
    std::vector<Timer> m_timers;
    std::deque<DeviceChange> m_changes;
    std::map<int, ChangeListener> m_listeners;
    std::map<int, OpenFault> m_openFaults;
    std::map<int, std::pair<int, std::function<void()>>> m_watches;
    int m_nextWatch = 1;
    int m_enumerateFailures = 0;
    int m_nextRegistration = 1;
    uint64_t m_nextGeneration = 1;
    uint64_t m_nextTimerSequence = 0;
    // The 32-bit tick count widened to 64 bits so that timers survive its wrap.
    uint32_t m_lastTick = 0;
    uint64_t m_nowMs = 0;
    bool m_clockStarted = false;
    os::Clock* m_clock = nullptr;
    bool m_runningTimers = false;
    int m_eventFd = -1;
    int m_timerFd = -1;
    int m_epollFd = -1;
    // Handles hold a weak reference, so a handle that outlives the bus fails cleanly.
    std::shared_ptr<SimulatedBackend*> m_self;
};

}  // namespace hid
