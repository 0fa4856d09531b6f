// Supernode packing and the topology-group search of node placement: the
// fewest largest groups, the master's group, the merge and its index list;
// the groups walked one by one, a preference falling back to the cluster.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cm/place/CandidateMoves.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "tests/cm/PassLocks.h"
#include "tests/cm/place/PlacementFixture_nodes.h"

namespace {

// Tests group placement on two levels: packingSupernodeAcc is called directly on candidates built
// by hand, and schedule_by_nodes runs over group tables filled with idle machines. candidate() and
// group() prepare these inputs, and placeInGroups() takes the locks around the placement call. The
// tables must be filled before that call, which holds their lock for reading. Tables and topology
// switch outlive a single step, so TearDown empties and resets them.
class SupernodesTest : public NodesPlacementFixture {
protected:
    void TearDown() override {
        ZvConfig::this_cluster->setTopologyScheduling(0);
        ZV_LOCK_WRITE(process->globalTopologyPath_lock, "globalTopologyPath_lock");
        for (cm::TopologyTable *t : {&process->globalSuperNodePath, &process->globalSectorPath}) {
            // The machines are unlinked from a path before it is deleted, and the table is cleared
            // last, as its entries then point to deleted paths.
            for (auto it = t->begin(); it != t->end(); ++it) {
                while (cmMachine *m = it.value()->first()) it.value()->dequeue(m);
                delete it.value();
            }
            t->clear();
        }
        ZV_LOCK_RELEASE(process->globalTopologyPath_lock, "globalTopologyPath_lock");
        NodesPlacementFixture::TearDown();
    }
    // One group's candidate: per node, that many machines in its run list.
    struct Group {
        int index;
        std::vector<int> sizes;
        bool holds_master = true;
    };
    Accumulator *candidate(cmStep *s, const Group &g) {
        Accumulator *a = solution(s);
        a->index = g.index;
        // Zero says the master has its machine in this group; 1 leaves it still to be found, which
        // can rule a group out.
        a->master_needed = g.holds_master ? 0 : 1;
        for (size_t n = 0; n < g.sizes.size(); n++)
            for (int k = 0; k < g.sizes[n]; k++) {
                // The counter runs on over groups and cases and wraps at MACHINES: 0 gives machine
                // 1, and the count after the last machine gives 1 again. Groups hold different
                // machines until it wraps.
                allocate(a->run_list[n], machine(next_machine++ % MACHINES + 1));
                a->run_list_count[n]++;
            }
        return a;
    }
    // A group of the table of machines pn<i>.
    void group(cm::TopologyTable cm::*table, int key, const std::vector<int> &members) {
        // The path is built before the lock is taken, so the lock covers the insertion alone.
        // TearDown later deletes the path through the table.
        auto *path = new cm::MachinePath(machine_prio_compare);
        for (int i : members) path->do_enqueue(machine(i), nullptr);
        ZV_LOCK_WRITE(process->globalTopologyPath_lock, "globalTopologyPath_lock");
        (process.get()->*table).insert(key, path, 1);
        ZV_LOCK_RELEASE(process->globalTopologyPath_lock, "globalTopologyPath_lock");
    }
    // Node placement as the cycle calls it: serverpath, then the topology
    // lock (read), then the queues lock and the step's promotable lock.
    int placeInGroups(cmStep *s, Accumulator *a) {
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        ZV_LOCK_READ(process->globalTopologyPath_lock, "globalTopologyPath_lock");
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        int rc = hard->schedule_by_nodes(s, a, 0, 0);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->globalTopologyPath_lock, "globalTopologyPath_lock");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        return rc;
    }
    int next_machine = 0;
};

