// Timers on Qt, the modal loops of the layer that keep them ticking, and the posted quit that ends
// those loops.
#include "Platform/Window/ModalLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>

#include "Platform/Window/Prompts.h"
#include "Platform/Window/WndHost.h"

namespace win {

namespace {

bool g_quit = false;
int g_quitCode = 0;
bool g_mainLoopRunning = false;

class QtTimerDriver;
QtTimerDriver& QtTimers();

// Qt timers, one per window and id. Qt does not activate a timer again while its previous timeout
// is still being handled, but a handler that runs a modal loop (a message box, a dialog) must keep
// getting its ticks, as WM_TIMER does. So every modal loop of this layer (ModalLoopScope) starts,
// for each tick being handled around it, a timer of the next level with the same period that
// delivers the ticks falling due meanwhile; outside modal loops a tick comes straight from its
// timer with no extra work.
class QtTimerDriver final : public TimerDriver {
  public:
    void Start(WndHost* host, UINT_PTR id, UINT periodMs) override {
        std::shared_ptr<Slot>& slot = m_timers[Key(host, id)];
        if (!slot) {
            slot = std::make_shared<Slot>();
            slot->host = host;
            slot->id = id;
        }
        // Restarting with the same id replaces the running timer, period included.
        slot->period = static_cast<int>(std::max<UINT>(periodMs, 1));
        Level(slot, 0)->start(slot->period);
    }
    bool Stop(WndHost* host, UINT_PTR id) override {
        auto it = m_timers.find(Key(host, id));
        if (it == m_timers.end()) {
            return false;
        }
        Retire(*it->second);
        m_timers.erase(it);
        return true;
    }
    bool IsRunning(const WndHost* host, UINT_PTR id) const override {
        return m_timers.count(Key(host, id)) != 0;
    }
    void StopAll(WndHost* host) override {
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if (it->first.first == host) {
                Retire(*it->second);
                it = m_timers.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A modal loop starts: every tick being handled gets its next level running. Returns the
    // timers started, for LeaveModalLoop.
    std::vector<QPointer<QTimer>> EnterModalLoop() {
        std::vector<QPointer<QTimer>> started;
        for (const std::weak_ptr<Slot>& weak : m_delivering) {
            std::shared_ptr<Slot> slot = weak.lock();
            if (slot && !slot->retired && slot->host) {
                QTimer* next = Level(slot, slot->depth);
                if (!next->isActive()) {
                    next->start(slot->period);
                    started.emplace_back(next);
                }
            }
        }
        return started;
    }
    static void LeaveModalLoop(const std::vector<QPointer<QTimer>>& started) {
        for (const QPointer<QTimer>& timer : started) {
            if (timer) {
                timer->stop();
            }
        }
    }

  private:
    struct Slot {
        QPointer<WndHost> host;
        UINT_PTR id = 0;
        int period = 1;
        size_t depth = 0;  // ticks being handled now
        bool retired = false;
        std::vector<QPointer<QTimer>> levels;
    };

    static QTimer* Level(const std::shared_ptr<Slot>& slot, size_t level) {
        while (slot->levels.size() <= level) {
            auto* timer = new QTimer(slot->host.data());
            // Exact periods, so that a timer restarted on another's tick stays on its ticks.
            timer->setTimerType(Qt::PreciseTimer);
            const size_t at = slot->levels.size();
            std::weak_ptr<Slot> weak(slot);
            QObject::connect(timer, &QTimer::timeout, timer, [weak, at] { Fire(weak.lock(), at); });
            slot->levels.emplace_back(timer);
        }
        return slot->levels[level].data();
    }

    static void Fire(const std::shared_ptr<Slot>& slot, size_t level) {
        // Only the innermost level delivers; the outer ones are held by Qt anyway.
        if (!slot || slot->retired || level != slot->depth || !slot->host) {
            return;
        }
        QtTimerDriver& driver = QtTimers();
        driver.m_delivering.push_back(slot);
        ++slot->depth;
        DeliverTimer(slot->host.data(), slot->id);
        // Still counted as being handled, so that a modal loop run by one of the slow timers
        // delivered on this tick keeps this timer ticking.
        driver.DeliverSlowTimersDueSoon(*slot);
        --slot->depth;
        driver.m_delivering.pop_back();
    }

    // A slow timer (a 100 ms hover timer) that falls due before the next tick of a timer at least
    // five times faster (the 10 ms poll) is delivered now, on the fast timer's tick, and restarted
    // from here: it then keeps falling on those ticks and never wakes the process on its own. Only
    // its first tick comes early, by less than the fast period. An idle main window wakes 100
    // times a second instead of 110.
    void DeliverSlowTimersDueSoon(const Slot& fast) {
        std::vector<std::shared_ptr<Slot>> due;
        for (const auto& entry : m_timers) {
            const std::shared_ptr<Slot>& slot = entry.second;
            if (slot.get() == &fast || slot->retired || !slot->host || slot->depth != 0 ||
                slot->period < kSlowerBy * fast.period || slot->levels.empty()) {
                continue;
            }
            const QTimer* timer = slot->levels[0].data();
            const int left = timer != nullptr ? timer->remainingTime() : -1;  // -1: not running
            if (left >= 0 && left < fast.period) {
                due.push_back(slot);
            }
        }
        for (const std::shared_ptr<Slot>& slot : due) {
            // Checked again: an earlier delivery may have stopped or restarted it.
            if (slot->retired || !slot->host || slot->depth != 0 || !slot->levels[0] ||
                !slot->levels[0]->isActive()) {
                continue;
            }
            // Restarted first, so that a handler that restarts or kills it wins.
            slot->levels[0]->start(slot->period);
            Fire(slot, 0);
        }
    }

    static void Retire(Slot& slot) {
        slot.retired = true;
        for (QPointer<QTimer>& timer : slot.levels) {
            if (timer) {
                timer->stop();
                timer->deleteLater();
            }
        }
    }

    static constexpr int kSlowerBy = 5;
    friend QtTimerDriver& QtTimers();
    using TimerKey = std::pair<const WndHost*, UINT_PTR>;
    static TimerKey Key(const WndHost* host, UINT_PTR id) { return {host, id}; }
    std::map<TimerKey, std::shared_ptr<Slot>> m_timers;
    std::vector<std::weak_ptr<Slot>> m_delivering;  // ticks being handled, outermost first
};

QtTimerDriver& QtTimers() {
    static QtTimerDriver driver;
    return driver;
}
TimerDriver* g_timerDriver = nullptr;

}  // namespace

struct ModalLoopScope::Started {
    std::vector<QPointer<QTimer>> timers;
};

ModalLoopScope::ModalLoopScope() : m_started(std::make_unique<Started>()) {
    m_started->timers = QtTimers().EnterModalLoop();
}

ModalLoopScope::~ModalLoopScope() {
    QtTimerDriver::LeaveModalLoop(m_started->timers);
}

void SetMainLoopRunning(bool running) {
    g_mainLoopRunning = running;
}
bool MainLoopRunning() {
    return g_mainLoopRunning;
}

bool QuitPosted() {
    return g_quit;
}
int QuitCode() {
    return g_quitCode;
}
void ResetQuit() {
    g_quit = false;
    g_quitCode = 0;
}

// Modal loops register here so that a posted quit ends all of them.
std::vector<QEventLoop*>& ModalLoops() {
    static std::vector<QEventLoop*> loops;
    return loops;
}

TimerDriver& CurrentTimerDriver() {
    return g_timerDriver != nullptr ? *g_timerDriver : QtTimers();
}

void SetTimerDriver(TimerDriver* driver) {
    g_timerDriver = driver;
}

void DeliverTimer(WndHost* host, UINT_PTR id) {
    if (host != nullptr && host->m_pWnd != nullptr && !host->m_destroying) {
        host->m_pWnd->SendMessage(WM_TIMER, id, 0);
    }
}

}  // namespace win

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*) {
    if (m_pHost == nullptr || m_pHost->m_destroying || nIDEvent == 0) {
        return 0;
    }
    win::CurrentTimerDriver().Start(m_pHost, nIDEvent, nElapse);
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    if (m_pHost == nullptr) {
        return FALSE;
    }
    return win::CurrentTimerDriver().Stop(m_pHost, nIDEvent) ? TRUE : FALSE;
}

bool CWnd::HasTimer(UINT_PTR nIDEvent) const {
    return m_pHost != nullptr && win::CurrentTimerDriver().IsRunning(m_pHost, nIDEvent);
}

void PostQuitMessage(int nExitCode) {
    win::g_quit = true;
    win::g_quitCode = nExitCode;
    for (QEventLoop* loop : win::ModalLoops()) {
        loop->exit(-1);
    }
    win::CloseOpenPrompts();
    // Only a running main loop is told: once told, Qt lets no further loop run until the main
    // loop starts again, which would break every later modal run of a program that goes on.
    if (win::MainLoopRunning()) {
        QCoreApplication::exit(nExitCode);
    }
}
