/*
 * Implements the real clock and routes the global Sleep and GetTickCount through whichever clock
 * is installed, falling back to the real one when none is.
 */
#include "Platform/Os/Clock.h"

#include <cerrno>
#include <ctime>

namespace os {

void RealClock::Sleep(uint32_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept time back into remaining, so a signal resumes only what is left
    // of the pause.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

uint32_t RealClock::TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Truncating to 32 bits wraps about every 49.7 days.
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

namespace {
RealClock g_realClock;
Clock* g_clock = &g_realClock;
}  // namespace

Clock& CurrentClock() {
    return *g_clock;
}

void SetClock(Clock* clock) {
    g_clock = clock != nullptr ? clock : &g_realClock;
}

}  // namespace os

void Sleep(uint32_t milliseconds) {
    os::CurrentClock().Sleep(milliseconds);
}

uint32_t GetTickCount() {
    return os::CurrentClock().TickCount();
}
