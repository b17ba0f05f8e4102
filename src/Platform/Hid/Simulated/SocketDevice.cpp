/*
 * Provides a virtual device whose reports travel over a Unix SOCK_SEQPACKET socket, one message
 * each. Output reports go as fixed 64-byte messages, and incoming messages become input reports on
 * the bus. Attaching connects, watches the socket and plugs in. When the connect fails or the peer
 * closes, the device unplugs and retries through a bus timer every kReconnectMs, plugging back in
 * at the same port once connected. Callbacks hold weak pointers, so a watch or timer firing after
 * the device is destroyed does nothing.
 */
#include "Platform/Hid/Simulated/SocketDevice.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hid {

SocketDevice::SocketDevice(std::string socketPath, Attributes attributes)
    : m_path(std::move(socketPath)), m_attributes(attributes) {}

SocketDevice::~SocketDevice() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool SocketDevice::Connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path would leave no room for the terminating zero copied below.
    if (m_path.empty() || m_path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

// Connected: watch the socket and plug in.
void SocketDevice::SetUp() {
    std::weak_ptr<SocketDevice> weak = weak_from_this();
    // The watch is set up before Replug, so input arriving as soon as the device is plugged is
    // already noticed by Pump.
    m_watch = m_bus->Watch(m_fd, [weak] {
        if (std::shared_ptr<SocketDevice> self = weak.lock()) {
            self->Drain();
        }
    });
    m_bus->Replug(m_port);
}

void SocketDevice::Disconnect() {
    if (m_bus != nullptr && m_watch != 0) {
        m_bus->Unwatch(m_watch);
    }
    m_watch = 0;
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_bus != nullptr) {
        // Unplugging retires every open handle. A reconnect is scheduled only while the device is
        // still attached.
        m_bus->Unplug(m_port);
        ScheduleReconnect();
    }
}

void SocketDevice::ScheduleReconnect() {
    // The flag keeps repeated disconnects from stacking several reconnect timers.
    if (m_reconnectPending || m_bus == nullptr) {
        return;
    }
    m_reconnectPending = true;
    std::weak_ptr<SocketDevice> weak = weak_from_this();
    m_bus->Schedule(kReconnectMs, [weak] {
        std::shared_ptr<SocketDevice> self = weak.lock();
        if (!self) {
            return;
        }
        self->m_reconnectPending = false;
        // Nothing to do if the device was detached or reconnected meanwhile.
        if (self->m_bus == nullptr || self->m_fd >= 0) {
            return;
        }
        if (self->Connect()) {
            self->SetUp();
        } else {
            self->ScheduleReconnect();
        }
    });
}

void SocketDevice::OnAttached(SimulatedBackend& bus, int port) {
    m_bus = &bus;
    m_port = port;
    // An already connected socket is reused rather than opened again.
    if (m_fd >= 0 || Connect()) {
        SetUp();
    } else {
        ScheduleReconnect();
    }
}

void SocketDevice::OnDetached() {
    if (m_bus != nullptr && m_watch != 0) {
        m_bus->Unwatch(m_watch);
    }
    m_watch = 0;
    // With m_bus null, a reconnect timer still pending finds nothing to do.
    m_bus = nullptr;
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

IoResult SocketDevice::OnOutputReport(const uint8_t* data, size_t length) {
    if (m_fd < 0) {
        return IoResult::NotConnected;
    }
    // Messages still waiting in the socket are older than this report: a real driver's queue
    // would have lost them to the flush before the write.
    uint8_t stale[SimulatedBackend::kMaxReport];
    while (recv(m_fd, stale, sizeof stale, MSG_DONTWAIT) > 0) {
    }
    // The report is zero-padded to 64 bytes. A failed or short send counts as the peer gone: the
    // device unplugs and returns NotConnected, as the VirtualDevice contract asks.
    uint8_t report[SimulatedBackend::kMaxReport] = {};
    std::memcpy(report, data, std::min(length, sizeof report));
    if (send(m_fd, report, sizeof report, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof report)) {
        Disconnect();
        return IoResult::NotConnected;
    }
    return IoResult::Done;
}

bool SocketDevice::WaitForInput(uint32_t timeoutMs) {
    if (m_fd < 0) {
        return false;
    }
    pollfd pfd{m_fd, POLLIN, 0};
    int ready;
    do {
        // An interrupted poll is retried with the full time-out again.
        ready = poll(&pfd, 1, static_cast<int>(timeoutMs));
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) {
        Drain();
    }
    // Returns true whenever connected, even on time-out, so the bus does not wait a second time.
    return true;
}

void SocketDevice::Drain() {
    while (m_fd >= 0) {
        uint8_t report[SimulatedBackend::kMaxReport];
        // Messages longer than 64 bytes arrive cut to 64 bytes.
        const ssize_t n = recv(m_fd, report, sizeof report, MSG_DONTWAIT);
        if (n > 0) {
            if (m_bus != nullptr) {
                m_bus->QueueInput(m_port, report, static_cast<size_t>(n));
            }
            continue;
        }
        // Only "nothing more for now" stops the drain quietly. Any other error, like a 0-byte
        // read, disconnects, and the loop then ends because m_fd is negative.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        }
        // 0 bytes on a SOCK_SEQPACKET socket is the server's close.
        Disconnect();
        break;
    }
}

}  // namespace hid
