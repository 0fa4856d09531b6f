// Which step states a run report finds a step's run in.
#include "cm/daemon/StepRunStates.h"

#include <gtest/gtest.h>

#include "cm/step/cmStep.h"

namespace {

TEST(StepRunStates, ARunIsFromPendingThroughResumePendingAndIdleOnlyWhenAsked) {
    struct Case {
        Step::state_code state;
        // in_run is the answer expected when idle steps are not asked for, idle_too the answer
        // when they are. The two differ for STATE_IDLE alone.
        bool in_run;
        bool idle_too;
    };
    const Case cases[] = {
        {STATE_PENDING, true, true},         {STATE_STARTING, true, true},
        {STATE_RUNNING, true, true},         {STATE_VACATE_PENDING, true, true},
        {STATE_PREEMPT_PENDING, true, true}, {STATE_PREEMPTED, true, true},
        {STATE_RESUME_PENDING, true, true},  {STATE_IDLE, false, true},
        {STATE_COMPLETED, false, false},     {STATE_REMOVE_PENDING, false, false},
        {STATE_REMOVED, false, false},       {STATE_HOLD, false, false},
    };
    // One step is moved through all the states, so the state and the flag are the only things that
    // can change the answer.
    cmStep step;
    for (const Case &c : cases) {
        // Names the failing row by its state's number, as both checks below are shared by the
        // table.
        SCOPED_TRACE(static_cast<int>(c.state));
        step.state(c.state);
        EXPECT_EQ(inRun(&step, false), c.in_run);
        EXPECT_EQ(inRun(&step, true), c.idle_too);
    }
}

}  // namespace
