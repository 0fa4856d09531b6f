// The block table's lists, its reusable blocks and the hardware the blocks
// hold at the present and in the plan.
#include "cm/halvex/cmHxBlockManager.h"

#include <gtest/gtest.h>

#include "cm/step/cmStep.h"
#include "tests/cm/halvex/cmHxBlockFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// The blocks differ in what decides reuse: L1 and M1 are booted by root, X1 by dan, and F1 has no
// status. Job 7 sits on M1, but SetUp reads blocks and not jobs, so M1 counts as reusable until a
// test calls loadJobs.
const char *const MACHINE =
    "machine 2 2 1 1\n"
    "block L1 status INITIALIZED owner root booter root midplanes M0000,M1000 torus A\n"
    "block M1 status INITIALIZED owner root booter root midplanes M0100\n"
    "block X1 status INITIALIZED owner dan booter dan midplanes M1100\n"
    "block F1 owner carol nodeboards M1100-N00\n"
    "job 7 step host.3.0 block M1 user alice\n";

class cmHxBlockManagerTest : public HxBlockTest {
protected:
    void SetUp() override {
        HxBlockTest::SetUp();
        load(MACHINE);
        // A fatal failure in SetUp keeps the test body from running, so no test works on a table
        // that failed to load.
        ASSERT_EQ(manager->loadBlocks(), 0);
    }
    static std::vector<int> planned(const ResourceAmount<int> &a) {
        std::vector<int> out;
        for (int p = 0; p < SPACES; ++p) out.push_back(a.getVirtual(p));
        return out;
    }
};

TEST_F(cmHxBlockManagerTest, TheEndingListKeepsOnlyBlocksStillEnding) {
    LogCapture log(DBG_DETAIL);
    // The list is used under the manager's lock. The checks up to v() are all EXPECT, which do not
    // return, so a failed one cannot leave the lock held.
    manager->lock.p();
    for (const char *name : {"L1", "X1", "X1", "", "F1", "gone"})
        manager->addTerminatingAndAvailableBlock(name);
    // Adding does not look a name up in the table: F1 and "gone" get in as well. The second X1 and
    // the empty name are dropped with a message each, and the order of adding is kept.
    EXPECT_EQ(manager->terminatingAndAvailableBlocks,
              (std::vector<std::string>{"L1", "X1", "F1", "gone"}));
    EXPECT_EQ(log->count("HX: block w/empty id \"\" not added"), 1u);
    EXPECT_EQ(log->count("HX: block \"X1\" is already on terminatingAndAvailableBlocks list\n"),
              1u);
    // L1 is reusable, F1 is not in the table (free), "gone" never was.
    manager->reinitTerminatingAndAvailableBlocks();
    // X1 stays because it is in the table and dan's boot keeps it from being reusable.
    EXPECT_EQ(manager->terminatingAndAvailableBlocks, std::vector<std::string>{"X1"});
    EXPECT_TRUE(manager->isOnTerminatingAndAvailableBlocks("X1"));
    EXPECT_FALSE(manager->isOnTerminatingAndAvailableBlocks("L1"));
    manager->lock.v();
}

TEST_F(cmHxBlockManagerTest, ReusableBlocksComeMeshFirstAndTopDogsMarkThoseTheyWaitFor) {
    std::vector<cmHxBlock *> reusable;
    manager->getReusableBlocks(reusable);
    ASSERT_EQ(reusable.size(), 2u);
    // L1 comes first in the description, yet M1 leads here: L1 is the one with a torus.
    EXPECT_EQ(reusable[0]->name(), "M1");
    EXPECT_EQ(reusable[1]->name(), "L1");

    cmStep *top_dog = new cmStep;
    top_dog->get_ref("test");
    top_dog->waitingOnBlocks().insert(string("L1"));
    // A name the table does not know must be passed over without disturbing the mark on L1.
    top_dog->waitingOnBlocks().insert(string("unknown"));
    manager->setReusableBlockTopDogInterference(top_dog);
    EXPECT_TRUE(manager->findBlock("L1")->_interferes_with_td);
    EXPECT_FALSE(manager->findBlock("M1")->_interferes_with_td);
    top_dog->waitingOnBlocks().clear();
    // The marks are worked out anew in each call: with nothing waited for, L1 loses the mark it
    // got above.
    manager->setReusableBlockTopDogInterference(top_dog);
    EXPECT_FALSE(manager->findBlock("L1")->_interferes_with_td);
    top_dog->rel_ref("test");
}

