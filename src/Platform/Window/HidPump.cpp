/*
 * Delivers the backend's events on the GUI thread from whichever Qt source the constructor picks.
 * With an event fd it uses a read notifier; without one it uses a repeating timer. Both sources
 * live in Impl and call the same guarded Pump.
 */
#include "Platform/Window/HidPump.h"

#include <QSocketNotifier>
#include <QTimer>

#include "Platform/Hid/Hid.h"

namespace win {

struct HidEventPump::Impl {
    hid::Backend& backend;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> timer;
    bool pumping = false;
    int count = 0;

    explicit Impl(hid::Backend& b) : backend(b) {}

    void Pump() {
        // A listener that opens a message box runs a nested loop; the fd stays readable until
        // this Pump has drained it, so it must not be entered again meanwhile.
        if (pumping) {
            return;
        }
        pumping = true;
        if (notifier) {
            // Qt would otherwise keep signalling the still-readable fd while the backend drains
            // it.
            notifier->setEnabled(false);
        }
        ++count;
        backend.Pump();
        if (notifier) {
            notifier->setEnabled(true);
        }
        pumping = false;
    }
};

HidEventPump::HidEventPump(hid::Backend& backend, int fallbackPeriodMs)
    : m_impl(std::make_unique<Impl>(backend)) {
    Impl* impl = m_impl.get();
    const int fd = backend.EventFd();
    if (fd >= 0) {
        impl->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        // The notifier is the connection's context, so the lambda's raw Impl pointer cannot
        // outlive it.
        QObject::connect(impl->notifier.get(), &QSocketNotifier::activated, impl->notifier.get(),
                         [impl] { impl->Pump(); });
    } else {
        impl->timer = std::make_unique<QTimer>();
        QObject::connect(impl->timer.get(), &QTimer::timeout, impl->timer.get(),
                         [impl] { impl->Pump(); });
        // A period of zero or below falls back to 20 ms.
        impl->timer->start(fallbackPeriodMs > 0 ? fallbackPeriodMs : 20);
    }
}

HidEventPump::~HidEventPump() = default;

bool HidEventPump::WatchesFd() const {
    return m_impl->notifier != nullptr;
}

int HidEventPump::PumpCount() const {
    return m_impl->count;
}

}  // namespace win
