// A preempted step the collection dispatches is resumed, not started: its
// usages wait for the cycle's end, it becomes resume-pending and its
// job-queue daemon gets the resume order (96). One whose machine left the
// server path is neither resumed nor started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/preempt/PreemptResourcesTracker.h"
#include "tests/cm/preempt/StartFixture.h"
#include "tests/support/LogCapture.h"

namespace {

class ResumeTest : public StartFixture {
protected:
    // The collection's start of a step, as its passes and handlers make it.
    void dispatch(cmStep *s) {
        JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        collection->dispatchStartCMStepTransaction(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }
    int usagesWaiting() {
        ZV_LOCK_READ(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
        const int n = process->assign_cpu_usages_list.count;
        ZV_LOCK_RELEASE(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
        return n;
    }
};

// One test, as the fixture allows.
TEST_F(ResumeTest, APreemptedStepIsResumedWithItsOrderUnlessItsMachineLeft) {
    auto [step, acc] = placed(7);
    auto [late, late_acc] = placed(8);
    ASSERT_NE(acc, nullptr);
    ASSERT_NE(late_acc, nullptr);
    handOver(step, acc);
    handOver(late, late_acc);
    ASSERT_EQ(queue->waitIdle(10000), 0);
    ASSERT_EQ(start_orders.load(), 2);
    // The starts' usages are assigned at the cycle's end.
    process->assign_cpu_usages();
    for (cmStep *s : {step, late}) {
        refile(s, STATE_PREEMPTED);
        s->preemptingStepId("node1.9.0");
        s->nodeUsage(Step::NOT_SHARED);
    }
    std::vector<int> loads;
    for (cmMachine *m : machines) loads.push_back(m->adjusted_loadavg_count);
    step->cmStepFlags(cmStep::REAL_RESOURCES_STEP, false);

    // One of its machines is going to sleep: the step's end is pushed out.
    const int power = machines[1]->PowerFlags();
    machines[1]->PowerFlags(PowerStateW2S);
    LogCapture log(DBG_ALWAYS | DBG_DETAIL | DBG_SCHEDULE);
    dispatch(step);
    machines[1]->PowerFlags(power);
    ASSERT_EQ(queue->waitIdle(10000), 0);
    EXPECT_EQ(resumeOrders(), std::vector<std::string>{"node1.7.0"}) << log->text();
    EXPECT_EQ(start_orders.load(), 2);
    EXPECT_EQ(step->state(), STATE_RESUME_PENDING);
    EXPECT_EQ(step->lastState(), STATE_PREEMPTED);
    EXPECT_TRUE(step->preemptingStepId().empty());
    EXPECT_TRUE(log->contains("BF PR: dispatching resume order for node1.7.0\n"));
    EXPECT_EQ(log->count("ZV: Step node1.7.0: state change "), 1u);
    EXPECT_EQ(step->powerSaveFudge(), 120);
    EXPECT_EQ(step->mplID(), 0);
    // Charged for real as a resumed step, its load raised only by a start.
    EXPECT_EQ(log->count("(node1.7.0 by ASSIGN_SUSPENDED_STEP)\n"), 1u) << log->text();
    EXPECT_NE(step->cmStepFlags() & cmStep::REAL_RESOURCES_STEP, 0u);
    for (size_t i = 0; i < machines.size(); i++)
        EXPECT_EQ(machines[i]->adjusted_loadavg_count, loads[i]) << machines[i]->name();
    EXPECT_EQ(usagesWaiting(), 1);
    process->assign_cpu_usages();
    EXPECT_EQ(usagesWaiting(), 0);

    // Both steps run on all three alike machines.
    cmMachine *gone = machines[0];
    ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
    ZV_MACHINE_LOCK_WRITE(gone->machineLock(), gone->name());
    process->dequeue_serverpath(gone);
    ZV_MACHINE_LOCK_RELEASE(gone->machineLock(), gone->name());
    ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    dispatch(late);
    ASSERT_EQ(queue->waitIdle(10000), 0);
    EXPECT_EQ(resumeOrders().size(), 1u);
    EXPECT_EQ(start_orders.load(), 2);
    EXPECT_EQ(late->state(), STATE_PREEMPTED);
    EXPECT_TRUE(log->contains("some resources of step node1.8.0 are not available\n"));
    EXPECT_EQ(usagesWaiting(), 0);
}

}  // namespace
