/*
 * Checks that the list finds a requirement by name without regard to case, and that it holds one
 * reference on each entry while it lives.
 */
#include "lib/job/ResourceReqList.h"

#include <gtest/gtest.h>

namespace {

TEST(ResourceReqList, FirstMatchIgnoringCaseWithItsLevelSet) {
    ResourceReqList list;
    EXPECT_EQ(list.find("ConsumableCpus", 0), nullptr);
    list.add(new ZvResourceReq("ConsumableCpus", 4));
    list.add(new ZvResourceReq("ConsumableMemory", 1024));
    list.add(new ZvResourceReq("consumablememory", 2048));
    EXPECT_EQ(list.size(), 3);
    // Both memory entries match this name. The one added first wins, with 1024, and the level
    // passed in becomes its mpl_id.
    ZvResourceReq *r = list.find("CONSUMABLEMEMORY", 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->amount(), 1024u);
    EXPECT_EQ(r->mpl_id(), 2);
    EXPECT_EQ(list.find("ConsumableVirtualMemory", 0), nullptr);
}

TEST(ResourceReqList, HoldsOneReferenceUntilItEnds) {
    auto *req = new ZvResourceReq("ConsumableCpus", 4);
    req->get_ref("test");
    {
        // The inner scope ends the list while the test's own reference keeps the requirement
        // readable, so the count can be seen falling from 2 to 1.
        ResourceReqList list;
        list.add(req);
        EXPECT_EQ(req->display_ref(), 2);
    }
    EXPECT_EQ(req->display_ref(), 1);
    req->rel_ref("test");
}

}  // namespace
