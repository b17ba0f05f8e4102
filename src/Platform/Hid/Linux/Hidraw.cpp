#include "Platform/Hid/Linux/Hidraw.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace hid::linux {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`, restarting after signals. Done when one of the
// events is set (also when hang-up is set beside it: queued data comes first).
IoResult WaitFor(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        const long long leftMs = left.count() < 0 ? 0 : left.count();
        pollfd pfd{fd, events, 0};
        const int ready = poll(&pfd, 1, leftMs > INT_MAX ? INT_MAX : static_cast<int>(leftMs));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return MapErrno(errno);
        }
        if (ready == 0) {
            if (SteadyClock::now() < deadline) {
                continue;  // a clamped wait ended early
            }
            return IoResult::TimedOut;
        }
        if ((pfd.revents & events) != 0) {
            return IoResult::Done;
        }
        return MapPollEvents(pfd.revents);
    }
}

SteadyClock::time_point DeadlineAfter(uint32_t timeoutMs) {
    return SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
}

// An error other than the ones that name a gone device may still come from one (a hidraw read of
// a removed device fails with EIO); the node's hang-up flag tells.
IoResult ClassifyFailure(int fd, int error) {
    const IoResult mapped = MapErrno(error);
    if (mapped != IoResult::OtherError) {
        return mapped;
    }
    pollfd pfd{fd, 0, 0};
    if (poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLHUP | POLLERR)) != 0) {
        return IoResult::NotConnected;
    }
    return mapped;
}

}  // namespace

IoResult MapErrno(int error) {
    switch (error) {
        case ENODEV:
        case ESHUTDOWN:
        case EPIPE:
            return IoResult::NotConnected;
        case EBADF:
            return IoResult::InvalidHandle;
        case EAGAIN:
        case ETIMEDOUT:
            return IoResult::TimedOut;
        default:
            return IoResult::OtherError;
    }
}

IoResult MapPollEvents(short revents) {
    if ((revents & POLLNVAL) != 0) {
        return IoResult::InvalidHandle;
    }
    if ((revents & (POLLHUP | POLLERR)) != 0) {
        return IoResult::NotConnected;
    }
    return IoResult::OtherError;
}

IoResult WriteReport(int fd, const uint8_t* data, size_t length, uint32_t timeoutMs) {
    if (fd < 0) {
        return IoResult::InvalidHandle;
    }
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        const IoResult ready = WaitFor(fd, POLLOUT, deadline);
        if (ready != IoResult::Done) {
            return ready;
        }
        const ssize_t written = write(fd, data, length);
        if (written >= 0) {
            return static_cast<size_t>(written) == length ? IoResult::Done : IoResult::OtherError;
        }
        if (errno == EINTR || errno == EAGAIN) {
            continue;  // the wait above ends the loop at the deadline
        }
        return ClassifyFailure(fd, errno);
    }
}

IoResult ReadReport(int fd, bool prefixReportId, uint8_t* buffer, size_t capacity,
                    size_t& bytesRead, uint32_t timeoutMs) {
    bytesRead = 0;
    if (fd < 0) {
        return IoResult::InvalidHandle;
    }
    const size_t offset = prefixReportId && capacity > 0 ? 1 : 0;
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        const IoResult ready = WaitFor(fd, POLLIN, deadline);
        if (ready != IoResult::Done) {
            return ready;
        }
        const ssize_t got = read(fd, buffer + offset, capacity - offset);
        if (got >= 0) {
            if (offset == 1) {
                buffer[0] = 0;
            }
            bytesRead = static_cast<size_t>(got) + offset;
            return IoResult::Done;
        }
        if (errno == EINTR || errno == EAGAIN) {
            continue;
        }
        return ClassifyFailure(fd, errno);
    }
}

bool DrainReports(int fd, int limit) {
    if (fd < 0) {
        return false;
    }
    uint8_t scratch[64];
    for (int dropped = 0; dropped < limit; ++dropped) {
        // A hidraw read hands over one whole report and drops what does not fit.
        if (read(fd, scratch, sizeof scratch) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN;
        }
    }
    return true;
}

}  // namespace hid::linux
