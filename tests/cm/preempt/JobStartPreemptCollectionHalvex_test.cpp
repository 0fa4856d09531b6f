// A Halvex starting step's independence: its target block booted, or booted
// here when it is free, against the simulated control system.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cm/halvex/cmHxBlock.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/thread/Clock.h"
#include "tests/cm/halvex/cmHxBlockFixture.h"
#include "tests/support/LogCapture.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// The tests ask a starting step whether it may go and feed the collection victim endings and block
// events, then read the outcome from the step's boot fields and the manager's terminating list.
// The two blocks here set the cases: L1 is already initialised, so it is a ready target or a block
// a victim holds, and F1 is the one that has to be booted. The step is made anew for each test,
// while the manager and its blocks come from the base fixture.
const char *const MACHINE =
    "machine 2 2 1 1\n"
    "block L1 status INITIALIZED owner root booter root midplanes M0000,M1000\n"
    "block F1 owner carol midplanes M0100\n";

class HalvexIndependenceTest : public HxBlockTest {
protected:
    void SetUp() override {
        HxBlockTest::SetUp();
        // The fake time is in place before anything is loaded or booted, so a boot started during
        // a test is stamped exactly 7000.
        clock = std::make_unique<FakeClock>(7000);
        load(MACHINE);
        step = new cmStep;
        step->get_ref("test");
        step->id("hx.1.0");
        step->mode(Step::HALVEX);
        step->state(STATE_IDLE);
    }
    // The step's reference is given up while the block manager still stands, and the clock goes
    // last. A test that gives the step a block takes it back before this runs.
    void TearDown() override {
        step->rel_ref("test");
        HxBlockTest::TearDown();
        clock.reset();
    }
    // The container is a local with empty victim lists and is never put in the collection, so the
    // answer rests on the step and its target block alone. Asking is not free of effects: it can
    // start a boot or clear a failed one, and a second call sees what the first left behind.
    bool independent(const char *target) {
        step->targetBlock(target);
        StartingCMStepContainer starting(step, TERMINATE, 0);
        return starting.isIndependent();
    }
    // The answer is copied out so that the lock is released before returning; the caller must not
    // hold the manager's lock.
    bool terminating(const char *name) {
        ZV_LOCK_READ(manager->lock, "hx_block_manager.lock");
        const bool listed = manager->isOnTerminatingAndAvailableBlocks(name);
        ZV_LOCK_RELEASE(manager->lock, "hx_block_manager.lock");
        return listed;
    }

    std::unique_ptr<FakeClock> clock;
    cmStep *step = nullptr;
};

TEST_F(HalvexIndependenceTest, AnInitialisedTargetBlockMakesTheStepIndependent) {
    ASSERT_NE(held("L1"), nullptr);
    EXPECT_TRUE(independent("L1"));
}

TEST_F(HalvexIndependenceTest, AFreeTargetBlockIsBootedAndTheStepWaitsForIt) {
    ASSERT_NE(held("F1"), nullptr);
    ZV_LOCK_WRITE(manager->lock, "hx_block_manager.lock");
    // F1 is listed beforehand so that its absence after the call shows that the boot took it off.
    manager->addTerminatingAndAvailableBlock("F1");
    ZV_LOCK_RELEASE(manager->lock, "hx_block_manager.lock");
    step->waitingOnBlocks().insert(string("X9"));  // not a block: free to go
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
    // The call that starts the boot still answers no; the step can go only once the block is
    // initialised.
    EXPECT_FALSE(independent("F1"));
    EXPECT_TRUE(step->blockInitializing()) << log->text();
    EXPECT_EQ(step->hxBlockBootStartTime(), 7000);
    EXPECT_EQ(step->waitingOnBlocks().size(), 0);
    EXPECT_FALSE(terminating("F1"));
    // Booting: not again while it initialises.
    EXPECT_FALSE(independent("F1"));
    EXPECT_FALSE(log->contains("ERROR")) << log->text();
}

// A failed boot resets the boot's start: the step waits, to be booted again
// on a later test.
TEST_F(HalvexIndependenceTest, AFailedBootResetsTheBootAndKeepsTheStepWaiting) {
    cmHxBlock *block = held("F1");
    ASSERT_NE(block, nullptr);
    block->state(HXV_BLOCK_INITIALIZE_FAILED);
    // 6000 is neither 0 nor the fake time 7000, so the 0 expected below can only come from a
    // reset, not from a new boot.
    step->hxBlockBootStartTime(6000);
    step->_block_initializing = true;
    // This call only clears the failed boot and does not start another, which is why the
    // initialising flag is down afterwards.
    EXPECT_FALSE(independent("F1"));
    EXPECT_EQ(step->hxBlockBootStartTime(), 0);
    EXPECT_FALSE(step->blockInitializing());
    // With the block free again and two attempts counted, still below three, the next call boots
    // it.
    block->state(HXV_BLOCK_FREE);
    step->_boot_attempts = 2;
    EXPECT_FALSE(independent("F1"));
    EXPECT_TRUE(step->blockInitializing());
}

