// Reusable Halvex blocks: the idle steps' claims in queue order as reuse
// weights, the fit of a request to a block, and a block a later use holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/cm/place/HalvexPlacementFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// The tests build on two helpers: `idle` fills the wait queue in a known order, and `block`
// fetches a configured block by name so its state can be read or changed directly.
class HalvexReuseTest : public HalvexPlacementFixture {
protected:
    bool reuse() const override { return true; }
    int minBlockSize() const override { return 32; }
    // The read lock covers only the lookup, so the pointer is used after its release. An unknown
    // name records a failure without stopping the test, and null is still returned.
    cmHxBlock *block(const char *name) {
        ZV_LOCK_READ(process->hx_block_manager->lock, "hx_block_manager.lock");
        cmHxBlock *b = process->hx_block_manager->findBlock(name);
        ZV_LOCK_RELEASE(process->hx_block_manager->lock, "hx_block_manager.lock");
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
    // An idle Halvex step in the wait queue, behind those queued before.
    cmStep *idle(const char *id, int size) {
        cmStep *s = hxStep(id, size);
        s->insertState(STATE_IDLE);
        // The size is read before the step is added, so the first step gets 1000, the second 1001
        // and so on: later steps carry later dates. The date is set before the step enters the
        // queue.
        s->adj_q_date = 1000 + static_cast<int>(queued.size());
        process->globalwaitpath.enqueue(s, nullptr);
        queued.push_back(s);
        return s;
    }
    void TearDown() override {
        // The queue belongs to `process`, not to this class, so each step added here is taken out
        // before the fixture's own teardown runs.
        for (cmStep *s : queued) process->globalwaitpath.dequeue(s);
        HalvexPlacementFixture::TearDown();
    }
    // Its length gives the next queue date, and its contents tell the teardown what to dequeue.
    std::vector<cmStep *> queued;
};

// Four one-midplane torus blocks the scheduler booted, none in use.
const char *const FOUR_REUSABLE =
    "machine 2 2 1 1\n"
    "block R1 status INITIALIZED owner root booter root midplanes M0000 torus ABCD\n"
    "block R2 status INITIALIZED owner root booter root midplanes M1000 torus ABCD\n"
    "block R3 status INITIALIZED owner root booter root midplanes M0100 torus ABCD\n"
    "block R4 status INITIALIZED owner root booter root midplanes M1100 torus ABCD\n";

// Three steps of 512 nodes meet four blocks of one midplane each, so three blocks are claimed,
// with weights 5, 4 and 3, and the fourth keeps 2.
TEST_F(HalvexReuseTest, ClaimsInQueueOrderGetFiveFourThreeAndTheUnclaimedBlockTwo) {
    halvex(FOUR_REUSABLE);
    idle("hx04.1.0", 512);
    idle("hx04.2.0", 512);
    idle("hx04.3.0", 512);
    cmStep *other = idle("hx04.4.0", 0);  // not a Halvex step: claims nothing
    other->mode(Step::SERIAL);
    // Capture starts before the call because the order of the blocks is read back from its log
    // lines.
    LogCapture log(DBG_DETAIL | DBG_SCHEDULE);

    hard->preschedule_halvex_reusable_blocks(process->globalwaitpath);

    std::vector<int> weights;
    std::vector<std::string> names;
    for (int i = 0; i < 4; i++) {
        // The bracketed index gives the position. Names are taken from the log, so the test does
        // not fix which block gets which weight.
        const std::string prefix = "HX: [" + std::to_string(i) + "] reuseWeight of block ";
        const size_t at = log->text().find(prefix);
        ASSERT_NE(at, std::string::npos) << log->text();
        // Sixteen characters, the limit in the scan format, plus the terminating null.
        char name[17] = {0};
        int weight = 0;
        ASSERT_EQ(sscanf(log->text().c_str() + at + prefix.size(), "%16s is %d", name, &weight), 2);
        names.push_back(name);
        weights.push_back(weight);
    }
    EXPECT_EQ(weights, (std::vector<int>{5, 4, 3, 2}));
    for (int i = 0; i < 4; i++) EXPECT_EQ(block(names[i].c_str())->reuseWeight(), weights[i]);
    // The weight reaches the block's midplane.
    EXPECT_EQ(block(names[0].c_str())->_MPs[0]->_reuse_weight, 5);
}

// A board holds 32 nodes, so 100 nodes need four boards, 128 nodes. R64 has two and is too small;
// R128 matches; R256 has eight and is refused as larger than needed.
TEST_F(HalvexReuseTest, OneHundredNodesFitAReusableBlockOf128AndNotOf64Or256) {
    halvex(
        "machine 1 1 1 1\n"
        "block R64 status INITIALIZED owner root booter root nodeboards M0000-N04,M0000-N05\n"
        "block R128 status INITIALIZED owner root booter root "
        "nodeboards M0000-N00,M0000-N01,M0000-N02,M0000-N03\n"
        "block R256 status INITIALIZED owner root booter root nodeboards "
        "M0000-N08,M0000-N09,M0000-N10,M0000-N11,M0000-N12,M0000-N13,M0000-N14,M0000-N15\n");
    cmStep *s = hxStep("hx04.5.0", 100);
    for (const char *name : {"R64", "R128", "R256"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(hard->check_halvex_reusable_block(s, block(name)),
                  std::string(name) == "R128" ? 0 : -1);
    }
    // The placement takes that block directly.
    Accumulator *acc = solution(s);
    // A failed placement must stop the test here, since the next lines dereference the block
    // found.
    ASSERT_EQ(place(s, acc), 0) << reasons();
    EXPECT_EQ(found(acc)->name(), string("R128"));
    EXPECT_TRUE(found(acc)->_is_reused_block);
}

TEST_F(HalvexReuseTest, AReusableBlockALaterUseHoldsIsNotGivenNow) {
    // R1 covers the only midplane, so no other block can answer the request.
    halvex(
        "machine 1 1 1 1\n"
        "block R1 status INITIALIZED owner root booter root midplanes M0000 torus ABCD\n");
    cmHxBlock *r1 = block("R1");
    VirtualSpaces &vs = virtual_spaces();
    r1->_exclusive.increaseVirtual(1, 1, 1);  // a top dog's run at V1
    vs.setLastInterferingVirtualSpace(1);
    cmStep *s = hxStep("hx04.6.0", 512);
    LogCapture log(DBG_DETAIL | DBG_SCHEDULE);
    EXPECT_EQ(hard->schedule_halvex_by_reusable_block(s, solution(s)), -1);
    EXPECT_TRUE(
        log->contains("HX: schedule_halvex_by_reusable_block: step hx04.6.0 can not use "
                      "reusable block \"R1\" (exclusiveVirt=1)\n"))
        << log->text();
    // With the window at V0 alone it is free.
    vs.setLastInterferingVirtualSpace(0);
    Accumulator *acc = solution(s);
    EXPECT_EQ(hard->schedule_halvex_by_reusable_block(s, acc), 0);
    // The accumulator must hold the very block configured, not an equal one.
    EXPECT_EQ(acc->hxBlock(), r1);
    // Takes back the use added above, with the same arguments.
    r1->_exclusive.decreaseVirtual(1, 1, 1);
}

TEST_F(HalvexReuseTest, WithoutReusableBlocksThePrescheduleSetsNoWeight) {
    halvex("machine 1 1 1 1\n");
    // A step that could claim a block is waiting, so the missing weights come from the lack of
    // blocks and not from an empty queue.
    idle("hx04.7.0", 512);
    LogCapture log(DBG_DETAIL);
    hard->preschedule_halvex_reusable_blocks(process->globalwaitpath);
    EXPECT_TRUE(log->contains("HX: Reusable block count = 0\n"));
    EXPECT_FALSE(log->contains("reuseWeight of block"));
}

}  // namespace
