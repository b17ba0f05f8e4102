/*
 * Implements the virtual bus. Each port holds an attached device and a generation that is nonzero
 * only while the device is plugged. Each open handle registers a HandleState with the port and
 * generation it was opened on and its own input queue. A handle is live only while its port's
 * current generation equals its own, so Unplug and Replug retire old handles without touching
 * them. Changes and timers are signalled through one epoll descriptor over an eventfd and a
 * timerfd, and Pump drains them in a fixed order.
 */
#include "Platform/Hid/Simulated/SimulatedBackend.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Platform/Os/Clock.h"

namespace hid {

namespace {

class SimulatedHandle final : public Handle {
  public:
    // The bus keeps a raw pointer to m_state from here on, so the destructor must take it back out
    // while the bus still exists.
    SimulatedHandle(SimulatedBackend& bus, std::weak_ptr<SimulatedBackend*> self, int port,
                    uint64_t generation, Access access)
        : m_self(std::move(self)) {
        m_state.port = port;
        m_state.generation = generation;
        m_state.access = access;
        bus.AddHandle(&m_state);
    }
    // When the bus is already gone its handle list went with it, so there is nothing to remove.
    ~SimulatedHandle() override {
        if (SimulatedBackend* bus = Bus()) {
            bus->RemoveHandle(&m_state);
        }
    }
    SimulatedHandle(const SimulatedHandle&) = delete;
    SimulatedHandle& operator=(const SimulatedHandle&) = delete;

    bool GetAttributes(Attributes& out) override {
        std::shared_ptr<VirtualDevice> device = LiveDevice();
        if (!device) {
            return false;
        }
        out = device->GetAttributes();
        return true;
    }

    bool GetCapabilities(Capabilities& out) override {
        std::shared_ptr<VirtualDevice> device = LiveDevice();
        if (!device) {
            return false;
        }
        out = device->GetCapabilities();
        return true;
    }

    // The queue depth is fixed at 64, as on Linux.
    bool SetNumInputBuffers(int) override { return LiveDevice() != nullptr; }

    // The queue is emptied even on a dead handle; the result only reports whether the handle is
    // still live.
    bool FlushQueue() override {
        m_state.queue.clear();
        return LiveDevice() != nullptr;
    }

    // Timers run first so that anything due by now, such as a device unplugging itself, takes
    // effect before this write is judged. A missing bus wins over bad arguments, and a Probe
    // handle always gets OtherError.
    IoResult Write(const uint8_t* data, size_t length, uint32_t timeoutMs) override {
        SimulatedBackend* bus = Bus();
        if (bus == nullptr) {
            return IoResult::NotConnected;
        }
        bus->RunDueTimers();
        if (m_state.access != Access::ReadWrite || data == nullptr || length == 0 ||
            length > SimulatedBackend::kMaxReport) {
            return IoResult::OtherError;
        }
        std::shared_ptr<VirtualDevice> device = LiveDevice();
        if (!device) {
            return IoResult::NotConnected;
        }
        const IoResult result = device->OnOutputReport(data, length);
        // The device asked for a time-out: the full timeOutMs passes on the current clock, so a
        // virtual clock advances instead of blocking, and timers that came due meanwhile run
        // before returning.
        if (result == IoResult::TimedOut) {
            os::CurrentClock().Sleep(timeoutMs);
            // The bus is looked up again through the weak pointer rather than reused.
            if ((bus = Bus()) != nullptr) {
                bus->RunDueTimers();
            }
        }
        return result;
    }

