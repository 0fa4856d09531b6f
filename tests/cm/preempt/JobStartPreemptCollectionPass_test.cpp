// A step that may itself be preempted waits in the collection even without
// victims; the cycle's close finds it independent and starts it, unless it
// still waits on data staging. The started step's container leaves the
// cycle's space before it goes.
#include <gtest/gtest.h>

#include <string>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "lib/job/StepVars.h"
#include "lib/sdo/Element.h"
#include "tests/cm/backfill/CollectionReset.h"
#include "tests/cm/preempt/StartFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using CyclePassTest = StartFixture;

// One test, as the fixture allows.
TEST_F(CyclePassTest, AFlaggedStepWaitsAndStartsAtTheCyclesCloseUnlessItWaitsOnStaging) {
    auto [step, acc] = placed(7);
    auto [staged, staged_acc] = placed(8);
    ASSERT_NE(acc, nullptr);
    ASSERT_NE(staged_acc, nullptr);
    StepVars &vars = staged->stepVars();
    vars.dstgDependency("node1.9.0");
    vars.insert(ZV_VarStepVarsFlags,
                Element::allocate_int(vars.flags() | STEPVARS_FLAG_DSTG_DEPENDENT));
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    // The cycle's space, as its first user makes it: the waiting steps'
    // containers go into it.
    collection->locksem();
    ClusterAvailabilityVSpace *cas = process->getClusterAvailabilityVSpace();
    collection->unlocksem();
    for (cmStep *s : {step, staged}) s->might_be_preempted = true;
    handOver(step, acc);
    handOver(staged, staged_acc);
    ASSERT_EQ(queue->waitIdle(10000), 0);
    EXPECT_EQ(start_orders.load(), 0);
    EXPECT_EQ(step->waitingOnIdleQueue(), 1);
    EXPECT_EQ(collection->startingCMStepContainerList.size(), 2u);
    EXPECT_GE(cas->findStartingCMStepContainer(step), 0);

    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
    ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
    process->lockQueues("test");
    collection->startStartableCMSteps();
    // The started step's starting container left the space with it; the
    // waiting one's is still there.
    int starting = 0;
    for (int i = 0; i < cas->getTotalResourceContainers(); i++)
        starting +=
            cas->getResourceContainer(i)->type() == ResourceUpdatingContainer::STARTING_CM_STEP;
    EXPECT_EQ(starting, 1);
    EXPECT_GE(cas->findStartingCMStepContainer(staged), 0);
    EXPECT_GE(cas->findCMStepContainer(step), 0);
    hard->do_dispatching_post_process();
    process->unlockQueues("test");
    ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    ASSERT_EQ(queue->waitIdle(10000), 0);

    EXPECT_EQ(start_orders.load(), 1) << log->text();
    EXPECT_TRUE(log->contains("BF PR:   starting startable step node1.7.0\n"));
    EXPECT_EQ(step->state(), STATE_PENDING);
    EXPECT_EQ(step->waitingOnIdleQueue(), 0);
    EXPECT_TRUE(step->waitingOnStepsUpToDate());
    EXPECT_EQ(staged->state(), STATE_IDLE);
    ASSERT_EQ(collection->startingCMStepContainerList.size(), 1u);
    EXPECT_EQ(collection->startingCMStepContainerList.front()->cm_step, staged);
    EXPECT_EQ(log->text().find("JobStartPreemptCollection::"), std::string::npos) << log->text();

    forgetCollection();
}

}  // namespace
