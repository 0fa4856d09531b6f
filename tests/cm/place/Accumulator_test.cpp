// A candidate solution: its two text forms, the walk over its machine
// allocations, and the references that end it and its coscheduled chain.
#include "cm/place/Accumulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/cm/place/PlacementFixture_candidate.h"
#include "tests/support/LogCapture.h"

namespace {

// Adds candidate solutions to the placement fixture: three machines with empty stanzas,
// accumulators whose references it holds, and helpers that build the expected text.
class AccumulatorTest : public CandidateFixture {
protected:
    void SetUp() override {
        configure("class default {\n}\nmachine m1 {\n}\nmachine m2 {\n}\nmachine m3 {\n}\n");
    }
    void TearDown() override {
        // The accumulators go first, while the base fixture is still up, since their lists hold
        // allocations that point at its machines.
        for (Accumulator *a : accs) a->rel_ref("test");
        CandidateFixture::TearDown();
    }
    // The argument sets how many run and non-preferred lists there are, so valid list indexes run
    // from 0 to nodes - 1.
    Accumulator *acc(int nodes) {
        auto *a = new Accumulator(nodes);
        a->get_ref("test");
        accs.push_back(a);
        return a;
    }
    // The list takes over the allocation's one reference.
    static void put(UiList<Machine_Allocation> &list, Machine_Allocation *a) {
        list.insert_last(a);
    }
    // Takes the node's text from its own format(), so the expected strings pin down only what the
    // accumulator writes around it.
    static std::string nodeText(cmStep *s, int i, const char *prefix) {
        string out;
        s->theNode(i)->format(out, s, prefix);
        return out.c_str();
    }
    // Grows the vector only as far as the highest index needs: index 2 in an empty vector resizes
    // it to 3. The result is the same text form the report uses for its machine sets.
    static std::string bits(std::vector<cmMachine *> machines) {
        BitVector v(0);
        for (cmMachine *m : machines) {
            if (m->index_number >= v.size()) v.resize(m->index_number + 1);
            v.set(m->index_number);
        }
        return static_cast<string>(v).c_str();
    }

