/*
 * Drives CRemainingTime::Update through a table of elapsed times, positions and prior estimator
 * state. Each case checks the remaining-time text and the trace line that Update writes. A scoped
 * virtual clock feeds GetTickCount, so each case sets its elapsed time exactly.
 */
#include <gtest/gtest.h>

#include <string>

#include "CaseName.h"
#include "Morvel/Engine/Transfer.h"
#include "Platform/Os/Clock.h"
#include "Platform/Os/Trace.h"

struct EstimateCase {
    const char* name;
    int elapsed;
    int pos;
    int limit;
    bool writing;
    // This is the estimator's state before the call, in milliseconds: predict 10000 appears as
    // 10.000 seconds in the smoothing case's trace.
    int halfElapsedBefore;
    double predictBefore;
    std::string text;
    std::string trace;  // "" when none
};

class RemainingTime : public testing::TestWithParam<EstimateCase> {};

TEST_P(RemainingTime, FollowsTheEstimateArithmetic) {
    const EstimateCase& c = GetParam();
    // The clock starts at 50000 ms and moves only on Advance, so Update measures a diff of exactly
    // c.elapsed.
    os::VirtualClock clock(50000);
    os::ScopedClock scoped(clock);
    CRemainingTime remaining;
    remaining.startTick = GetTickCount();
    remaining.halfElapsed = c.halfElapsedBefore;
    remaining.predict = c.predictBefore;
    // Seeding the text with "old" makes the empty-text cases prove that Update clears it.
    remaining.text = "old";
    clock.Advance(static_cast<uint64_t>(c.elapsed));

    // The capture opens just before Update, so the compared trace comes from that call alone.
    os::TraceCapture trace;
    remaining.Update(c.pos, c.limit, c.writing);
    EXPECT_EQ(remaining.text, c.text);
    EXPECT_EQ(trace.Text(), c.trace);
}

// Times are in milliseconds and printed in seconds, with remain = m_predict - diff shown as
// minutes:seconds. Integer division truncates toward zero, so 159.012 seconds gives 2:39 and -65
// seconds gives -1:-5. One second of elapsed time, or a zero limit, leaves the text empty and
// writes no trace.
INSTANTIATE_TEST_SUITE_P(
    Table, RemainingTime,
    testing::Values(
        EstimateCase{"firstSecondIsEmpty", 1000, 10, 1000, true, 0, 0, "", ""},
        EstimateCase{"emptyDataIsEmpty", 5000, 0, 0, true, 0, 0, "", ""},
        // ((2020 - 20) / 0.5 + 20) * 1.61 = 6472.2
        EstimateCase{"writeExtrapolates", 2020, 250, 1000, true, 0, 0, "Remaining: 0:04",
                     "predict = 6.472, m_predict = 6.472, remain = 4.452, diff = 2020, pos = 250, "
                     "limit = 1000\n"},
        // Smoothing: (4 * 10000 + 6472.2) / 5 = 9294.44
        EstimateCase{"smoothsFourToOne", 2020, 250, 1000, true, 0, 10000, "Remaining: 0:07",
                     "predict = 6.472, m_predict = 9.294, remain = 7.274, diff = 2020, pos = 250, "
                     "limit = 1000\n"},
        // Half-way from the write pass: the verify pass is taken as 0.61 of the write time.
        EstimateCase{"halfWayWriting", 5000, 500, 1000, true, 0, 0, "Remaining: 0:03",
                     "predict = 8.050, m_predict = 8.050, remain = 3.050, diff = 5000, pos = 500, "
                     "limit = 1000\n"},
        EstimateCase{"halfWayVerifying", 5000, 500, 1000, false, 0, 0, "Remaining: 0:00",
                     "predict = 5.000, m_predict = 5.000, remain = 0.000, diff = 5000, pos = 500, "
                     "limit = 1000\n"},
        // (9000 - 10) / (2 * 250 / 1000) + 10 + 4000 = 21990
        EstimateCase{"verifyExtrapolates", 13000, 750, 1000, false, 4000, 0, "Remaining: 0:08",
                     "predict = 21.990, m_predict = 21.990, remain = 8.990, diff = 13000, pos = "
                     "750, limit = 1000\n"},
        EstimateCase{"minutes", 2020, 10, 1000, true, 0, 0, "Remaining: 2:39",
                     "predict = 161.032, m_predict = 161.032, remain = 159.012, diff = 2020, pos = "
                     "10, limit = 1000\n"},
        // pos = limit gives predict = E = 100000; (4 * 18750 + 100000) / 5 - 100000 = -65000.
        EstimateCase{"lateIsNegativeWithTruncatedParts", 100000, 1000, 1000, false, 1000, 18750,
                     "Remaining: -1:-5",
                     "predict = 100.000, m_predict = 35.000, remain = -65.000, diff = 100000, pos "
                     "= 1000, limit = 1000\n"}),
    CaseName());