TEST_F(SupernodesTest, TheFewestLargestGroupsAreMergedAndNamed) {
    struct Case {
        const char *what;
        std::vector<NodeSpec> nodes;
        bool master;
        int task_limit;
        std::vector<Group> groups;
        int rc;
        // A single node short of its minimum reports how many machines were within reach: 6 + 4 =
        // 10 of 20, or 3 where the task limit is 3. With no group, or with two nodes short, the
        // value is left as it was.
        const char *index_list;  // with rc -1: satisfy_nodes as text, "77" untouched
        // Machines per node after the merge. In the last case group 1 fills the first node and
        // gives the second 1; group 2 is richest in the second and adds the 2 it lacks, so group 3
        // is not named.
        std::vector<int> merged;
    };
    // The result is 1 when each node gets its maximum, 0 when a range gets at least its minimum,
    // and -1 otherwise. For 8 machines, groups of 6 and 4 suffice and the merge is cut to 8. If
    // the master is needed, 6 + 4 would be complete without it, so the group of 3 that holds it is
    // taken instead and the list reads 1,3.
    const Case cases[] = {
        {"largest first", {{8, 8, 1}}, false, 100, {{1, {6}}, {2, {4}}, {3, {3}}}, 1, "1,2", {8}},
        {"the group that completes without a master is skipped",
         {{8, 8, 1}},
         true,
         100,
         {{1, {6}, false}, {2, {4}, false}, {3, {3}, true}},
         1,
         "1,3",
         {8}},
        {"a range at its minimum", {{5, 20, 1}}, false, 100, {{1, {6}}, {2, {4}}}, 0, "1,2", {10}},
        {"all needed",
         {{12, 12, 1}},
         false,
         100,
         {{4, {5}}, {7, {4}}, {12, {3}}},
         1,
         "4,7,12",
         {12}},
        {"below the minimum", {{20, 20, 1}}, false, 100, {{1, {6}}, {2, {4}}}, -1, "10", {0}},
        {"the task limit ends the merge below the minimum",
         {{5, 20, 1}},
         false,
         3,
         {{1, {6}}, {2, {4}}},
         -1,
         "3",
         {3}},
        {"no group", {{1, 1, 1}}, false, 100, {}, -1, "77", {0}},
        {"two nodes short over all groups",
         {{4, 4, 1}, {4, 4, 1}},
         false,
         100,
         {{1, {2, 1}}, {2, {1, 1}}},
         -1,
         "77",
         {0, 0}},
        {"the second node completed from the groups richest in it",
         {{4, 4, 1}, {3, 3, 1}},
         false,
         100,
         {{1, {4, 1}}, {2, {0, 3}}, {3, {1, 1}}},
         1,
         "1,2",
         {4, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *s = step("pn01.30.0", c.nodes);
        s->max_cluster_tasks_virtual = c.task_limit;
        std::vector<Accumulator *> groups;
        for (const Group &g : c.groups) groups.push_back(candidate(s, g));
        Accumulator *acc = solution(s);
        acc->master_needed = c.master ? 1 : 0;
        int satisfy = 77;
        EXPECT_EQ(packingSupernodeAcc(s, groups, acc, satisfy), c.rc);
        if (c.rc == -1) {
            EXPECT_EQ(std::to_string(satisfy), c.index_list);
        } else {
            EXPECT_STREQ(acc->index_list.c_str(), c.index_list);
        }
        // Sizes are compared for refused cases too: below the minimum the list stays empty, but
        // the task limit leaves the 3 machines already merged.
        for (size_t n = 0; n < c.merged.size(); n++)
            EXPECT_EQ(acc->run_list[n].size(), c.merged[n]);
    }
}

// Sectors {pn01, pn02} and {pn03}; pn04 is in none.
TEST_F(SupernodesTest, TheGroupSearchPlacesInOneGroupOrFallsBackForAPreference) {
    struct Case {
        const char *keyword;
        int machines;
        int rc;
        std::vector<std::string> placed;
        const char *reason;  // null: none
    };
    // No sector holds more than 2 machines, so sector_req places 2 and refuses 4. sector_pref
    // takes its 4 from the whole cluster, which brings in pn04. packing_sn may join groups, 2 + 1
    // for a step of 3.
    const Case cases[] = {
        {"sector_req", 2, 0, {"pn01", "pn02"}, nullptr},
        {"sector_req",
         4,
         -1,
         {},
         "Not enough machines to start step pn01.31.0 which specified "
         "\"node_topology=sector_req\", available = 2 max available machine number at Sector "
         "index 1, needed = 4\n"},
        {"sector_pref", 4, 0, {"pn01", "pn02", "pn03", "pn04"}, nullptr},
        {"packing_sn", 3, 0, {"pn01", "pn02", "pn03"}, nullptr},
    };
    for (int i = 1; i <= 4; i++) idleMachine(i);
    group(&cm::globalSectorPath, 1, {1, 2});
    group(&cm::globalSectorPath, 2, {3});
    group(&cm::globalSuperNodePath, 1, {1, 2});
    group(&cm::globalSuperNodePath, 2, {3});
    ZvConfig::this_cluster->setTopologyScheduling(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " " + std::to_string(c.machines));
        cmStep *s = step("pn01.31.0", {{c.machines, c.machines, 1}});
        s->nodeTopology(c.keyword);
        s->max_cluster_tasks_virtual = 100;
        buildMapAsAPass(*hard, s);
        Accumulator *acc = solution(s);
        EXPECT_EQ(placeInGroups(s, acc), c.rc);
        const std::string why = reasons();
        if (c.rc == 0) {
            std::vector<std::string> got = names(acc->run_list[0]);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, c.placed);
        }
        if (c.reason != nullptr) {
            EXPECT_EQ(why, c.reason);
        }
        if (std::string(c.keyword) == "packing_sn") {
            EXPECT_STREQ(acc->index_list.c_str(), "1,2");
        }
    }
}