    std::vector<Accumulator *> accs;
};

TEST_F(AccumulatorTest, AStepWithoutNodeRequirementsGivesTheHeadLinesAndOneEnd) {
    cmStep *s = step({});
    Accumulator *a = acc(2);  // lists past the step's nodes are never read
    put(a->run_list[0], alloc("m1", 1));
    a->setTaskCount(4);
    // Starts with text in it to show that format() replaces the contents and does not append to
    // them.
    string out("old text");
    EXPECT_STREQ(a->format(out, s, "P").c_str(), "P\tResult for stepm1.1.0\nP\ttask_count = 4\n\n");
    EXPECT_STREQ(a->format(out, s, "5U0").c_str(), ">:Result for stepm1.1.0>:task_count = 4");
}

TEST_F(AccumulatorTest, BothFormsListEachNodesMachinesThenTheNonPreferredOnes) {
    cmStep *s = step({2, 1});
    Accumulator *a = acc(s->getMaxNodes());
    ASSERT_EQ(a->max_nodes, 2);
    put(a->run_list[0], alloc("m1", 2));
    put(a->run_list[0], alloc("m2", 1));
    put(a->run_list[1], alloc("m3", 1));
    // The first non-preferred list stays empty and must leave no section in either form; only the
    // list at index 1 is printed.
    put(a->non_pref_list[1], alloc("m2", 1));
    a->setTaskCount(4);

    string out;
    const std::string normal =
        std::string("P\tResult for stepm1.1.0\nP\ttask_count = 4\n") +
        "P\tNode Type 0 has 2 machines\nP\tNode Information" + nodeText(s, 0, "P\t\t") +
        "P\t\tMachines:" + "P\t\tm1 runs 2 num_tasks\nP\t\t\tAdapter Allocations number = 0\n" +
        "P\t\tm2 runs 1 num_tasks\nP\t\t\tAdapter Allocations number = 0\n" +
        "P\tNode Type 1 has 1 machine\nP\tNode Information" + nodeText(s, 1, "P\t\t") +
        "P\t\tMachines:" + "P\t\tm3 runs 1 num_tasks\nP\t\t\tAdapter Allocations number = 0\n" +
        "\n" + "P\tnon_pref_list[1]\nP\t\tsize = 1\n" + nodeText(s, 1, "P\t\t") +
        "P\t\t\tm2 runs 1 num_tasks\nP\t\t\t\tAdapter Allocations number = 0\n";
    EXPECT_EQ(a->format(out, s, "P").c_str(), normal);

    // The report form shows machines as index sets; the set grows over the
    // node requirements and starts again for the non-preferred lists.
    cmMachine *m1 = a->run_list[0].first()->cm_machine;
    cmMachine *m2 = a->run_list[0].last()->cm_machine;
    cmMachine *m3 = a->run_list[1].first()->cm_machine;
    const std::string report =
        std::string(">:Result for stepm1.1.0>:task_count = 4") +
        ">:Node Type 0 has 2 machines>:Node Information" + nodeText(s, 0, ">>:") +
        ">>:Machines:" + bits({m1, m2}) + ">:Node Type 1 has 1 machine>:Node Information" +
        nodeText(s, 1, ">>:") + ">>:Machines:" + bits({m1, m2, m3}) + ">:non_pref_list[1]" +
        ">>:size = 1" + nodeText(s, 1, ">>:") + bits({m2});
    // The report form is chosen by the marker found anywhere in the prefix, here between two other
    // words, and the prefix itself does not appear in the output.
    EXPECT_EQ(a->format(out, s, "cycle 5U0 step").c_str(), report);
}

TEST_F(AccumulatorTest, TraverseScrubsEveryAllocationOfBothListsAndLeavesTheCursors) {
    Accumulator *a = acc(2);
    std::vector<Machine_Allocation *> all;
    // The first run list is named twice and so gets two allocations, while the second run list
    // stays empty: four allocations in three lists. Each gets two usage sets, which the scrub must
    // bring down to one.
    for (UiList<Machine_Allocation> *list :
         {&a->run_list[0], &a->run_list[0], &a->non_pref_list[0], &a->non_pref_list[1]}) {
        Machine_Allocation *m = alloc("m1", 1);
        std::vector<std::shared_ptr<CpuUsage>> sets{std::make_shared<CpuUsage>(),
                                                    std::make_shared<CpuUsage>()};
        m->addUsages(sets, 2, 0);
        put(*list, m);
        all.push_back(m);
    }
    // Puts the list's own cursor on the first allocation. If the walk used that cursor, the next()
    // after it would not return the second one.
    a->run_list[0].reset();
    ASSERT_EQ(a->run_list[0].next(), all[0]);

    EXPECT_EQ(a->traverseMachineAllocations(&Machine_Allocation::scrubUsages), 0);
    for (Machine_Allocation *m : all) EXPECT_EQ(m->cpuUsages().size(), 1u);
    EXPECT_EQ(a->run_list[0].next(), all[1]);
}

// The chain is head, then next, with one allocation held by a list of each. Its count is 3: its
// first reference and one for each list. Releasing head must bring it back to 1.
TEST_F(AccumulatorTest, TheLastReleaseEndsTheChainAndGivesBackEveryListsAllocations) {
    Machine_Allocation *kept = alloc("m1", 1);
    auto *head = new Accumulator(1);
    auto *next = new Accumulator(1);
    LogCapture log(DBG_REFCOUNT);
    EXPECT_EQ(head->get_ref(nullptr), 1);
    // This reference is the one the chain gives up when head ends, so the test does not release
    // next itself.
    next->get_ref("chained");
    head->nextAccumulator(next);
    kept->get_ref("run list");
    next->run_list[0].insert_last(kept);
    kept->get_ref("non-preferred list");
    head->non_pref_list[0].insert_last(kept);
    ASSERT_EQ(kept->display_ref(), 3);

    EXPECT_EQ(head->rel_ref("test"), 0);
    EXPECT_EQ(kept->display_ref(), 1);
    EXPECT_TRUE(log->contains("+REF(Accumulator): "));
    EXPECT_TRUE(log->contains(": count incremented to 1, label NULL.\n"));
    // The two drops to 0 are head and next. The three releases made by destructors are head
    // letting go of its allocation, head letting go of next, and next letting go of its
    // allocation.
    EXPECT_EQ(log->count(": count decremented to 0, label "), 2u) << log->text();
    EXPECT_EQ(log->count("label Accumulator::~Accumulator().\n"), 3u) << log->text();
    kept->rel_ref("test");
}

// A new accumulator starts with a count of 0, so a release with no get_ref before it goes below
// none. EXPECT_DEATH runs the statement in a child process, and the abort does not end the test
// program.
TEST(AccumulatorDeathTest, AReleaseBelowNoneAbortsTheProcess) {
    EXPECT_DEATH(
        {
            auto *a = new Accumulator(1);
            a->rel_ref("twice");
        },
        "");
}

}  // namespace
