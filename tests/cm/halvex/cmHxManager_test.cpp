// The Halvex manager's counts of jobs in the queues and running, by state.
#include "cm/halvex/cmHxManager.h"

#include <gtest/gtest.h>

TEST(CmHxManager, JobCountsFollowTheStateAndComeBackToZero) {
    struct Case {
        Step::state_code state;
        int queued;
        int running;
    };
    const Case cases[] = {
        {STATE_IDLE, 1, 0},      {STATE_RUNNING, 1, 1},    {STATE_VACATE_PENDING, 1, 1},
        {STATE_PREEMPTED, 1, 0}, {STATE_TERMINATED, 0, 0},
    };
    for (const Case &c : cases) {
        cmHxManager hx;
        hx.incrementHxJobCounts(c.state);
        EXPECT_EQ(hx.hxJobsInQueue(), c.queued) << c.state;
        EXPECT_EQ(hx.hxJobsRunning(), c.running) << c.state;
        hx.decrementHxJobCounts(c.state);
        EXPECT_EQ(hx.hxJobsInQueue(), 0) << c.state;
        EXPECT_EQ(hx.hxJobsRunning(), 0) << c.state;
    }
}
