// The report that a starting step's last victim is preempted starts that
// step within it, under the lock the report holds on the victim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cm/backfill/CollectionReset.h"
#include "tests/cm/preempt/StartFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using PreemptedReportTest = StartFixture;

// One test, as the fixture allows. Disabled until the tracker's extra
// charge takes the starting step's lock as a further step's when the report
// holds the victim's: the lock order check stops it there.
TEST_F(PreemptedReportTest, TheLastVictimsPreemptedReportStartsItsPreemptor) {
    auto [victim, victim_acc] = placed(7);
    ASSERT_NE(victim_acc, nullptr);
    handOver(victim, victim_acc);
    ASSERT_EQ(queue->waitIdle(10000), 0);
    ASSERT_EQ(start_orders.load(), 1);
    auto [step, acc] = placed(8);
    ASSERT_NE(acc, nullptr);

    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    ZV_LOCK_READ(process->serverpath.lock, "serverpath");
    process->lockQueues("test");
    collection->locksem();
    ZV_STEP_LOCK_READ_PROMOTABLE(step->stepLock(), step->id());
    hard->virtual_assign_step(step, acc);
    step->setAccForJobStart(acc);
    acc->rel_ref("test");
    collection->addStartingCMStep(step, {victim}, {}, {});
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    collection->unlocksem();
    process->unlockQueues("test");
    ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    ASSERT_EQ(queue->waitIdle(10000), 0);
    EXPECT_EQ(step->waitingOnIdleQueue(), 1);
    EXPECT_EQ(start_orders.load(), 1);

    // The job-queue daemon's report, as the pending work applies it.
    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS | DBG_DETAIL);
    ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
    process->lockQueues("test");
    collection->locksem();
    ZV_STEP_LOCK_WRITE(victim->stepLock(), victim->id());
    process->dequeue_step(victim);
    victim->state(STATE_PREEMPTED);
    process->enqueue_step(victim);
    collection->preemptSuccessEventHandler(victim);
    ZV_STEP_LOCK_RELEASE(victim->stepLock(), victim->id());
    collection->unlocksem();
    process->unlockQueues("test");
    ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    ASSERT_EQ(queue->waitIdle(10000), 0);

    EXPECT_EQ(start_orders.load(), 2) << log->text();
    EXPECT_TRUE(log->contains("BF PR: dispatching start order for node1.8.0\n"));
    EXPECT_EQ(step->state(), STATE_PENDING);
    EXPECT_EQ(step->waitingOnIdleQueue(), 0);
    EXPECT_TRUE(collection->startingCMStepContainerList.empty());
    EXPECT_TRUE(collection->preemptPendingCMStepContainerSet.empty());
    forgetCollection();
}

}  // namespace
