// Completing a partial solution from the machines outside the step's
// preferences: all or nothing, the top-up to each maximum, machines shared
// by requirements, and the task limit of a reservation's selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cm/place/PlacementFixture_nodes.h"
#include "tests/support/LogCapture.h"

namespace {

// Fills an accumulator's lists by hand, runs preference_nodes on it and compares lists, counters
// and log lines with the expected ones. A NodeSpec reads as minimum machines, maximum machines and
// tasks per machine, so {4, 8, 2} with two machines in the run list is two short. The call moves
// allocations from a requirement's non-preferred list to its run list, first for shortfalls, then
// towards the maximum. fill prepares the lists and run counts but not the task count, which a test
// sets itself where it matters.
class PreferenceNodesTest : public NodesPlacementFixture {
protected:
    // Per requirement the machines already in its run list and those in its
    // non-preferred list, by machine number.
    struct Lists {
        std::vector<int> run, non_pref;
    };
    void fill(Accumulator *acc, const std::vector<Lists> &lists) {
        for (size_t i = 0; i < lists.size(); i++) {
            for (int m : lists[i].run) allocate(acc->run_list[i], machine(m));
            // The count is kept apart from the list and is overwritten here, not added to, so fill
            // expects an accumulator whose lists are still empty.
            acc->run_list_count[i] = static_cast<int>(lists[i].run.size());
            for (int m : lists[i].non_pref) allocate(acc->non_pref_list[i], machine(m));
        }
    }
    static std::vector<std::string> machinesNamed(const std::vector<int> &numbers) {
        std::vector<std::string> out;
        for (int m : numbers) out.push_back(name(m));
        return out;
    }
};

TEST_F(PreferenceNodesTest, CompletesFromNonPreferredMachinesOrLeavesTheSolutionAlone) {
    struct Case {
        const char *what;
        std::vector<NodeSpec> nodes;
        std::vector<Lists> lists;
        int rc;
        std::vector<std::vector<int>> run_after;  // by machine number
        std::vector<int> non_pref_left;           // per requirement
    };
    // In the first case pn03 and pn04 close the shortfall of 2 and pn05 to pn07 follow as top-up;
    // running out at 7, below the maximum of 8, is still a success. In the last case requirements
    // 0 and 1 could be completed, but requirement 2 has nothing to give, so pn02 and pn04 must
    // stay where they were.
    const Case cases[] = {
        {"shortfall then top-up to the end of the list",
         {{4, 8, 2}},
         {{{1, 2}, {3, 4, 5, 6, 7}}},
         0,
         {{1, 2, 3, 4, 5, 6, 7}},
         {0}},
        {"a shortfall of 2 with 1 machine to give",
         {{4, 8, 2}},
         {{{1, 2}, {3}}},
         -1,
         {{1, 2}},
         {1}},
        {"a requirement at its minimum with nothing to give, the next completed",
         {{2, 2, 1}, {2, 4, 1}},
         {{{1, 2}, {}}, {{3}, {4, 5}}},
         0,
         {{1, 2}, {3, 4, 5}},
         {0, 0}},
        {"above the minimum, below the maximum: topped up",
         {{2, 4, 1}},
         {{{1, 2, 3}, {4, 5, 6}}},
         0,
         {{1, 2, 3, 4}},
         {2}},
        {"three requirements, each from its own shortfall list",
         {{2, 2, 1}, {2, 2, 1}, {2, 2, 1}},
         {{{1}, {2}}, {{3}, {4}}, {{5}, {6}}},
         0,
         {{1, 2}, {3, 4}, {5, 6}},
         {0, 0, 0}},
        {"three requirements, the last one short",
         {{2, 2, 1}, {2, 2, 1}, {2, 2, 1}},
         {{{1}, {2}}, {{3}, {4}}, {{5}, {}}},
         -1,
         {{1}, {3}, {5}},
         {1, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *s = step("pn01.1.0", c.nodes);
        Accumulator *acc = solution(s);
        fill(acc, c.lists);
        // Shows that the call adds to the count instead of recomputing it: in the first case 5 new
        // machines of 2 tasks give 13, while the 7 machines alone would give 14.
        acc->setTaskCount(3);
        std::vector<int> refs_before;
        for (size_t i = 0; i < c.lists.size(); i++)
            for (Machine_Allocation *a : acc->non_pref_list[i])
                refs_before.push_back(a->display_ref());

        EXPECT_EQ(hard->preference_nodes(s, acc, 0), c.rc);

        int added = 0;
        for (size_t i = 0; i < c.lists.size(); i++) {
            // The comparison is ordered: machines chosen earlier stay in front and the added ones
            // follow in the order of the non-preferred list.
            EXPECT_EQ(names(acc->run_list[i]), machinesNamed(c.run_after[i])) << i;
            EXPECT_EQ(acc->run_list_count[i], static_cast<int>(c.run_after[i].size())) << i;
            EXPECT_EQ(acc->non_pref_list[i].size(), c.non_pref_left[i]) << i;
            added += (static_cast<int>(c.run_after[i].size()) -
                      static_cast<int>(c.lists[i].run.size())) *
                     c.nodes[i].tasks;
            // Every allocation held by one list has one reference.
            for (Machine_Allocation *a : acc->run_list[i]) EXPECT_EQ(a->display_ref(), 1);
            for (Machine_Allocation *a : acc->non_pref_list[i]) EXPECT_EQ(a->display_ref(), 1);
        }
        EXPECT_EQ(acc->taskCount(), 3 + added);
    }
}

TEST_F(PreferenceNodesTest, AMachineSharedByTwoRequirementsServesOnlyOne) {
    // pn03 qualifies for both requirements, each with an allocation of its
    // own: requirement 0 takes it for its shortfall, so requirement 1 takes
    // pn04 and pn05 instead, and loses its own allocation of pn03.
    cmStep *s = step("pn01.2.0", {{2, 2, 1}, {2, 3, 1}});
    Accumulator *acc = solution(s);
    fill(acc, {{{1}, {3}}, {{}, {3, 4, 5}}});
    LogCapture log(DBG_SCHEDULE | DBG_RESERVATION);

    ASSERT_EQ(hard->preference_nodes(s, acc, 0), 0);
    EXPECT_EQ(names(acc->run_list[0]), machinesNamed({1, 3}));
    EXPECT_EQ(names(acc->run_list[1]), machinesNamed({4, 5}));
    // Three allocations were offered and two used; the empty list shows that the unused one of
    // pn03 went too.
    EXPECT_EQ(acc->non_pref_list[1].size(), 0);
    EXPECT_EQ(log->count("preference_nodes: pn01.2.0: Add pn03 to add_to_run_list[0], size=1\n"),
              1u)
        << log->text();
    EXPECT_EQ(log->count("to add_to_run_list[1]"), 2u);
    EXPECT_EQ(log->count("preference_nodes: pn01.2.0: returning with run_list_count[0]=2 "
                         "run_list_count[1]=2\n"),
              1u);

    // A top-up of requirement 0 takes the machine out of requirement 1's list.
    cmStep *t = step("pn01.3.0", {{1, 2, 1}, {1, 2, 1}});
    Accumulator *other = solution(t);
    fill(other, {{{1}, {6}}, {{2}, {6, 7}}});
    ASSERT_EQ(hard->preference_nodes(t, other, 0), 0);
    EXPECT_EQ(names(other->run_list[0]), machinesNamed({1, 6}));
    EXPECT_EQ(names(other->run_list[1]), machinesNamed({2, 7}));
    // The same capture is still open, so the step id tells the two calls apart. A top-up is logged
    // against run_list, a shortfall against add_to_run_list.
    EXPECT_EQ(log->count("preference_nodes: pn01.3.0: Add pn06 to run_list[0], count=2\n"), 1u);
}

TEST_F(PreferenceNodesTest, TheTaskLimitStopsTheTopUpOfAReservationsSelectionOnly) {
    // A whatfor of 1 is the reservation's selection. One more machine of 4 tasks would make 8 + 4
    // = 12, above the limit of 10, so that case stays at 2 machines; the other ignores the limit
    // and reaches 4 machines with 16 tasks.
    const struct {
        int whatfor;
        int run_after;
        bool limit_line;
    } cases[] = {{1, 2, true}, {0, 4, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.whatfor);
        cmStep *s = step("pn01.4.0", {{2, 4, 4}});
        s->max_cluster_tasks_virtual = 10;
        Accumulator *acc = solution(s);
        fill(acc, {{{1, 2}, {3, 4}}});
        // The limit is tested against this count, so it must match the two filled machines, 2 * 4.
        // From 0, the first top-up would make only 4 and pass.
        acc->setTaskCount(8);
        LogCapture log(DBG_SCHEDULE | DBG_RESERVATION);

        EXPECT_EQ(hard->preference_nodes(s, acc, c.whatfor), 0);
        EXPECT_EQ(acc->run_list_count[0], c.run_after);
        EXPECT_EQ(acc->taskCount(), 8 + (c.run_after - 2) * 4);
        EXPECT_EQ(log->count("AR: Hard::preference_nodes: assigned_tasks(12) exceeded "
                             "max_cluster_tasks_virtual(10).\n"),
                  c.limit_line ? 1u : 0u)
            << log->text();
    }
}

TEST_F(PreferenceNodesTest, ARefusalSaysHowFarEachRequirementGot) {
    cmStep *s = step("pn01.5.0", {{4, 8, 1}});
    Accumulator *acc = solution(s);
    fill(acc, {{{1, 2}, {3}}});
    LogCapture log(DBG_SCHEDULE | DBG_RESERVATION);

    EXPECT_EQ(hard->preference_nodes(s, acc, 0), -1);
    const std::string text = log->text();
    EXPECT_EQ(log->count("AR: Hard::preference_nodes: step pn01.5.0: nodes_to_go = 1\n"), 2u)
        << text;
    // Two machines short with one to give leaves 1 to go; the sizes printed are those that fill
    // created, as a refusal moves nothing.
    EXPECT_EQ(log->count("AR: Hard::preference_nodes: step pn01.5.0: non_pref_list[0].size()=1, "
                         "run_list[0].size()=2, cm_step->theNode(0)->minInstances()=4\n"),
              1u)
        << text;
    EXPECT_EQ(log->count("returning with"), 0u);
}

}  // namespace
