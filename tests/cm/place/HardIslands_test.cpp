// Island placement: the island order, the island search of node placement
// (its idle test, shares and walks), the spreading of one- and two-node
// steps over the islands' candidates, and the moves into the solution.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cmIsland.h"
#include "cm/place/CandidateMoves.h"
#include "cm/place/CandidateOrder.h"
#include "lib/util/BitArray.h"
#include "tests/cm/PassLocks.h"
#include "tests/cm/place/PlacementFixture_nodes.h"

namespace {

class IslandsTest : public NodesPlacementFixture {
protected:
    // An island of the process with idle machines at V0, holding the
    // machines given (idle on the server list).
    cmIsland *island(const char *name, int idle, const std::vector<int> &members = {}) {
        auto *isle = new cmIsland(string(name));
        isle->_num_idle_machines_avail.increaseVirtual(idle, 0, 0);
        process->island_list.insert(isle);
        for (int i : members) {
            cmMachine *m = idleMachine(i);
            isle->_island_serverpath.enqueue(m, m);
        }
        return isle;
    }
    cmStep *islandStep(const char *id, const std::vector<NodeSpec> &specs,
                       const std::vector<int> &counts) {
        cmStep *s = step(id, specs);
        s->nodeTopology("island");
        s->numIslands(counts);
        return s;
    }
    static std::vector<int> bits(int n) {
        std::vector<int> out;
        for (int b = 0; b < n; b++) out.push_back(b);
        return out;
    }
    // A candidate of one island: machines pn<i> in run lists, counted.
    Accumulator *candidate(cmStep *s, const std::vector<std::vector<int>> &run,
                           const std::vector<std::vector<int>> &non_pref = {}) {
        Accumulator *a = solution(s);
        for (size_t n = 0; n < run.size(); n++)
            for (int i : run[n]) {
                allocate(a->run_list[n], machine(i));
                a->run_list_count[n]++;
            }
        for (size_t n = 0; n < non_pref.size(); n++)
            for (int i : non_pref[n]) allocate(a->non_pref_list[n], machine(i));
        return a;
    }
};

TEST_F(IslandsTest, IslandsThatHoldTheShareComeFirstTightestFirstThenTheLargest) {
    struct Case {
        const char *what;
        const char *first_name;
        int first_idle;
        const char *second_name;
        int second_idle;
    };
    // Each pair with a share of 3, already in the expected order.
    const Case cases[] = {
        {"equal idle counts by name", "a", 5, "b", 5},
        {"both fit: the tightest", "y", 4, "x", 9},
        {"neither fits: the largest", "y", 2, "x", 1},
        {"one that fits before one that does not", "y", 3, "x", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmIsland first(string(c.first_name)), second(string(c.second_name));
        first._num_idle_machines_avail.increaseVirtual(c.first_idle, 0, 0);
        second._num_idle_machines_avail.increaseVirtual(c.second_idle, 0, 0);
        first._optimal_step_nodes = second._optimal_step_nodes = 3;
        EXPECT_TRUE(IslandLessThan()(&first, &second));
        EXPECT_FALSE(IslandLessThan()(&second, &first));
    }
    cmIsland one(string("one"));
    EXPECT_DEATH(IslandLessThan()(nullptr, &one), "The isle1 paramater to operator< is NULL.");
    EXPECT_DEATH(IslandLessThan()(&one, nullptr), "The isle2 paramater to operator< is NULL.");
}

// The idle test sums the idle machines of the most islands the step may
// use; without a preferred island the step fails it rather than dividing.
TEST_F(IslandsTest, TheIdleTestCountsTheLargestIslandsTheStepMayUse) {
    struct Case {
        std::vector<int> counts;
        int minimum;
        const char *reason;  // null: the test is passed
    };
    const Case cases[] = {
        {{1, 3},
         21,
         "Step pn01.20.0 requires at most 3 islands and a minimum of 21 nodes, but at most 20 "
         "idle nodes are available from any 3 islands.\n"},
        {{1, 3}, 15, nullptr},
        {{1},
         10,
         "Step pn01.20.0 requires at most 1 island and a minimum of 10 nodes, but at most 9 idle "
         "nodes are available from any 1 island.\n"},
        {{0},
         2,
         "Step pn01.20.0 requires at most 0 islands and a minimum of 2 nodes, but at most 0 idle "
         "nodes are available from any 0 islands.\n"},
    };
    for (int idle : {2, 9, 4, 7}) island(("isle" + std::to_string(idle)).c_str(), idle);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.minimum);
        cmStep *s = islandStep("pn01.20.0", {{c.minimum, c.minimum, 1}}, c.counts);
        vector(s, 0, bits(c.minimum));
        EXPECT_EQ(placeByNodes(s, solution(s)), -1);
        const std::string why = reasons();
        if (c.reason != nullptr)
            EXPECT_EQ(why, c.reason);
        else
            EXPECT_EQ(why.find("idle nodes"), std::string::npos) << why;
    }
}

