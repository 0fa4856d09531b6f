// A started step raises each of its machines' loads once, by all the
// initiators it takes there, whichever of its nodes name the machine.
#include <gtest/gtest.h>

#include "tests/cm/backfill/TopDogFixture.h"

namespace {

TEST_F(TopDogTest, AStepRaisesEachMachineOnceByTheInitiatorsItTakesThere) {
    // Node 0 on m1 and m2, node 1 on m1 again: m1 takes two initiators.
    cmStep *step = makeStep("l.1.0", {{machines[0], machines[1]}, {machines[0]}});
    process->CMLoadAvgIncrement = 0.5;
    for (cmMachine *m : machines) {
        m->adjusted_loadavg_count = 1;
        m->loadavg = 1.0f;
    }

    ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
    cm::adjust_loadavg(step);
    ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");

    EXPECT_EQ(machines[0]->adjusted_loadavg_count, 2);
    EXPECT_FLOAT_EQ(machines[0]->loadavg, 2.0f);
    EXPECT_EQ(machines[1]->adjusted_loadavg_count, 2);
    EXPECT_FLOAT_EQ(machines[1]->loadavg, 1.5f);
    EXPECT_EQ(machines[2]->adjusted_loadavg_count, 1);
    EXPECT_FLOAT_EQ(machines[2]->loadavg, 1.0f);
    // Each stays on the server path.
    for (cmMachine *m : machines) EXPECT_NE(m->machine_flags & ON_SERVERPATH, 0u) << m->name();
}

}  // namespace
