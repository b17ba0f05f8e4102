// Serves one SimulatedProduct over a Unix SOCK_SEQPACKET socket, one client at a time
// (docs/socket-protocol.md). The product sits on a bus of the server's own; each message from the
// client is written to it as one output report and each input report it queues goes back as one
// message. While the product is off the bus (a reset, an unplug fault) the server closes the
// connection and stops listening, so a client sees the removal and cannot connect until the
// product is back. Faults that plug other devices act on the server's bus only.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "Simulator/SimulatedProduct.h"

namespace sim {

// Why `path` cannot be a Unix socket's address (empty, or too long for one), or "" when it can.
std::string SocketPathProblem(const std::string& path);

// Where q5sim serves unit `unit` (from 1) of a product with several units: `path` for unit 1,
// "path.K" for unit K.
std::string UnitSocketPath(const std::string& path, uint32_t unit);

// Whether a server answers at the socket `path`; when one does, `holder` names it ("q5sim (pid
// 123)") as far as it can be told. A socket nobody listens on is stale, not live.
bool SocketIsLive(const std::string& path, std::string& holder);

class SocketServer {
  public:
    explicit SocketServer(std::shared_ptr<SimulatedProduct> product);
    // Serves another device of the simulated bus (a replay); Product() must not be called then.
    explicit SocketServer(std::shared_ptr<hid::VirtualDevice> device);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Binds and listens at `path`. A stale socket there is replaced; a socket a server answers
    // at, and any other kind of file, are left alone and refused. False with a reason.
    bool Listen(const std::string& path, std::string& error);
    // Waits up to `timeoutMs` of real time for traffic and serves what came.
    void Step(int timeoutMs);
    bool HasClient() const { return m_client >= 0; }
    // Why the server cannot go on ("" while it can): after a reset the path could not be
    // listened at again, for example because a file other than a socket was put there.
    const std::string& Failure() const { return m_failure; }
    SimulatedProduct& Product() { return *m_product; }

  private:
    bool OpenListener();
    void CloseListener();
    void CloseClient();
    void Accept();
    void ServeRequest();
    void ForwardReplies();

    hid::SimulatedBackend m_bus;
    std::shared_ptr<SimulatedProduct> m_product;
    std::shared_ptr<hid::VirtualDevice> m_device;
    int m_port = 0;
    std::string m_path;
    int m_listener = -1;
    // The socket file this server made, so that only it is ever removed.
    dev_t m_socketDevice = 0;
    ino_t m_socketInode = 0;
    std::string m_failure;
    int m_client = -1;
    std::unique_ptr<hid::Handle> m_handle;
};

}  // namespace sim
