/*
 * Checks that a TraceCapture collects formatted Trace output, that a nested capture takes the
 * lines written while it lives, so the outer one misses them, and that long lines are kept whole.
 */
#include "Platform/Os/Trace.h"

#include <gtest/gtest.h>

#include <string>

TEST(Trace, CaptureCollectsFormattedLinesAndNests) {
    os::TraceCapture outer;
    Trace("a %d\n", 1);
    {
        os::TraceCapture inner;
        Trace("b 0x%02x\n", 5);
        Trace("no newline");
        EXPECT_EQ(inner.Text(), "b 0x05\nno newline");
        // A last piece without a newline still counts as a line.
        EXPECT_EQ(inner.Lines(), (std::vector<std::string>{"b 0x05", "no newline"}));
    }
    Trace("c\n");
    EXPECT_EQ(outer.Text(), "a 1\nc\n");
}

TEST(Trace, LongLinesAreNotCut) {
    os::TraceCapture capture;
    const std::string name(2000, 'x');
    Trace("name='%s'\n", name.c_str());
    EXPECT_EQ(capture.Text(), "name='" + name + "'\n");
}