TEST_F(IslandsTest, EveryIslandIsGivenTheStepsShareOfItsPreferredIslands) {
    struct Case {
        std::vector<int> counts;
        int share;
    };
    const Case cases[] = {{{-1}, 3}, {{3}, 4}, {{20}, 1}};
    for (int k = 0; k < 4; k++) island(("isle" + std::to_string(k)).c_str(), 9);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.share);
        cmStep *s = islandStep("pn01.21.0", {{10, 10, 1}}, c.counts);
        vector(s, 0, bits(10));
        placeByNodes(s, solution(s));
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(process->island_list[k]->_optimal_step_nodes, c.share);
    }
}

// Walked island by island: one island that holds the step takes it, else
// the step is spread over as many islands as it prefers.
TEST_F(IslandsTest, TheIslandSearchPlacesWithinOneIslandOrSpreadsOverThePreferred) {
    struct Case {
        int machines;
        std::vector<int> counts;
        std::vector<std::string> placed;
    };
    const Case cases[] = {
        {2, {1}, {"pn01", "pn02"}},
        {3, {1}, {"pn03", "pn04", "pn05"}},
        // The island with more machines is taken from first.
        {4, {2}, {"pn03", "pn04", "pn01", "pn02"}},
        {6, {2}, {}},
    };
    island("east", 2, {1, 2});
    island("west", 3, {3, 4, 5});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.machines);
        cmStep *s = islandStep("pn01.22.0", {{c.machines, c.machines, 1}}, c.counts);
        s->max_cluster_tasks_virtual = 100;
        buildMapAsAPass(*hard, s);
        Accumulator *acc = solution(s);
        const int rc = placeByNodes(s, acc);
        EXPECT_EQ(rc, c.placed.empty() ? -1 : 0) << reasons();
        if (!c.placed.empty()) {
            EXPECT_EQ(names(acc->run_list[0]), c.placed);
        }
        reasons();
    }
}

TEST_F(IslandsTest, ATwoNodeStepTakesEachIslandsShareAndNeverAMachineTwice) {
    cmStep *s = islandStep("pn01.23.0", {{5, 5, 1}, {2, 2, 1}}, {2});
    Accumulator *east = candidate(s, {{1, 2, 3, 4}, {5}});
    // pn06 is offered to both nodes.
    Accumulator *west = candidate(s, {{6, 7}, {6, 10}});
    Accumulator *acc = solution(s);
    acc->workers_needed = 7;
    string reason;
    ASSERT_TRUE(hard->schedule_by_islands(s, acc, {west, east}, false, reason)) << reason;
    EXPECT_EQ(names(acc->run_list[0]),
              (std::vector<std::string>{"pn01", "pn02", "pn03", "pn06", "pn07"}));
    EXPECT_EQ(names(acc->run_list[1]), (std::vector<std::string>{"pn05", "pn10"}));
    EXPECT_EQ(acc->workers_needed, 0);
    EXPECT_EQ(acc->taskCount(), 7);
    // The islands' candidates keep their machines.
    EXPECT_EQ(east->run_list[0].size(), 4);
    EXPECT_EQ(west->run_list[1].size(), 2);
}

