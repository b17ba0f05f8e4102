#include "Simulator/SocketServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {
// The same time-out the updater gives a write.
constexpr uint32_t kWriteTimeoutMs = 500;
}  // namespace

std::string SocketPathProblem(const std::string& path) {
    if (path.empty()) {
        return "no socket path given";
    }
    constexpr size_t kMost = sizeof(sockaddr_un{}.sun_path) - 1;
    if (path.size() > kMost) {
        return "the socket path " + path + " is " + std::to_string(path.size()) +
               " bytes long, and a Unix socket address holds at most " + std::to_string(kMost) +
               " (" + std::strerror(ENAMETOOLONG) + ")";
    }
    return "";
}

std::string UnitSocketPath(const std::string& path, uint32_t unit) {
    return unit <= 1 ? path : path + "." + std::to_string(unit);
}

bool SocketIsLive(const std::string& path, std::string& holder) {
    holder.clear();
    if (!SocketPathProblem(path).empty()) {
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = result == 0 ? 0 : errno;
    bool live = false;
    if (result == 0) {
        live = true;
        // The listener's process, as it was when it began to listen.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0) {
            char name[64] = {};
            const std::string comm = "/proc/" + std::to_string(peer.pid) + "/comm";
            const int commFd = open(comm.c_str(), O_RDONLY | O_CLOEXEC);
            if (commFd >= 0) {
                const ssize_t got = read(commFd, name, sizeof name - 1);
                name[got > 0 ? got : 0] = '\0';
                close(commFd);
            }
            std::string program(name);
            if (!program.empty() && program.back() == '\n') {
                program.pop_back();
            }
            holder =
                (program.empty() ? "process" : program) + " (pid " + std::to_string(peer.pid) + ")";
        }
    } else if (error == EAGAIN || error == EPROTOTYPE) {
        // A full queue is a listener that is busy; a socket of another type belongs to some
        // other program.
        live = true;
    }
    if (live && holder.empty()) {
        holder = error == EPROTOTYPE ? "a socket of another kind" : "another program";
    }
    close(fd);
    return live;
}

SocketServer::SocketServer(std::shared_ptr<SimulatedProduct> product)
    : m_product(std::move(product)), m_device(m_product) {
    m_port = m_bus.Plug(m_product);
}

// The device plugs itself in (or stays off the bus) as it sees fit.
SocketServer::SocketServer(std::shared_ptr<hid::VirtualDevice> device)
    : m_device(std::move(device)) {
    m_port = m_bus.Attach(m_device);
}

SocketServer::~SocketServer() {
    CloseClient();
    CloseListener();
}

bool SocketServer::Listen(const std::string& path, std::string& error) {
    error = SocketPathProblem(path);
    if (!error.empty()) {
        return false;
    }
    m_path = path;
    if (!OpenListener()) {
        error = m_failure;
        return false;
    }
    return true;
}

bool SocketServer::OpenListener() {
    if (m_listener >= 0) {
        return true;
    }
    // Only a socket is ever removed from the path: whatever else is there belongs to the user.
    struct stat info {};
    if (lstat(m_path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            m_failure = m_path + " exists and is not a socket (q5sim replaces only a socket)";
            return false;
        }
        // Only a stale socket is replaced: taking the path of a running server would leave it
        // serving nobody, and its end would remove our socket.
        std::string holder;
        if (SocketIsLive(m_path, holder)) {
            m_failure =
                m_path + " is in use: " + holder + " serves on it; end it or choose another path";
            return false;
        }
        if (unlink(m_path.c_str()) != 0 && errno != ENOENT) {
            m_failure = "cannot replace the old socket " + m_path + ": " + std::strerror(errno);
            return false;
        }
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 1) != 0 || lstat(m_path.c_str(), &info) != 0) {
        m_failure = "cannot listen at " + m_path + ": " + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    m_socketDevice = info.st_dev;
    m_socketInode = info.st_ino;
    m_listener = fd;
    return true;
}

void SocketServer::CloseListener() {
    if (m_listener < 0) {
        return;
    }
    close(m_listener);
    m_listener = -1;
    // The path may have been taken over meanwhile: remove our own socket and nothing else.
    struct stat info {};
    if (lstat(m_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
        info.st_dev == m_socketDevice && info.st_ino == m_socketInode) {
        unlink(m_path.c_str());
    }
}

void SocketServer::CloseClient() {
    m_handle.reset();
    if (m_client >= 0) {
        close(m_client);
        m_client = -1;
    }
}

void SocketServer::Accept() {
    const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (m_client >= 0) {
        // A client that has just gone and a newcomer (the next program run on this unit) can
        // arrive in one wait: the old one's hang-up is taken first, not held against the new one.
        pollfd current = {m_client, POLLIN, 0};
        if (poll(&current, 1, 0) == 1 && (current.revents & (POLLHUP | POLLERR)) != 0) {
            CloseClient();
        }
    }
    if (m_client >= 0) {
        close(fd);  // one client at a time: the newcomer sees the product removed at once
        return;
    }
    int error = 0;
    m_handle = m_bus.Open(hid::SimulatedBackend::PathOf(m_port), hid::Access::ReadWrite, error);
    if (!m_handle) {
        close(fd);
        return;
    }
    m_client = fd;
}

void SocketServer::ForwardReplies() {
    for (;;) {
        uint8_t report[kReportSize] = {};
        size_t got = 0;
        const hid::IoResult result = m_handle->Read(report, sizeof report, got, 0);
        if (result == hid::IoResult::TimedOut) {
            return;
        }
        if (result != hid::IoResult::Done) {
            CloseClient();
            return;
        }
        if (send(m_client, report, sizeof report, MSG_NOSIGNAL) != sizeof report) {
            CloseClient();
            return;
        }
    }
}

void SocketServer::ServeRequest() {
    uint8_t report[kReportSize] = {};
    const ssize_t n = recv(m_client, report, sizeof report, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        CloseClient();
        return;
    }
    // A shorter message is padded with zeros, as the output report it stands for would be.
    const hid::IoResult result = m_handle->Write(report, sizeof report, kWriteTimeoutMs);
    if (result == hid::IoResult::NotConnected || result == hid::IoResult::OtherError ||
        result == hid::IoResult::InvalidHandle) {
        CloseClient();
        return;
    }
    ForwardReplies();
}

void SocketServer::Step(int timeoutMs) {
    m_bus.Pump();
    if (!m_bus.IsPlugged(m_port)) {
        CloseClient();
        CloseListener();
    } else if (m_listener < 0 && !m_path.empty() && m_failure.empty() && !OpenListener()) {
        return;  // the owner reads Failure() and ends
    }
    pollfd fds[3] = {};
    nfds_t count = 0;
    if (m_listener >= 0) {
        fds[count++] = {m_listener, POLLIN, 0};
    }
    if (m_client >= 0) {
        fds[count++] = {m_client, POLLIN, 0};
    }
    if (m_bus.EventFd() >= 0) {
        fds[count++] = {m_bus.EventFd(), POLLIN, 0};
    }
    if (poll(fds, count, timeoutMs) <= 0) {
        return;
    }
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        if (fds[i].fd == m_listener) {
            Accept();
        } else if (fds[i].fd == m_client) {
            ServeRequest();
        }
    }
    m_bus.Pump();
}

}  // namespace sim
