// The tracker's Halvex inventory: every block of the block manager by
// name, then the midplanes; and the line for a central manager without a
// Halvex model.
#include <gtest/gtest.h>

#include <string>

#include "cm/preempt/PreemptResourcesTracker.h"
#include "tests/cm/place/HalvexPlacementFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// Captures the log of the Halvex inventory, once with a model loaded from text and once with none,
// and judges the order of the entries by their positions in the log. With a model, the caller
// holds the read locks of the machine and the block manager during the dump.
class TrackerHalvexTest : public HalvexPlacementFixture {};

TEST_F(TrackerHalvexTest, TheInventoryListsEveryBlockByNameBeforeTheMidplanes) {
    // R2 is given before R1, so finding R1 first in the log shows sorting by name and not input
    // order.
    halvex(
        "machine 2 1 1 1\n"
        "block R2 status INITIALIZED owner root booter root midplanes M1000 torus ABCD\n"
        "block R1 status INITIALIZED owner root booter root midplanes M0000 torus ABCD\n");
    LogCapture log(DBG_ALWAYS | DBG_HALVEX);
    ZV_LOCK_READ(process->hx_machine->lock, "hx_machine.lock");
    ZV_LOCK_READ(process->hx_block_manager->lock, "hx_block_manager.lock");
    PreemptResourcesTracker::printHalvexInventory();
    ZV_LOCK_RELEASE(process->hx_block_manager->lock, "hx_block_manager.lock");
    ZV_LOCK_RELEASE(process->hx_machine->lock, "hx_machine.lock");
    const std::string text = log->text();
    const size_t r1 = text.find("ZV: HX: Block=R1(");
    const size_t r2 = text.find("ZV: HX: Block=R2(");
    const size_t mp = text.find("ZV: HX: Midplane=");
    // Checked before the comparisons because npos is the largest size_t: a missing R2 would still
    // pass r1 < r2. The locks are already released, so stopping here leaves none held.
    ASSERT_NE(r1, std::string::npos) << text;
    ASSERT_NE(r2, std::string::npos) << text;
    ASSERT_NE(mp, std::string::npos) << text;
    EXPECT_LT(r1, r2);
    EXPECT_LT(r2, mp);
    EXPECT_NE(text.find("smallBlock=F"), std::string::npos) << text;
    EXPECT_EQ(text.find("not built yet"), std::string::npos) << text;
}

TEST_F(TrackerHalvexTest, WithoutAHalvexModelTheInventorySaysSo) {
    LogCapture log(DBG_ALWAYS);
    // No model was loaded, so there is no machine object whose lock could be taken first.
    PreemptResourcesTracker::printHalvexInventory();
    EXPECT_TRUE(log->contains("HX: inventory ERROR: cm::thecm->hxMachine() is NULL!\n"))
        << log->text();
}

}  // namespace