TEST_F(cmHxBlockManagerTest, BlocksInUseHoldTheirHardwareAndReusableOnesAreFreedInThePlan) {
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    cmHxManager *hx_manager = process.hx_manager;
    std::vector<int> job_ids, job_states;
    hx_manager->lock.p();
    ASSERT_EQ(hx_manager->loadJobs({}, job_ids, job_states), 0);
    hx_manager->lock.v();
    // M1 runs a control-system job: it is not reusable; L1 is idle.
    hx_manager->lock.pr();
    manager->lock.p();
    // The jobs were loaded before this, so that M1 can carry the step host.3.0 below. Both
    // managers' locks are held across the call and released in the reverse order.
    EXPECT_EQ(manager->setupBlockData(hx_manager, nullptr), 0);
    manager->lock.v();
    hx_manager->lock.v();
    // One message for each block in the table: L1, M1 and X1.
    EXPECT_EQ(log->count("ZV: HX: -R(hx_block="), 3u);
    EXPECT_EQ(manager->findBlock("M1")->_job_id, "host.3.0");
    EXPECT_FALSE(manager->findBlock("M1")->reusable());
    EXPECT_TRUE(manager->findBlock("L1")->reusable());
    // Its job ended: M1 is reusable again for the plan below.
    manager->findBlock("M1")->_job_id.clear();
    // These are midplanes, not blocks: l1 is the first of the two that block L1 holds, m1 the one
    // under block M1.
    cmHxMP *l1 = machine->findMP("M0000");
    cmHxMP *m1 = machine->findMP("M0100");
    const std::vector<int> held{1, 1, 1, 1};
    EXPECT_EQ(l1->_exclusive.getReal(), 1);
    EXPECT_EQ(planned(l1->_exclusive), held);
    EXPECT_EQ(planned(machine->findMP("M1100")->_exclusive), held);

    // At the present with later spaces ahead: the block a top dog waits
    // for is freed at the present only.
    manager->findBlock("L1")->_interferes_with_td = true;
    // Increasing means giving hardware back, so the use counted on it falls. M1 goes from 1 to 0
    // in all four spaces, the marked L1 in space 0 alone, and X1 is not reusable and keeps its 1s.
    EXPECT_EQ(manager->increaseVirtualByReusableBlocks(), 0);
    EXPECT_EQ(planned(m1->_exclusive), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(planned(l1->_exclusive), (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(planned(machine->findMP("M1100")->_exclusive), held);
    EXPECT_EQ(log->count("HX: +V(M1) (reusable)\n"), 1u);
    EXPECT_EQ(log->count("HX: +V(L1) (reusable, interferes with top-dog)\n"), 1u);
    // L1 was freed over a shorter range than M1, but the end of the range must read as the last
    // space again afterwards.
    EXPECT_EQ(virtual_spaces().getLastInterferingVirtualSpace(), SPACES - 1);
    // The undo has to take the same range for each block as the move did. Charging L1 in all
    // spaces would give 1, 2, 2, 2 instead of four 1s.
    EXPECT_EQ(manager->decreaseVirtualByReusableBlocks(), 0);
    EXPECT_EQ(planned(m1->_exclusive), held);
    EXPECT_EQ(planned(l1->_exclusive), held);
}

}  // namespace
