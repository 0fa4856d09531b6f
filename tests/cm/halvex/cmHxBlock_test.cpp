/*
 * Exercises blocks and a midplane built by hand, without a machine model or simulator. The manager
 * finds blocks by name, and the same blocks then serve to compare hardware pieces and count
 * references.
 */
#include <gtest/gtest.h>

#include <memory>

#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMP.h"
#include "lib/reservation/HxBlockRefs.h"

namespace {

TEST(cmHxBlock, BlocksAreFoundByExactNameAndOverlapByASharedPiece) {
    auto manager = std::make_unique<cmHxBlockManager>();
    cmHxBlock *a = new cmHxBlock("R00");
    a->addPart("R00-M0");
    a->addPart("R00-M1");
    // The name of b is also a part of a, but overlap goes by the parts added.
    cmHxBlock *b = new cmHxBlock("R00-M1");
    b->addPart("R00-M1");
    cmHxBlock *c = new cmHxBlock("R01");
    c->addPart("R01-M0");
    for (cmHxBlock *block : {a, b, c}) EXPECT_EQ(manager->addBlock(block), 1);
    cmHxBlock twin("R00");
    // A name already taken is refused with 0, so the twin may live on the stack and a stays the
    // block found.
    EXPECT_EQ(manager->addBlock(&twin), 0);

    EXPECT_EQ(manager->findBlock("R00"), a);
    EXPECT_EQ(manager->findBlock("r00"), nullptr);
    EXPECT_EQ(manager->findBlock("R0"), nullptr);
    EXPECT_TRUE(a->overlapWith(*b));
    EXPECT_TRUE(b->overlapWith(*a));
    EXPECT_FALSE(a->overlapWith(*c));
}

TEST(cmHxBlock, TheManagerCountsBlocksHandedToReservations) {
    auto manager = std::make_unique<cmHxBlockManager>();
    cmHxBlock *block = new cmHxBlock("B");
    manager->addBlock(block);
    // The count is 2 after one get because the manager's own hold counts as 1.
    EXPECT_EQ(hx_block_get_ref(block, "test"), 2);
    EXPECT_EQ(hx_block_rel_ref(block, "test"), 1);
}

TEST(cmHxBlock, MidplanesAnswerMemoryInExpressions) {
    cmHxMP mp("R00-M0", 4096);
    Element *e = mp.fetch("memory");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->to_int64(), 4096);
    // The fetched element is the caller's to give back.
    e->deallocate();
    EXPECT_EQ(mp.fetch("Location"), nullptr);
}

}  // namespace
