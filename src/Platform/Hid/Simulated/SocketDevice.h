// The client side of a product served over a Unix socket (`--simulate=unix:PATH`, see
// docs/socket-protocol.md): a VirtualDevice that forwards each output report to the socket and
// queues each message that comes back as an input report.
//
// The socket is SOCK_SEQPACKET: one message is exactly one 64-byte report, in each direction.
// Connected means plugged in; the server closing the connection (or a failed send) means the device
// was removed (noticed at the next transfer, or by Pump() through the bus's fd watch). While
// unplugged the device tries to connect again every kReconnectMs on the bus's timers, and plugs
// itself back in when that succeeds (a product that reset comes back this way).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Hid/Simulated/SimulatedBackend.h"

namespace hid {

class SocketDevice final : public VirtualDevice, public std::enable_shared_from_this<SocketDevice> {
  public:
    static constexpr uint32_t kReconnectMs = 100;

    // Make it with std::make_shared (its reconnect timer holds a weak reference).
    // `attributes` are the product's ids, reported whether or not the socket is connected.
    SocketDevice(std::string socketPath, Attributes attributes);
    ~SocketDevice() override;
    SocketDevice(const SocketDevice&) = delete;
    SocketDevice& operator=(const SocketDevice&) = delete;

    bool IsConnected() const { return m_fd >= 0; }

    Attributes GetAttributes() const override { return m_attributes; }
    Capabilities GetCapabilities() const override { return {64, 64}; }
    // Connects at once when it can; otherwise the device stays unplugged and keeps trying.
    void OnAttached(SimulatedBackend& bus, int port) override;
    void OnDetached() override;
    IoResult OnOutputReport(const uint8_t* data, size_t length) override;
    // Waits up to `timeoutMs` of real time for one message from the server.
    bool WaitForInput(uint32_t timeoutMs) override;

  private:
    bool Connect();
    void Disconnect();
    void ScheduleReconnect();
    // Moves every message waiting in the socket to the bus; disconnects on the server's close.
    void Drain();
    void SetUp();

    std::string m_path;
    Attributes m_attributes;
    int m_fd = -1;
    SimulatedBackend* m_bus = nullptr;
    int m_port = 0;
    bool m_reconnectPending = false;
    int m_watch = 0;
};

}  // namespace hid