    // Queued reports are handed out before liveness is checked, so reports from before an unplug
    // can still be read. Only then does it wait, run the timers that may have queued input, and
    // try once more.
    IoResult Read(uint8_t* buffer, size_t capacity, size_t& bytesRead,
                  uint32_t timeoutMs) override {
        SimulatedBackend* bus = Bus();
        if (bus == nullptr) {
            return IoResult::NotConnected;
        }
        bus->RunDueTimers();
        if (m_state.access != Access::ReadWrite || (buffer == nullptr && capacity > 0)) {
            return IoResult::OtherError;
        }
        if (Deliver(buffer, capacity, bytesRead)) {
            return IoResult::Done;
        }
        std::shared_ptr<VirtualDevice> device = LiveDevice();
        if (!device) {
            return IoResult::NotConnected;
        }
        // A device that waits for itself (a socket) returns true and the bus does not sleep again.
        // A zero time-out never sleeps, so an empty poll returns TimedOut at once while the device
        // is live.
        if (!device->WaitForInput(timeoutMs) && timeoutMs > 0) {
            os::CurrentClock().Sleep(timeoutMs);
        }
        if ((bus = Bus()) == nullptr) {
            return IoResult::NotConnected;
        }
        bus->RunDueTimers();
        if (Deliver(buffer, capacity, bytesRead)) {
            return IoResult::Done;
        }
        return LiveDevice() ? IoResult::TimedOut : IoResult::NotConnected;
    }

  private:
    // Null once the bus destructor has reset its shared pointer, since the weak pointer then no
    // longer locks.
    SimulatedBackend* Bus() const {
        std::shared_ptr<SimulatedBackend*> self = m_self.lock();
        return self ? *self : nullptr;
    }

    // Null when the bus is gone, the port was removed, the port is unplugged, or it has been
    // replugged since this handle opened; in the last case the generations differ.
    std::shared_ptr<VirtualDevice> LiveDevice() const {
        SimulatedBackend* bus = Bus();
        if (bus == nullptr) {
            return nullptr;
        }
        const SimulatedBackend::Port* port = bus->FindLive(m_state);
        return port != nullptr ? port->device : nullptr;
    }

    // Reports queued before an unplug are still handed out, as hidraw does.
    bool Deliver(uint8_t* buffer, size_t capacity, size_t& bytesRead) {
        if (m_state.queue.empty()) {
            return false;
        }
        // A report longer than capacity is cut to capacity and the rest is lost. With capacity 0
        // the report is still consumed and counted as delivered with 0 bytes read.
        const std::vector<uint8_t>& report = m_state.queue.front();
        const size_t n = std::min(capacity, report.size());
        if (n > 0) {
            std::memcpy(buffer, report.data(), n);
        }
        bytesRead = n;
        m_state.queue.pop_front();
        return true;
    }

    std::weak_ptr<SimulatedBackend*> m_self;
    SimulatedBackend::HandleState m_state;
};

}  // namespace

// Each descriptor that fails to be made stays negative and is skipped. If epoll fails, EventFd()
// returns that negative value. Both fds feed one epoll set, so a single descriptor turns readable
// for queued changes or for a timer that is due.
SimulatedBackend::SimulatedBackend() : m_self(std::make_shared<SimulatedBackend*>(this)) {
    m_eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    m_epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (m_epollFd >= 0) {
        for (int fd : {m_eventFd, m_timerFd}) {
            if (fd >= 0) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.fd = fd;
                epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev);
            }
        }
    }
}

