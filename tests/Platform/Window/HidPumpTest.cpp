// The HID backend's events reach their listeners from the event loop.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <QCoreApplication>

#include <deque>
#include <map>

#include "Platform/Hid/Hid.h"
#include "Platform/Window/HidPump.h"

namespace {

// A backend whose events wait behind an eventfd, as the Linux backend's udev monitor does.
class EventFdBackend final : public hid::Backend {
  public:
    // The counter starts at zero and is non-blocking, so the read in Pump returns at once even
    // when nothing was queued.
    EventFdBackend() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~EventFdBackend() override { close(m_fd); }

    // Each change adds 1 to the counter, which makes the descriptor readable for the pump; if the
    // write fails, ASSERT_EQ returns from Queue.
    void Queue(hid::DeviceChange change) {
        m_pending.push_back(std::move(change));
        const uint64_t one = 1;
        ASSERT_EQ(write(m_fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }

    // No devices are listed, and Open below fails every time with ENOENT.
    bool Enumerate(std::vector<std::string>& paths) override {
        paths.clear();
        return true;
    }
    std::unique_ptr<hid::Handle> Open(const std::string&, hid::Access, int& error) override {
        error = ENOENT;
        return nullptr;
    }
    // Ids start at 1 and only grow, so an unregistered id is never handed out again.
    int RegisterNotification(hid::ChangeListener listener) override {
        m_listeners[++m_next] = std::move(listener);
        return m_next;
    }
    bool UnregisterNotification(int id) override { return m_listeners.erase(id) != 0; }
    int EventFd() const override { return m_fd; }
    // A single read resets the whole counter, so one Pump delivers every queued change, oldest
    // first, to each listener in id order.
    void Pump() override {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = read(m_fd, &count, sizeof count);
        while (!m_pending.empty()) {
            hid::DeviceChange change = m_pending.front();
            m_pending.pop_front();
            for (auto& [id, listener] : m_listeners) {
                listener(change);
            }
        }
    }

  private:
    int m_fd;
    int m_next = 0;
    std::deque<hid::DeviceChange> m_pending;
    std::map<int, hid::ChangeListener> m_listeners;
};

TEST(HidEventPump, DeliversAnArrivalFromTheEventLoop) {
    EventFdBackend backend;
    std::vector<std::string> seen;
    backend.RegisterNotification([&](const hid::DeviceChange& c) {
        seen.push_back((c.kind == hid::ChangeKind::Arrival ? "+" : "-") + c.path);
    });
    // The pump is built after the listener is registered, and WatchesFd shows it took the
    // backend's descriptor.
    win::HidEventPump pump(backend);
    EXPECT_TRUE(pump.WatchesFd());

    // With nothing queued, a pass of the loop delivers nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.empty());  // nothing pending, nothing delivered

    backend.Queue({hid::ChangeKind::Arrival, true, "usb-0000:00:14.0-2/input0"});
    backend.Queue({hid::ChangeKind::Removal, true, "usb-0000:00:14.0-3/input0"});
    // The notifier fires on the next pass of the loop that polls the descriptor.
    for (int i = 0; i < 100 && seen.size() < 2; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Both changes arrive in queue order, with "+" for an arrival and "-" for a removal.
    EXPECT_EQ(seen, (std::vector<std::string>{"+usb-0000:00:14.0-2/input0",
                                              "-usb-0000:00:14.0-3/input0"}));
    // At least one call to Pump was made; a single call may deliver both changes, since both
    // writes can come before it.
    EXPECT_GE(pump.PumpCount(), 1);
}

}  // namespace
