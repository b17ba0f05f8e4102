// Sleep and the millisecond tick count, taken through a replaceable clock so that the simulated
// product and the tests can run on virtual time and never wait for the system's fixed pauses.
#pragma once

#include <cstdint>

namespace os {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual void Sleep(uint32_t milliseconds) = 0;
    // Milliseconds since an arbitrary start; wraps like the original 32-bit tick count.
    virtual uint32_t TickCount() = 0;
};

// Real time: nanosleep and CLOCK_MONOTONIC.
class RealClock final : public Clock {
  public:
    void Sleep(uint32_t milliseconds) override;
    uint32_t TickCount() override;
};

// Virtual time: Sleep advances the clock at once; nothing waits.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(uint64_t startMs = 1000) : m_nowMs(startMs) {}
    void Sleep(uint32_t milliseconds) override { m_nowMs += milliseconds; }
    uint32_t TickCount() override { return static_cast<uint32_t>(m_nowMs); }
    void Advance(uint64_t milliseconds) { m_nowMs += milliseconds; }
    uint64_t Now() const { return m_nowMs; }

  private:
    uint64_t m_nowMs;
};

// The clock in use; the real clock unless one was installed.
Clock& CurrentClock();

// Installs `clock` (not owned) for the calls below; nullptr returns to the real clock.
void SetClock(Clock* clock);

// RAII installation for tests and the simulator.
class ScopedClock {
  public:
    explicit ScopedClock(Clock& clock) : m_previous(&CurrentClock()) { SetClock(&clock); }
    ~ScopedClock() { SetClock(m_previous); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

  private:
    Clock* m_previous;
};

}  // namespace os

// The system's own names for the two operations.
void Sleep(uint32_t milliseconds);
uint32_t GetTickCount();
