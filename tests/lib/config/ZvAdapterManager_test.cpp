// An aggregate adapter: it carries its members, visits them in order until
// the visitor says stop, and holds a reference on each.
#include "lib/config/ZvAdapterManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The visitor answers 1 to go on and 0 to stop. The manager is built on the heap and referenced,
// so that releasing it at the end shows what becomes of its members' references.
TEST(ZvAdapterManager, TraversalVisitsMembersInOrderUntilTheVisitorStops) {
    ZvAdapterManager *mgr = new ZvAdapterManager(string("agg0"), string("switch"));
    mgr->get_ref("test");
    std::vector<ZvSwitchAdapter *> members;
    for (const char *n : {"a", "b", "c"}) {
        ZvSwitchAdapter *a = new ZvSwitchAdapter(string(n), string("switch"), 4, 1.0f, 5);
        a->get_ref("test");
        mgr->addMember(a);
        members.push_back(a);
    }
    // One reference is the test's, the other was taken by addMember.
    EXPECT_EQ(members[0]->display_ref(), 2);

    for (int stop_after : {3, 2, 1}) {
        std::vector<std::string> seen;
        auto visit = [&](ZvSwitchAdapter *m) {
            seen.push_back(m->adapterName());
            // With stop_after 2, the first visit gives 1 < 2 and goes on, the second 2 < 2 and
            // stops, so "c" is never seen.
            return static_cast<int>(seen.size()) < stop_after ? 1 : 0;
        };
        mgr->traverse(visit);
        EXPECT_EQ(static_cast<int>(seen.size()), stop_after);
        EXPECT_EQ(seen[0], "a");
    }

    EXPECT_TRUE(mgr->isOrCarries(mgr));
    EXPECT_TRUE(mgr->isOrCarries(members[2]));
    ZvSwitchAdapter other(string("x"), string("switch"), 4, 1.0f, 5);
    EXPECT_FALSE(mgr->isOrCarries(&other));
    EXPECT_EQ(mgr->sub_type(), ZV_AggregateAdapterType);

    // This drops the manager's last reference, which brings each member from 2 back to 1.
    mgr->rel_ref("test");
    for (ZvSwitchAdapter *a : members) {
        EXPECT_EQ(a->display_ref(), 1);
        a->rel_ref("test");
    }
}

}  // namespace
