// A Halvex step's start checks its block against the simulated control
// system first: without a block, or with one not initialised, it is not
// started, says why, and leaves the timeline's spaces as it found them.
#include <gtest/gtest.h>

#include <string>

#include "cm/backfill/Hard.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/cmStep.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/halvex/cmHxBlockFixture.h"
#include "tests/support/LogCapture.h"

namespace {

const char *const MACHINE =
    "machine 2 2 1 1\n"
    "block L1 status INITIALIZED owner root booter root midplanes M0000,M1000\n"
    "block F1 owner carol midplanes M0100\n";

class HalvexStartTest : public HxBlockTest {
protected:
    void SetUp() override {
        HxBlockTest::SetUp();
        load(MACHINE);
        process.the_scheduler = new Hard;
        step = new cmStep;
        step->get_ref("test");
        step->id("hx.2.0");
        step->mode(Step::HALVEX);
        step->state(STATE_IDLE);
    }
    void TearDown() override {
        step->hxBlock(nullptr);
        step->rel_ref("test");
        virtual_spaces().resetForTesting();
        HxBlockTest::TearDown();
    }
    // The dispatch under the step's promotable lock, from spaces the caller
    // left at V0 up to V3.
    void dispatch() {
        virtual_spaces().setLastInterferingVirtualSpace(3);
        ZV_STEP_LOCK_READ_PROMOTABLE(step->stepLock(), step->id());
        JobStartPreemptCollection::theInstance()->dispatchStartSingleCMStepTransaction(step);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        EXPECT_EQ(virtual_spaces().getCurrentVirtualSpace(), 0);
        EXPECT_EQ(virtual_spaces().getLastInterferingVirtualSpace(), 3);
    }
    std::string messages() {
        string text;
        step->getMessages(text);
        return text.c_str();
    }

    cmStep *step = nullptr;
};

TEST_F(HalvexStartTest, AStepWithoutABlockOrWithAnUninitialisedOneIsNotStarted) {
    LogCapture log(DBG_ALWAYS);
    dispatch();
    EXPECT_TRUE(
        log->contains("HX: ERROR in void "
                      "JobStartPreemptCollection::dispatchStartSingleCMStepTransaction("
                      "cmStep*): halvex step's block is NULL!\n"))
        << log->text();

    cmHxBlock *free_block = held("F1");
    ASSERT_NE(free_block, nullptr);
    ASSERT_TRUE(free_block->_in_database);
    step->hxBlock(free_block);
    dispatch();
    EXPECT_TRUE(
        log->contains("HX: ERROR Block is not INITIALIZED so cannot use. Step returned "
                      "back to idle queue\n"))
        << log->text();
    EXPECT_EQ(messages(), "Block is not INITIALIZED so cannot use. Step returned to idle.\n");
    EXPECT_EQ(step->state(), STATE_IDLE);
    EXPECT_FALSE(log->contains("BF PR: VR"));
}

}  // namespace
