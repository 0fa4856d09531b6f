#include "lib/config/ZvWindowIds.h"

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"

// Two writers must not race on the flag: it changes under the list's lock
// held for write.
TEST(ZvWindowIds, ConsiderFlagChangesUnderTheWriteLock) {
    ZvWindowIds w;
    LogCapture log(DBG_LOCKING);
    w.setConsiderFlag(true);
    EXPECT_EQ(log->count("Attempting to lock Adapter Window List for write"), 1u);
    EXPECT_EQ(log->count("for read"), 0u);
    EXPECT_TRUE(w.considerFlag());
    w.setConsiderFlag(false);
    EXPECT_FALSE(w.considerFlag());
}

// Records are kept per (preemptor, preempted) pair; a step's use is the sum
// over the steps it preempted.
TEST(ZvWindowIds, PreemptingRecordsArePerPairAndSummedPerPreemptor) {
    ZvWindowIds w;
    w.setPreemptingStepUsedPreemptedWindow(string("p"), string("v1"), 3);
    w.setPreemptingStepUsedPreemptedWindow(string("p"), string("v2"), 4);
    w.setPreemptingStepUsedPreemptedWindow(string("q"), string("v1"), 5);
    w.setPreemptingStepUsedPreemptedWindow(string("p0"), string("v1"), 9);  // a longer name
    EXPECT_EQ(w.getUsingPreemptedWindowCount(string("p")), 7);
    EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount(string("p"), string("v2")), 4);
    EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount(string("v2"), string("p")), 0);
    w.setPreemptingStepUsedPreemptedWindow(string("p"), string("v2"), 1);
    EXPECT_EQ(w.getUsingPreemptedWindowCount(string("p")), 4);
    w.removePreemptingWindowElement(string("p"), string("v1"));
    EXPECT_EQ(w.getUsingPreemptedWindowCount(string("p")), 1);
    w.removePreemptingStep(string("p"));
    EXPECT_EQ(w.getUsingPreemptedWindowCount(string("p")), 0);
    EXPECT_EQ(w.getUsingPreemptedWindowCount(string("q")), 5);
    EXPECT_EQ(w.getUsingPreemptedWindowCount(string("p0")), 9);
    w.setPreemptingStepUsedPreemptedWindow(string("q"), string("v1"), 0);
    EXPECT_EQ(w.getUsingPreemptedWindowCount(string("q")), 0);
    w.freePreemptedWindowCount() = 10;
    w.preemptedStepStart(4);
    EXPECT_EQ(w.freePreemptedWindowCount(), 6);
}

// A leaving step's preemptor takes over at most n of the windows the step
// used of its own victims, and the step's records go.
TEST(ZvWindowIds, TransferHandsTheLeavingStepsVictimsToItsPreemptor) {
    struct Case {
        int n;
        int from_v1;
        int from_v2;
    };
    const Case cases[] = {{0, 0, 0}, {2, 2, 0}, {5, 3, 2}, {50, 3, 4}};
    for (const Case &c : cases) {
        ZvWindowIds w;
        w.setPreemptingStepUsedPreemptedWindow(string("top"), string("mid"), 6);
        w.setPreemptingStepUsedPreemptedWindow(string("mid"), string("v1"), 3);
        w.setPreemptingStepUsedPreemptedWindow(string("mid"), string("v2"), 4);
        w.transferPreemptingWindowList(string("top"), string("mid"), c.n);
        EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount(string("top"), string("mid")), 0);
        EXPECT_EQ(w.getUsingPreemptedWindowCount(string("mid")), 0);
        EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount(string("top"), string("v1")), c.from_v1)
            << c.n;
        EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount(string("top"), string("v2")), c.from_v2)
            << c.n;
    }
}

// The text names both counts and every record, on one line.
TEST(ZvWindowIds, PrintInfoShowsTheCountsAndEveryRecord) {
    ZvWindowIds w;
    EXPECT_STREQ(w.printInfo().c_str(), "free preempted windows 0, window balance 0");
    w.freePreemptedWindowCount() = 4;
    w.windowBalance() = -2;
    w.setPreemptingStepUsedPreemptedWindow(string("p"), string("v2"), 2);
    w.setPreemptingStepUsedPreemptedWindow(string("p"), string("v1"), 6);
    EXPECT_EQ(w.getPreemptedStepFreeWindows(), 4);
    EXPECT_STREQ(w.printInfo().c_str(),
                 "free preempted windows 4, window balance -2; step p uses 6 windows of step "
                 "v1; step p uses 2 windows of step v2");
}
