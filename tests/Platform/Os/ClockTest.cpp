/*
 * Checks that a ScopedClock makes GetTickCount and Sleep use a VirtualClock, whose sleeps add to
 * its time at once, and that the RealClock is back once the scope ends.
 */
#include "Platform/Os/Clock.h"

#include <gtest/gtest.h>

TEST(Clock, VirtualClockAdvancesOnSleepWithoutWaiting) {
    os::VirtualClock clock(0);
    os::ScopedClock use(clock);
    const uint32_t before = GetTickCount();
    Sleep(250);
    Sleep(200);
    // The two sleeps add up: 250 + 200 = 450 ms on the virtual clock.
    EXPECT_EQ(GetTickCount() - before, 450u);
}

TEST(Clock, RealClockIsRestoredAfterScope) {
    {
        os::VirtualClock clock(5);
        os::ScopedClock use(clock);
        EXPECT_EQ(&os::CurrentClock(), &clock);
    }
    EXPECT_NE(dynamic_cast<os::RealClock*>(&os::CurrentClock()), nullptr);
}
