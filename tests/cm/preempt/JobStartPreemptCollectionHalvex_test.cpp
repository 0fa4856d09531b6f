// A Halvex starting step's independence: its target block booted, or booted
// here when it is free, against the simulated control system.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/cmStep.h"
#include "lib/thread/Clock.h"
#include "tests/cm/halvex/cmHxBlockFixture.h"
#include "tests/support/LogCapture.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

const char *const MACHINE =
    "machine 2 2 1 1\n"
    "block L1 status INITIALIZED owner root booter root midplanes M0000,M1000\n"
    "block F1 owner carol midplanes M0100\n";

class HalvexIndependenceTest : public HxBlockTest {
protected:
    void SetUp() override {
        HxBlockTest::SetUp();
        clock = std::make_unique<FakeClock>(7000);
        load(MACHINE);
        step = new cmStep;
        step->get_ref("test");
        step->id("hx.1.0");
        step->mode(Step::HALVEX);
        step->state(STATE_IDLE);
    }
    void TearDown() override {
        step->rel_ref("test");
        HxBlockTest::TearDown();
        clock.reset();
    }
    bool independent(const char *target) {
        step->targetBlock(target);
        StartingCMStepContainer starting(step, TERMINATE, 0);
        return starting.isIndependent();
    }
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
    manager->addTerminatingAndAvailableBlock("F1");
    ZV_LOCK_RELEASE(manager->lock, "hx_block_manager.lock");
    step->waitingOnBlocks().insert(string("X9"));  // not a block: free to go
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
    EXPECT_FALSE(independent("F1"));
    EXPECT_TRUE(step->blockInitializing()) << log->text();
    EXPECT_EQ(step->hxBlockBootStartTime(), 7000);
    EXPECT_EQ(step->waitingOnBlocks().size(), 0);
    EXPECT_FALSE(terminating("F1"));
    // Booting: not again while it initialises.
    EXPECT_FALSE(independent("F1"));
    EXPECT_FALSE(log->contains("ERROR")) << log->text();
}

TEST_F(HalvexIndependenceTest, AMissingTargetBlockKeepsTheStepWaiting) {
    LogCapture log(DBG_ALWAYS);
    EXPECT_FALSE(independent("M9"));
    EXPECT_FALSE(step->blockInitializing());
    EXPECT_TRUE(log->contains("ZV: HX: ERROR - could not find block M9 in block manager\n"))
        << log->text();
}

}  // namespace