// Super nodes and sectors {pn01, pn02}, {pn03} and {pn04}; pn05 is in none.
// A step of three is gathered or packed from the first two groups, yet the
// third is walked too: each machine walked leaves its entry in the step's
// schedule result and its reusable mark, which a search that stopped once
// the groups before sufficed would not leave.
TEST_F(SupernodesTest, EveryGroupIsWalkedThoughTheFirstOnesHoldTheStep) {
    struct Case {
        const char *keyword;
        int rc;
        std::vector<std::string> placed;
        const char *index_list;
    };
    // With groups of 2, 1 and 1 machines, preference and packing reach 3 from the first two, while
    // sector_req needs all 3 in a single sector and places nothing.
    const Case cases[] = {
        {"sector_pref", 0, {"pn01", "pn02", "pn03"}, ""},
        {"packing_sn", 0, {"pn01", "pn02", "pn03"}, "1,2"},
        {"sector_req", 1, {}, ""},
    };
    for (int i = 1; i <= 5; i++) idleMachine(i);
    for (cm::TopologyTable cm::*table : {&cm::globalSectorPath, &cm::globalSuperNodePath}) {
        group(table, 1, {1, 2});
        group(table, 2, {3});
        group(table, 3, {4});
    }
    ZvConfig::this_cluster->setTopologyScheduling(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keyword);
        cmStep *s = step("pn01.32.0", {{3, 3, 1}});
        s->nodeTopology(c.keyword);
        s->max_cluster_tasks_virtual = 100;
        buildMapAsAPass(*hard, s);
        Accumulator *acc = solution(s);
        StepScheduleResult result;
        // The local result is current just during the placement, so its entries come from that
        // search and not from the map built before. It is replaced again before it goes out of
        // scope.
        StepScheduleResult::setCurrent(&result);
        EXPECT_EQ(placeInGroups(s, acc), c.rc);
        StepScheduleResult::setCurrent(&pass);
        std::vector<std::string> got = names(acc->run_list[0]);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.placed);
        EXPECT_STREQ(acc->index_list.c_str(), c.index_list);
        // pn04 is the telling one: it sits in the third group, which no placement here uses, so
        // its entry and mark show that the walk went that far.
        for (int i = 1; i <= 4; i++) {
            SCOPED_TRACE(name(i));
            EXPECT_NE(result.machineResult(name(i).c_str()), nullptr);
            EXPECT_TRUE(acc->stepVector_reusable[0]->isSet(machine(i)->index_number));
        }
        // pn05 must stay untouched, which shows that the entries above come from the group walk
        // and not from a fallback to the whole cluster.
        EXPECT_EQ(result.machineResult("pn05"), nullptr);
        EXPECT_FALSE(acc->stepVector_reusable[0]->isSet(machine(5)->index_number));
    }
}

}  // namespace
