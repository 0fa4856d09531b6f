// A step that preempts nothing, handed to the collection as the backfill
// decision hands it, starts at once on the machines it was placed on; one
// whose machine left the server path meanwhile is given back and waits.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cm/daemon/JobStartCommand.h"
#include "cm/place/Accumulator.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/queue/ClassRec.h"
#include "lib/fwork/MachineQueue.h"
#include "tests/cm/sched/BackfillLoopback.h"
#include "tests/support/LogCapture.h"

namespace {

class StartAtOnceTest : public BackfillLoopback {
protected:
    void SetUp() override {
        BackfillLoopback::SetUp();
        if (HasFatalFailure()) return;
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        queue->setCaptureSink([this](OutboundTransAction &tx) {
            if (dynamic_cast<JobStartCommand *>(&tx) != nullptr) start_orders++;
            return 1;
        });
        schedd->setScheddQueue(queue.get());
        std::vector<StartdReport> reports;
        for (const char *n : ALIKE) reports.push_back(StartdReport{n});
        reports.push_back(StartdReport{OTHER});
        report(reports);
    }
    void TearDown() override {
        schedd->setScheddQueue(&parked);
        queue->stop();
        BackfillLoopback::TearDown();
    }
    // A step of two to three machines placed at V0, as the cycle's set-up
    // leaves the class's counts.
    std::pair<cmStep *, Accumulator *> placed(int number) {
        cmStep *step = handIn(number, 2, 3);
        EXPECT_NE(step, nullptr);
        passReports();
        build(step);
        ClassRec *cls = process->classpath.do_get("default");
        cls->num_node_avail.setReal(3);
        cls->num_init_avail.setReal(6);
        return {step, place(step)};
    }
    // The decision's hand-over: the solution assigned virtually and kept for
    // the start, under the locks of a queue pass.
    void handOver(cmStep *s, Accumulator *acc) {
        JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_LOCK_READ(collection->lock, "JobStartPreemptCollection");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        hard->virtual_assign_step(s, acc);
        s->setAccForJobStart(acc);
        acc->rel_ref("test");
        collection->addStartingCMStep(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }

    std::unique_ptr<MachineQueue> queue;
    std::atomic<int> start_orders{0};
};

// One test: the machine registry outlives a test, and the run-class
// records of its machines would name the last test's class records.
TEST_F(StartAtOnceTest, APlacedStepStartsAndOneWhoseMachineLeftTheServerPathWaits) {
    auto [step, acc] = placed(7);
    auto [late, late_acc] = placed(8);
    ASSERT_NE(acc, nullptr);
    ASSERT_NE(late_acc, nullptr);
    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
    handOver(step, acc);
    ASSERT_EQ(queue->waitIdle(10000), 0);
    EXPECT_EQ(start_orders.load(), 1) << log->text();
    EXPECT_EQ(step->state(), STATE_PENDING);
    EXPECT_EQ(step->theNode(0)->machineCount(), 3);
    EXPECT_EQ(step->getAccForJobStart(), nullptr);
    EXPECT_TRUE(log->contains("BF PR: addStartingCMStep(node1.7.0)\n"));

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