// A range of machines stops at the step's task limit; a stop below the
// minimum is no placement, and the solution stays as it was.
TEST_F(IslandsTest, ASingleNodeStepStopsAtTheTaskLimitButNeverBelowItsMinimum) {
    struct Case {
        int task_limit;
        int taken;  // 0: not placed
    };
    const Case cases[] = {{4, 4}, {100, 6}, {1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.task_limit);
        cmStep *s = islandStep("pn01.24.0", {{2, 6, 1}}, {1});
        s->max_cluster_tasks_virtual = c.task_limit;
        Accumulator *isle = candidate(s, {{1, 2, 3, 4, 5, 6}});
        Accumulator *acc = solution(s);
        acc->workers_needed = 6;
        string reason;
        const bool placed = hard->schedule_by_islands(s, acc, {isle}, false, reason);
        EXPECT_EQ(placed, c.taken != 0);
        EXPECT_EQ(acc->run_list[0].size(), c.taken);
        if (c.taken == 0) {
            EXPECT_EQ(std::string(reason.c_str()),
                      "Not enough machines in 1 islands to start step pn01.24.0. "
                      "machines_found=1, min_instances=2.\n");
            EXPECT_EQ(acc->workers_needed, 6);
            EXPECT_EQ(acc->taskCount(), 0);
        }
    }
}

// The groups' machines gathered in list order: a node whose machines run
// out exactly at its maximum is full.
TEST_F(IslandsTest, GatheringGroupsFillsEachNodeInListOrder) {
    struct Case {
        std::vector<int> first, second;
        int min, task_limit, rc, moved;
    };
    const Case cases[] = {
        {{1, 2}, {3, 4}, 4, 100, 1, 4},
        {{1, 2, 3}, {4, 5}, 4, 100, 1, 4},
        {{1, 2}, {3}, 4, 100, -1, 3},
        {{1, 2}, {3, 4}, 1, 2, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rc);
        cmStep *s = step("pn01.25.0", {{c.min, 4, 1}});
        s->max_cluster_tasks_virtual = c.task_limit;
        std::vector<Accumulator *> groups{candidate(s, {c.first}), candidate(s, {c.second})};
        Accumulator *acc = solution(s);
        BitArray used(hard->NumberOfBits);
        EXPECT_EQ(combineAcc(s, groups, acc, used), c.rc);
        EXPECT_EQ(acc->run_list[0].size(), c.moved);
        EXPECT_EQ(used.count(), c.moved);
        EXPECT_TRUE(used.isSet(machine(1)->index_number));
    }
}

TEST_F(IslandsTest, ATransferLetsGoOfAMachineAlreadyTakenAndTopsUpFromTheNonPreferred) {
    cmStep *s = step("pn01.26.0", {{1, 2, 1}, {1, 2, 1}});
    Accumulator *source = candidate(s, {{1}, {1, 2}}, {{3}, {3, 4, 5}});
    source->workers_needed = 2;
    Accumulator *target = solution(s);
    transferAcc(s, source, target, 0, true);
    EXPECT_EQ(names(target->run_list[0]), (std::vector<std::string>{"pn01", "pn03"}));
    // pn01 already serves node 0; pn03 went to node 0 and left node 1's list.
    EXPECT_EQ(names(target->run_list[1]), (std::vector<std::string>{"pn02", "pn04"}));
    EXPECT_EQ(names(source->non_pref_list[1]), (std::vector<std::string>{"pn05"}));
    EXPECT_EQ(source->run_list[0].size(), 0);
    EXPECT_EQ(target->workers_needed, 0);
}

TEST_F(IslandsTest, ATransferAppendsEachNodesMachinesInOrderAndCountsThem) {
    struct Case {
        const char *what;
        std::vector<std::vector<int>> target, source;
        std::vector<std::vector<std::string>> after;
    };
    const Case cases[] = {
        {"behind the target's own", {{5}}, {{1, 2}}, {{"pn05", "pn01", "pn02"}}},
        {"both nodes, the second after the first", {}, {{1}, {2, 3}}, {{"pn01"}, {"pn02", "pn03"}}},
        {"the second node of an empty first", {}, {{}, {1, 2}}, {{}, {"pn01", "pn02"}}},
        {"nothing to move", {{5}, {6}}, {{}, {}}, {{"pn05"}, {"pn06"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *s = step("pn01.27.0", {{1, 4, 1}, {1, 4, 1}});
        Accumulator *target = candidate(s, c.target);
        Accumulator *source = candidate(s, c.source);
        transferAcc(s, source, target, 0, false);
        for (size_t n = 0; n < c.after.size(); n++) {
            SCOPED_TRACE(n);
            EXPECT_EQ(names(target->run_list[n]), c.after[n]);
            EXPECT_EQ(target->run_list_count[n], static_cast<int>(c.after[n].size()));
            EXPECT_EQ(source->run_list[n].size(), 0);
            EXPECT_EQ(source->run_list_count[n], 0);
        }
    }
}

}  // namespace