// m_self is reset first so live handles see no bus. The ports are swapped out before OnDetached,
// so a device that calls back into the bus, such as Unplug or Unwatch, finds no ports.
SimulatedBackend::~SimulatedBackend() {
    m_self.reset();
    std::map<int, Port> ports;
    ports.swap(m_ports);
    for (auto& [number, port] : ports) {
        port.device->OnDetached();
    }
    for (int fd : {m_epollFd, m_timerFd, m_eventFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// For example, port 3 gives "usb-sim0000:00:14.0-3/input0".
std::string SimulatedBackend::PathOf(int port) {
    return "usb-sim0000:00:14.0-" + std::to_string(port) + "/input0";
}

// The lowest unused number from 1 upward: with ports {1, 2, 4} attached it returns 3.
int SimulatedBackend::FreePort() const {
    int port = 1;
    while (m_ports.count(port) != 0) {
        ++port;
    }
    return port;
}

// The entry exists, unplugged (generation 0), before OnAttached runs, so a device may Replug
// itself from inside that call.
int SimulatedBackend::Attach(std::shared_ptr<VirtualDevice> device, int port) {
    if (!device || port < 0) {
        return -1;
    }
    if (port == 0) {
        port = FreePort();
    } else if (m_ports.count(port) != 0) {
        return -1;
    }
    m_ports[port].device = device;
    device->OnAttached(*this, port);
    return port;
}

// If the device already plugged itself in during OnAttached, Replug returns false and nothing more
// is queued; the port is returned either way.
int SimulatedBackend::Plug(std::shared_ptr<VirtualDevice> device, int port) {
    port = Attach(std::move(device), port);
    if (port > 0) {
        Replug(port);
    }
    return port;
}

bool SimulatedBackend::Unplug(int port) {
    auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second.generation == 0) {
        return false;
    }
    // Generation 0 no longer matches any handle, while their queues stay readable.
    it->second.generation = 0;
    QueueChange({ChangeKind::Removal, true, PathOf(port)});
    return true;
}

// Generations come from a counter starting at 1 and are never reused. For example, plug gives 1,
// then unplug, then replug gives 2, and a handle holding 1 stays dead for good.
bool SimulatedBackend::Replug(int port) {
    auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second.generation != 0) {
        return false;
    }
    it->second.generation = m_nextGeneration++;
    QueueChange({ChangeKind::Arrival, true, PathOf(port)});
    return true;
}

bool SimulatedBackend::Remove(int port) {
    auto it = m_ports.find(port);
    if (it == m_ports.end()) {
        return false;
    }
    // Queues a Removal only if the port was plugged. Its fault settings go with the port, and
    // OnDetached runs after the entry is erased.
    Unplug(port);
    std::shared_ptr<VirtualDevice> device = std::move(it->second.device);
    m_ports.erase(it);
    m_openFaults.erase(port);
    device->OnDetached();
    return true;
}

bool SimulatedBackend::IsPlugged(int port) const {
    auto it = m_ports.find(port);
    return it != m_ports.end() && it->second.generation != 0;
}

std::shared_ptr<VirtualDevice> SimulatedBackend::DeviceAt(int port) const {
    auto it = m_ports.find(port);
    return it != m_ports.end() ? it->second.device : nullptr;
}

int SimulatedBackend::OpenHandles(int port) const {
    auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second.generation == 0) {
        return 0;
    }
    // Handles from earlier pluggings of the port are not counted.
    return static_cast<int>(std::count_if(m_handles.begin(), m_handles.end(), [&](auto* h) {
        return h->port == port && h->generation == it->second.generation;
    }));
}

const SimulatedBackend::Port* SimulatedBackend::FindLive(const HandleState& state) const {
    auto it = m_ports.find(state.port);
    // The generation check covers both an unplugged port and one replugged since the handle was
    // opened.
    if (it == m_ports.end() || it->second.generation == 0 ||
        it->second.generation != state.generation) {
        return nullptr;
    }
    return &it->second;
}

void SimulatedBackend::RemoveHandle(HandleState* state) {
    m_handles.erase(std::remove(m_handles.begin(), m_handles.end(), state), m_handles.end());
}

void SimulatedBackend::QueueInput(int port, const uint8_t* data, size_t length) {
    auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second.generation == 0 || (data == nullptr && length > 0)) {
        return;
    }
    // Each matching ReadWrite handle gets its own copy. Probe handles never receive input, and a
    // handle already holding 63 reports drops this one.
    length = std::min(length, kMaxReport);
    for (HandleState* h : m_handles) {
        if (h->port == port && h->generation == it->second.generation &&
            h->access == Access::ReadWrite && h->queue.size() < kQueueDepth) {
            h->queue.emplace_back(data, data + length);
        }
    }
}