// M9 names no block of the machine, so there is nothing to boot: the step is refused and its
// initialising flag stays down.
TEST_F(HalvexIndependenceTest, AMissingTargetBlockKeepsTheStepWaiting) {
    LogCapture log(DBG_ALWAYS);
    EXPECT_FALSE(independent("M9"));
    EXPECT_FALSE(step->blockInitializing());
    EXPECT_TRUE(log->contains("ZV: HX: ERROR - could not find block M9 in block manager\n"))
        << log->text();
}

// An ended Halvex victim's block is released, and each Halvex preemptor
// with a block of its own waits for it.
TEST_F(HalvexIndependenceTest, AnEndedVictimsBlockMakesItsHalvexPreemptorWait) {
    cmHxBlock *victim_block = held("L1");
    cmHxBlock *own_block = held("F1");
    ASSERT_NE(victim_block, nullptr);
    ASSERT_NE(own_block, nullptr);
    cmStep *victim = new cmStep;
    victim->get_ref("test");
    victim->id("hx.2.0");
    victim->mode(Step::HALVEX);
    victim->state(STATE_COMPLETED);
    victim->hxBlock(victim_block);
    step->hxBlock(own_block);
    JobStartPreemptCollection *coll = JobStartPreemptCollection::theInstance();
    coll->locksem();
    StartingPosition at =
        coll->insertStartingCMStepContainer(new StartingCMStepContainer(step, TERMINATE, 0));
    // The look-up makes the victim's container on first use. Both directions are then linked by
    // hand, because the handler starts from the victim and has to reach its preemptor.
    PreemptPendingCMStepContainer *pending = coll->getPreemptPendingCMStepContainer(victim);
    (*at)->addIndirectPreemptDependence(pending);
    pending->addIndirectPreemptDependence(at);
    // The end comes back because only a direct preemptor's position is returned, and this victim
    // has just an indirect one.
    EXPECT_EQ(coll->terminateSuccessEventHandler(victim), coll->startingStepsEnd());
    EXPECT_EQ(coll->findPreemptPendingStep(victim), nullptr);
    EXPECT_TRUE((*at)->indirectPreemptDependenceStepList.empty());
    // The collection is a single shared instance, so the starting step is taken out before the
    // test lets go of it.
    coll->removeStartingCMStep(*at, at);
    coll->unlocksem();
    ASSERT_EQ(step->waitingOnBlocks().size(), 1);
    // The step waits for the victim's L1, not for its own F1.
    EXPECT_EQ(std::string(step->waitingOnBlocks()[0].c_str()), "L1");
    EXPECT_TRUE(terminating("L1"));
    step->hxBlock(nullptr);
    victim->hxBlock(nullptr);
    victim->rel_ref("test");
}

// A block event: below three failed boots the step is tried again; at three
// its block is released, the count starts again at 1 and the step leaves.
TEST_F(HalvexIndependenceTest, ABlockEventRetriesTheStepOrDropsItAfterThreeBoots) {
    cmHxBlock *own_block = held("F1");
    ASSERT_NE(own_block, nullptr);
    step->targetBlock("F1");
    step->hxBlock(own_block);
    step->waitingOnBlocks().insert(string("X9"));
    JobStartPreemptCollection *coll = JobStartPreemptCollection::theInstance();
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
    coll->locksem();
    coll->insertStartingCMStepContainer(new StartingCMStepContainer(step, TERMINATE, 0));
    // Two failed boots are below the limit of three, so this event keeps the step in the
    // collection and boots F1 again.
    step->_boot_attempts = 2;
    coll->blockEventListenerHandler(step, HxBlockInitFailedCmd);
    EXPECT_NE(coll->findStartingStep(step), coll->startingStepsEnd());
    EXPECT_TRUE(step->blockInitializing());  // booted again
    step->_boot_attempts = 3;
    coll->blockEventListenerHandler(step, HxBlockInitFailedCmd);
    EXPECT_EQ(coll->findStartingStep(step), coll->startingStepsEnd());
    EXPECT_EQ(step->bootAttempts(), 1);
    // The stranger was never inserted, so its event finds no starting container and is only
    // logged.
    cmStep *stranger = new cmStep;
    stranger->get_ref("test");
    stranger->id("hx.9.0");
    stranger->state(STATE_IDLE);
    coll->blockEventListenerHandler(stranger, HxBlockInitializedCmd);
    coll->unlocksem();
    stranger->rel_ref("test");
    step->hxBlock(nullptr);
    EXPECT_TRUE(log->contains("BF PR: blockEventListenerHandler(hx.1.0)\n"));
    EXPECT_TRUE(log->contains("BF PR:   step hx.9.0 state IDLE not found in starting lists\n"))
        << log->text();
}

}  // namespace
