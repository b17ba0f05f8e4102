// Timers that tick only when told to, so that tests (and the simulated demo, if it wishes) drive
// every WM_TIMER without waiting. Installing one replaces the Qt timers for windows that start
// timers while it is installed.
#pragma once

#include <QPointer>
#include <cstdint>
#include <vector>

#include "Platform/Window/Wnd.h"

namespace win {

class ManualTimers final : public TimerDriver {
  public:
    ManualTimers();
    ~ManualTimers() override;
    ManualTimers(const ManualTimers&) = delete;
    ManualTimers& operator=(const ManualTimers&) = delete;

    void Start(WndHost* host, UINT_PTR id, UINT periodMs) override;
    bool Stop(WndHost* host, UINT_PTR id) override;
    bool IsRunning(const WndHost* host, UINT_PTR id) const override;
    void StopAll(WndHost* host) override;

    // Moves the virtual time on by `ms` and delivers each tick that falls due on the way, in time
    // order (timers started earlier first on a tie). A timer fires at most once per period.
    // Returns the number of ticks delivered.
    int Advance(uint32_t ms);
    // Fires the timer `id` of `wnd` once now, if it runs. Returns whether it ran.
    bool Fire(CWnd* wnd, UINT_PTR id);
    // Period of a running timer, 0 when it does not run.
    UINT Period(const CWnd* wnd, UINT_PTR id) const;
    size_t RunningCount() const;
    uint64_t Now() const { return m_now; }

  private:
    struct Entry {
        QPointer<WndHost> host;
        const WndHost* key;
        UINT_PTR id;
        UINT period;
        uint64_t due;
        uint64_t order;
    };
    Entry* Find(const WndHost* host, UINT_PTR id);
    const Entry* Find(const WndHost* host, UINT_PTR id) const;

    std::vector<Entry> m_entries;
    uint64_t m_now = 0;
    uint64_t m_order = 0;
    TimerDriver* m_previous;
};

}  // namespace win