// Widens the 32-bit tick to 64 bits. The unsigned difference survives the wrap: a last tick of
// 0xFFFFFFF0 and a new tick of 0x10 add 32 ms. The first reading anchors time to the tick itself.
uint64_t SimulatedBackend::NowMs() {
    os::Clock& clock = os::CurrentClock();
    const uint32_t tick = clock.TickCount();
    if (!m_clockStarted) {
        m_clockStarted = true;
        m_nowMs = tick;
    } else if (&clock != m_clock) {
        // Another clock was installed (a test's virtual clock): its readings are unrelated to
        // the last one's, so time goes on from here instead of jumping.
    } else {
        m_nowMs += static_cast<uint32_t>(tick - m_lastTick);
    }
    m_lastTick = tick;
    m_clock = &clock;
    return m_nowMs;
}

void SimulatedBackend::Schedule(uint32_t delayMs, std::function<void()> action) {
    // The sequence orders timers that share a due time by scheduling order.
    m_timers.push_back({NowMs() + delayMs, m_nextTimerSequence++, std::move(action)});
    ArmTimerFd();
}

// The guard makes a nested call from inside a timer action return at once; the outer loop then
// picks up anything that action made due. Each pass rereads the clock and runs the earliest due
// timer, ties going to the lowest sequence.
void SimulatedBackend::RunDueTimers() {
    if (m_runningTimers) {
        return;
    }
    m_runningTimers = true;
    for (;;) {
        const uint64_t now = NowMs();
        auto due = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->dueMs <= now && (due == m_timers.end() || it->dueMs < due->dueMs ||
                                     (it->dueMs == due->dueMs && it->sequence < due->sequence))) {
                due = it;
            }
        }
        if (due == m_timers.end()) {
            break;
        }
        // The action is moved out and erased before it runs, because it may Schedule, and growing
        // the vector would invalidate the iterator. A timer it schedules with delay 0 runs in this
        // same call.
        std::function<void()> action = std::move(due->action);
        m_timers.erase(due);
        action();
    }
    m_runningTimers = false;
    ArmTimerFd();
}

void SimulatedBackend::ArmTimerFd() {
    if (m_timerFd < 0) {
        return;
    }
    itimerspec timing{};
    if (!m_timers.empty()) {
        // Uses m_nowMs, the last reading, rather than a new one. For example, 1500 ms becomes 1 s
        // plus 500000000 ns. With no timers the value stays zero, which disarms the timerfd.
        uint64_t next = m_timers.front().dueMs;
        for (const Timer& t : m_timers) {
            next = std::min(next, t.dueMs);
        }
        const uint64_t now = m_nowMs;
        // At least 1 ms: a zero it_value would disarm the timer instead.
        const uint64_t delay = next > now ? next - now : 1;
        timing.it_value.tv_sec = static_cast<time_t>(delay / 1000);
        timing.it_value.tv_nsec = static_cast<long>(delay % 1000) * 1000000L;
    }
    timerfd_settime(m_timerFd, 0, &timing, nullptr);
}

void SimulatedBackend::QueueChange(const DeviceChange& change) {
    m_changes.push_back(change);
    if (m_eventFd >= 0) {
        const uint64_t one = 1;
        // Each change adds one to the eventfd's counter, keeping the epoll set readable until Pump
        // reads it.
        ssize_t written = write(m_eventFd, &one, sizeof one);
        (void)written;
    }
}

int SimulatedBackend::Watch(int fd, std::function<void()> onReady) {
    const int id = m_nextWatch++;
    m_watches[id] = {fd, std::move(onReady)};
    if (m_epollFd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        // Adding the fd to the epoll set makes EventFd() readable whenever this fd is.
        epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev);
    }
    return id;
}

void SimulatedBackend::Unwatch(int id) {
    auto it = m_watches.find(id);
    if (it == m_watches.end()) {
        return;
    }
    if (m_epollFd >= 0) {
        // Removal is by the fd stored with the watch.
        epoll_ctl(m_epollFd, EPOLL_CTL_DEL, it->second.first, nullptr);
    }
    m_watches.erase(it);
}

void SimulatedBackend::InjectChange(const DeviceChange& change) {
    QueueChange(change);
}

