/*
 * Looks up four named states and two numbers outside them, 23 and -1, which both give "UNKNOWN",
 * and pins three state constants to 6, 19 and 22.
 */
#include "lib/job/StepState.h"

#include <gtest/gtest.h>

namespace {

TEST(StepState, NumbersAndNames) {
    struct Case {
        int state;
        const char *name;
    } cases[] = {
        {STATE_IDLE, "IDLE"}, {STATE_REMOVE_PENDING, "REMOVE_PENDING"},
        {STATE_HOLD, "HOLD"}, {STATE_RESUME_PENDING, "RESUME_PENDING"},
        {23, "UNKNOWN"},      {-1, "UNKNOWN"},
    };
    for (const Case &c : cases) EXPECT_STREQ(step_state_name(c.state), c.name) << c.state;
    EXPECT_EQ(STATE_REMOVE_PENDING, 6);
    EXPECT_EQ(STATE_NOTQUEUED, 19);
    EXPECT_EQ(STATE_RESUME_PENDING, 22);
}

}  // namespace
