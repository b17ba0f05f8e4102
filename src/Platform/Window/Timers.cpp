/*
 * A TimerDriver on a virtual clock: while an instance lives, it stands in for the driver that was
 * current before it. Nothing fires until Advance moves the clock or Fire delivers a tick, both
 * through DeliverTimer. Each entry keeps a QPointer to its window, which turns null when the
 * window is destroyed, and the raw address as the key for matching. Advance drops entries whose
 * window is gone.
 */
#include "Platform/Window/Timers.h"

#include <algorithm>

#include "Platform/Window/WndHost.h"

namespace win {

ManualTimers::ManualTimers() : m_previous(&CurrentTimerDriver()) {
    SetTimerDriver(this);
}

ManualTimers::~ManualTimers() {
    SetTimerDriver(m_previous);
}

ManualTimers::Entry* ManualTimers::Find(const WndHost* host, UINT_PTR id) {
    for (Entry& e : m_entries) {
        if (e.key == host && e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

const ManualTimers::Entry* ManualTimers::Find(const WndHost* host, UINT_PTR id) const {
    return const_cast<ManualTimers*>(this)->Find(host, id);
}

void ManualTimers::Start(WndHost* host, UINT_PTR id, UINT periodMs) {
    // A zero period becomes 1 ms. Otherwise the rescheduled due time would equal the clock and
    // Advance would never leave its loop.
    const UINT period = std::max<UINT>(periodMs, 1);
    // A restart keeps the entry's tie-break order but counts from now: restarted at 100 with 50
    // ms, the timer is due at 150.
    if (Entry* e = Find(host, id)) {
        e->period = period;
        e->due = m_now + period;
        return;
    }
    m_entries.push_back(Entry{host, host, id, period, m_now + period, m_order++});
}

bool ManualTimers::Stop(WndHost* host, UINT_PTR id) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry& e) { return e.key == host && e.id == id; });
    if (it == m_entries.end()) {
        return false;
    }
    m_entries.erase(it);
    return true;
}

bool ManualTimers::IsRunning(const WndHost* host, UINT_PTR id) const {
    return Find(host, id) != nullptr;
}

void ManualTimers::StopAll(WndHost* host) {
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& e) { return e.key == host; }),
                    m_entries.end());
}

// For example, timers of 30 and 50 ms started at 0 and then Advance(100) deliver at 30, 50, 60, 90
// and 100. The call returns 5 and leaves the clock at 100; a tick due exactly at the end fires.
int ManualTimers::Advance(uint32_t ms) {
    const uint64_t end = m_now + ms;
    int fired = 0;
    for (;;) {
        // Windows that went away take their timers with them.
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [](const Entry& e) { return e.host == nullptr; }),
                        m_entries.end());
        const Entry* next = nullptr;
        for (const Entry& e : m_entries) {
            if (e.due <= end && (next == nullptr || e.due < next->due ||
                                 (e.due == next->due && e.order < next->order))) {
                next = &e;
            }
        }
        if (next == nullptr) {
            break;
        }
        m_now = next->due;
        // Host and id are copied first, because the handler may add or erase entries, which would
        // leave next dangling.
        WndHost* host = next->host.data();
        const UINT_PTR id = next->id;
        // Rescheduled before delivery, so a handler that restarts or kills it wins.
        const_cast<Entry*>(next)->due = m_now + next->period;
        DeliverTimer(host, id);
        ++fired;
    }
    m_now = end;
    return fired;
}

bool ManualTimers::Fire(CWnd* wnd, UINT_PTR id) {
    auto* host = wnd != nullptr ? static_cast<WndHost*>(wnd->GetWidget()) : nullptr;
    if (host == nullptr || Find(host, id) == nullptr) {
        return false;
    }
    DeliverTimer(host, id);
    return true;
}

UINT ManualTimers::Period(const CWnd* wnd, UINT_PTR id) const {
    auto* host = wnd != nullptr ? static_cast<const WndHost*>(wnd->GetWidget()) : nullptr;
    const Entry* e = host != nullptr ? Find(host, id) : nullptr;
    return e != nullptr ? e->period : 0;
}

// Counts only entries whose window still exists, whereas Find matches by the stored address.
size_t ManualTimers::RunningCount() const {
    return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                             [](const Entry& e) { return e.host != nullptr; }));
}

}  // namespace win