void SimulatedBackend::ClearFaults() {
    m_enumerateFailures = 0;
    m_openFaults.clear();
}

bool SimulatedBackend::Enumerate(std::vector<std::string>& paths) {
    RunDueTimers();
    // On a failing call `paths` is left as it was, and the budget drops by one.
    if (m_enumerateFailures > 0) {
        --m_enumerateFailures;
        return false;
    }
    paths.clear();
    // Only plugged ports are listed, in ascending port order.
    for (const auto& [number, port] : m_ports) {
        if (port.generation != 0) {
            paths.push_back(PathOf(number));
        }
    }
    return true;
}

UnitInfo SimulatedBackend::DescribeUnit(const std::string& path) {
    UnitInfo unit{PortFromPath(path), ""};
    // The serial comes from any attached device at that path, plugged or not, and stays "" when
    // none matches.
    for (const auto& [number, port] : m_ports) {
        if (port.device && PathOf(number) == path) {
            unit.serial = port.device->SerialNumber();
        }
    }
    return unit;
}

std::unique_ptr<Handle> SimulatedBackend::Open(const std::string& path, Access access, int& error) {
    RunDueTimers();
    for (auto& [number, port] : m_ports) {
        if (port.generation == 0 || PathOf(number) != path) {
            continue;
        }
        // A count of 0 is ignored. A positive count fails that many opens, so 2 fails two opens
        // and then succeeds. A negative count is never decremented and fails until ClearFaults.
        auto fault = m_openFaults.find(number);
        if (fault != m_openFaults.end() && fault->second.count != 0 &&
            (access == Access::Probe ? fault->second.probe : fault->second.readWrite)) {
            if (fault->second.count > 0) {
                --fault->second.count;
            }
            error = fault->second.error;
            return nullptr;
        }
        return std::make_unique<SimulatedHandle>(*this, m_self, number, port.generation, access);
    }
    // Reached for a path with no plugged port, including one that is attached but unplugged.
    error = ENOENT;
    return nullptr;
}

int SimulatedBackend::RegisterNotification(ChangeListener listener) {
    // Ids start at 1, so 0 is never a valid registration and marks a rejected null listener.
    if (!listener) {
        return 0;
    }
    const int id = m_nextRegistration++;
    m_listeners[id] = std::move(listener);
    return id;
}

bool SimulatedBackend::UnregisterNotification(int registration) {
    return m_listeners.erase(registration) != 0;
}

void SimulatedBackend::Pump() {
    uint64_t count = 0;
    // Reading both nonblocking fds resets their readiness; a read with nothing pending just fails.
    if (m_eventFd >= 0) {
        ssize_t got = read(m_eventFd, &count, sizeof count);
        (void)got;
    }
    if (m_timerFd >= 0) {
        ssize_t got = read(m_timerFd, &count, sizeof count);
        (void)got;
    }
    // Order matters: timers first, then watches, then changes, so that changes queued by timers or
    // watch callbacks go out in this same Pump.
    RunDueTimers();
    // The ids are copied first because a callback may Unwatch, as SocketDevice does when its peer
    // closes.
    std::vector<int> watchIds;
    for (const auto& [id, watch] : m_watches) {
        watchIds.push_back(id);
    }
    for (int id : watchIds) {
        auto it = m_watches.find(id);
        if (it == m_watches.end()) {
            continue;  // ended by an earlier callback
        }
        pollfd pfd{it->second.first, POLLIN, 0};
        // poll reports POLLHUP even though only POLLIN was asked for, so a hung-up socket also
        // fires its callback.
        if (poll(&pfd, 1, 0) == 1) {
            // Copied before the call, because the callback may erase the watch entry that holds
            // the function.
            std::function<void()> onReady = it->second.second;
            onReady();
        }
    }
    while (!m_changes.empty()) {
        // Each change is popped before delivery, so changes a listener queues are delivered in
        // this same loop.
        const DeviceChange change = m_changes.front();
        m_changes.pop_front();
        DeliverChange(m_listeners, change);
    }
}

}  // namespace hid
