// A step that preempts nothing, handed to the collection as the backfill
// decision hands it, starts at once on the machines it was placed on; one
// whose machine left the server path meanwhile is given back and waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cm/preempt/StartFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using StartAtOnceTest = StartFixture;

// One test, as the fixture allows.
TEST_F(StartAtOnceTest, APlacedStepStartsAndOneWhoseMachineLeftTheServerPathWaits) {
    auto [step, acc] = placed(7);
    auto [late, late_acc] = placed(8);
    ASSERT_NE(acc, nullptr);
    ASSERT_NE(late_acc, nullptr);
    std::vector<int> loads, tasks;
    for (cmMachine *m : machines) {
        loads.push_back(m->adjusted_loadavg_count);
        tasks.push_back(m->tasks_running.getReal());
    }
    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS | DBG_DETAIL);
    handOver(step, acc);
    ASSERT_EQ(queue->waitIdle(10000), 0);
    EXPECT_EQ(start_orders.load(), 1) << log->text();
    EXPECT_EQ(step->state(), STATE_PENDING);
    EXPECT_EQ(step->theNode(0)->machineCount(), 3);
    EXPECT_EQ(step->getAccForJobStart(), nullptr);
    EXPECT_TRUE(log->contains("BF PR: addStartingCMStep(node1.7.0)\n"));
    EXPECT_TRUE(log->contains("BF PR: dispatching start order for node1.7.0\n"));
    EXPECT_TRUE(log->contains("(node1.7.0 by ASSIGN_STEP)\n")) << log->text();
    EXPECT_EQ(step->powerSaveFudge(), 0);
    // Each of its three machines is charged and raised once; the fourth
    // serves no step of the class.
    for (size_t i = 0; i < machines.size(); i++) {
        EXPECT_EQ(machines[i]->adjusted_loadavg_count, loads[i] + (i < 3 ? 1 : 0))
            << machines[i]->name();
        if (i < 3)
            EXPECT_GT(machines[i]->tasks_running.getReal(), tasks[i]) << machines[i]->name();
        else
            EXPECT_EQ(machines[i]->tasks_running.getReal(), tasks[i]) << machines[i]->name();
    }

    cmMachine *gone = machines[0];
    ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
    ZV_MACHINE_LOCK_WRITE(gone->machineLock(), gone->name());
    process->dequeue_serverpath(gone);
    ZV_MACHINE_LOCK_RELEASE(gone->machineLock(), gone->name());
    ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    handOver(late, late_acc);
    ASSERT_EQ(queue->waitIdle(10000), 0);
    EXPECT_EQ(start_orders.load(), 1);
    EXPECT_EQ(late->state(), STATE_IDLE);
    EXPECT_EQ(late->theNode(0)->machineCount(), 0);
    EXPECT_TRUE(log->contains("some resources of step node1.8.0 are not available\n"))
        << log->text();
}

}  // namespace
