// How a change of a class's running count over the timeline turns into
// changes of the nodes and initiators available to the class.
#include "cm/queue/RunClassRec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cm/queue/ClassRec.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/support/TestConfig.h"

namespace {

enum Op { DECREASE_VIRTUAL, INCREASE_VIRTUAL, DECREASE_REAL };

struct Case {
    const char *what;
    Op op;
    int spaces, current, last;
    int max_count;
    int running;      // real and in every space before the change
    int ahead_space;  // a space already one step fuller; -1 for none
    int requirement;
    std::vector<int> free_before, free_after;
    std::vector<int> node_entry;  // the class's node-map entry beforehand
    std::vector<int> nodes, inits;
};

const Case CASES[] = {
    {"the class loses its last usable starter",
     DECREASE_VIRTUAL,
     1,
     0,
     0,
     2,
     1,
     -1,
     1,
     {3},
     {2},
     {},
     {1},
     {1}},
    {"the machine has no free starter either side",
     DECREASE_VIRTUAL,
     1,
     0,
     0,
     2,
     1,
     -1,
     1,
     {0},
     {0},
     {},
     {0},
     {0}},
    {"an increase frees the class's only slot",
     INCREASE_VIRTUAL,
     1,
     0,
     0,
     1,
     1,
     -1,
     1,
     {2},
     {3},
     {},
     {1},
     {1}},
    {"a short entry grows and keeps its values",
     DECREASE_VIRTUAL,
     5,
     0,
     4,
     2,
     1,
     -1,
     1,
     {3, 3, 3, 3, 3},
     {2, 2, 2, 2, 2},
     {7, 7, 7},
     {8, 8, 8, 1, 1},
     {1, 1, 1, 1, 1}},
    {"an unchanged class on unchanged starters only gains its entries",
     DECREASE_VIRTUAL,
     5,
     0,
     4,
     2,
     1,
     -1,
     0,
     {3, 3, 3, 3, 3},
     {3, 3, 3, 3, 3},
     {7, 7, 7},
     {7, 7, 7, 0, 0},
     {0, 0, 0, 0, 0}},
    {"an unchanged class still follows the machine's starters",
     INCREASE_VIRTUAL,
     5,
     0,
     4,
     2,
     1,
     -1,
     0,
     {0, 0, 0, 0, 0},
     {0, 0, 1, 0, 0},
     {},
     {0, 0, 1, 0, 0},
     {0, 0, 1, 0, 0}},
    // Positions 0 to 2 are spaces 1 to 3.
    {"virtual positions start at the current space",
     DECREASE_VIRTUAL,
     4,
     1,
     3,
     2,
     0,
     2,
     1,
     {5, 5, 5},
     {5, 5, 5},
     {},
     {0, 1, 0},
     {1, 1, 1}},
    // Position 0 is the real amount, position 3 is space 2.
    {"the real form covers the real amount and spaces 0 to last",
     DECREASE_REAL,
     3,
     0,
     2,
     2,
     0,
     2,
     1,
     {5, 5, 5, 5},
     {5, 5, 5, 5},
     {},
     {0, 0, 0, 1},
     {1, 1, 1, 1}},
    {"free starters of the machine bound what the class loses",
     DECREASE_REAL,
     1,
     0,
     0,
     3,
     0,
     -1,
     2,
     {1, 4},
     {0, 4},
     {},
     {1, 0},
     {1, 2}},
};

class RunClassRecTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(readTestConfiguration("class default {\n}\n"), 0); }
    void TearDown() override { virtual_spaces().resetForTesting(); }

    static void timeline(int spaces, int current, int last) {
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(spaces);
        vs.setCurrentVirtualSpace(current);
        vs.setLastInterferingVirtualSpace(last);
    }
    static void apply(RunClassRec &rec, Op op, std::vector<int> &before, std::vector<int> &after,
                      ClassAvailMap &nodes, ClassAvailMap &inits) {
        switch (op) {
            case DECREASE_VIRTUAL:
                rec.decreaseVirtualResourcesByRequirements(before, after, nodes, inits);
                break;
            case INCREASE_VIRTUAL:
                rec.increaseVirtualResourcesByRequirements(before, after, nodes, inits);
                break;
            case DECREASE_REAL:
                rec.decreaseRealResourcesByRequirements(before, after, nodes, inits);
                break;
        }
    }
};

TEST_F(RunClassRecTest, ChangesOfUsableStartersGoToBothMaps) {
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.what);
        timeline(c.spaces, c.current, c.last);
        ClassRec cls("small");
        RunClassRec rec(&cls);
        rec.max_count = c.max_count;
        rec._count.setReal(c.running, c.spaces - 1);
        if (c.ahead_space >= 0) rec._count.increaseVirtual(1, c.ahead_space, c.ahead_space);
        rec._count.increaseRequirement(c.requirement);

        std::vector<int> before = c.free_before, after = c.free_after;
        ClassAvailMap nodes, inits;
        if (!c.node_entry.empty()) nodes[cls.name] = c.node_entry;
        apply(rec, c.op, before, after, nodes, inits);

        ASSERT_EQ(nodes.size(), 1u);
        ASSERT_EQ(inits.size(), 1u);
        EXPECT_EQ(nodes[cls.name], c.nodes);
        EXPECT_EQ(inits[cls.name], c.inits);
    }
}

// Long timelines, plain and with swapped or shared slots, whose running
// counts and free starters vary by position: every position's changes are
// what the class-free counts before and after the change give.
TEST_F(RunClassRecTest, ManyPositionsChangeAsEachPositionsCountsSay) {
    const struct {
        const char *what;
        void (*reshape)(VirtualSpaces &vs);
    } shapes[] = {
        {"one slot per position", [](VirtualSpaces &) {}},
        {"swapped slots",
         [](VirtualSpaces &vs) {
             vs.vsSwap(1, 17);
             vs.vsSwap(6, 7);
         }},
        {"a shared slot", [](VirtualSpaces &vs) { vs.vsMap(9, 2); }},
    };
    constexpr int SPACES = 23;
    for (const auto &sh : shapes) {
        for (Op op : {DECREASE_VIRTUAL, INCREASE_VIRTUAL, DECREASE_REAL}) {
            for (int max_count : {0, 2, 5}) {
                for (int requirement : {0, 2}) {
                    SCOPED_TRACE(std::string(sh.what) + ", form " + std::to_string(op) + ", max " +
                                 std::to_string(max_count) + ", requirement " +
                                 std::to_string(requirement));
                    timeline(SPACES, op == DECREASE_REAL ? 0 : 3, SPACES - 2);
                    ClassRec cls("small");
                    RunClassRec rec(&cls);
                    rec.max_count = max_count;
                    rec._count.setReal(1, SPACES - 1);
                    for (int p = 0; p < SPACES; p++) rec._count.increaseVirtual(p % 4, p, p);
                    sh.reshape(virtual_spaces());
                    rec._count.increaseRequirement(requirement);

                    VirtualSpaces &vs = virtual_spaces();
                    int current = vs.getCurrentVirtualSpace(),
                        last = vs.getLastInterferingVirtualSpace();
                    int n = op == DECREASE_REAL ? last + 2 : last - current + 1;
                    auto running = [&](int i) {
                        if (op == DECREASE_REAL)
                            return i == 0 ? rec._count.getReal() : rec._count.getVirtual(i - 1);
                        return rec._count.getVirtual(current + i);
                    };
                    std::vector<int> before(n), after(n), class_before(n);
                    for (int i = 0; i < n; i++) {
                        before[i] = (i * 7) % 6;
                        after[i] = op == INCREASE_VIRTUAL ? before[i] + i % 3 : before[i] - i % 3;
                        class_before[i] = max_count - running(i);
                    }
                    ClassAvailMap nodes, inits;
                    apply(rec, op, before, after, nodes, inits);

                    std::vector<int> want_nodes(n), want_inits(n);
                    for (int i = 0; i < n; i++) {
                        int a = std::min(class_before[i], before[i]);
                        int b = std::min(max_count - running(i), after[i]);
                        bool increase = op == INCREASE_VIRTUAL;
                        int d = increase ? b - a : a - b;
                        want_nodes[i] = increase ? a < 1 && b > 0 : a > 0 && b < 1;
                        want_inits[i] = d > 0 ? d : 0;
                    }
                    EXPECT_EQ(nodes[cls.name], want_nodes);
                    EXPECT_EQ(inits[cls.name], want_inits);
                }
            }
        }
    }
}

TEST_F(RunClassRecTest, DecreasesRaiseAndTheIncreaseLowersTheRunningCount) {
    timeline(2, 0, 1);
    ClassRec cls("small");
    RunClassRec rec(&cls);
    EXPECT_EQ(rec.max_count, 0);
    EXPECT_EQ(rec.flags, 0);
    rec._count.increaseRequirement(2);
    std::vector<int> free3(3, 0);
    ClassAvailMap nodes, inits;
    rec.decreaseRealResourcesByRequirements(free3, free3, nodes, inits);
    EXPECT_EQ(rec._count.getReal(), 2);
    EXPECT_EQ(rec._count.getVirtual(1), 2);
    rec.decreaseVirtualResourcesByRequirements(free3, free3, nodes, inits);
    EXPECT_EQ(rec._count.getReal(), 2);
    EXPECT_EQ(rec._count.getVirtual(0), 4);
    rec.increaseVirtualResourcesByRequirements(free3, free3, nodes, inits);
    EXPECT_EQ(rec._count.getVirtual(1), 2);
}

TEST_F(RunClassRecTest, OrderIsByClassName) {
    ClassRec a("alpha"), b("beta");
    RunClassRec rec(&b);
    char alpha[] = "alpha", beta[] = "beta", gamma[] = "gamma";
    EXPECT_GT(runclass_name_compare(&rec, alpha), 0);
    EXPECT_EQ(runclass_name_compare(&rec, beta), 0);
    EXPECT_LT(runclass_name_compare(&rec, gamma), 0);
}

using RunClassRecDeathTest = RunClassRecTest;

TEST_F(RunClassRecDeathTest, ShortFreeStarterVectorsAreAnInternalInconsistency) {
    timeline(3, 0, 2);
    ClassRec cls("small");
    RunClassRec rec(&cls);
    std::vector<int> two(2, 1), three(3, 1), four(4, 1);
    ClassAvailMap nodes, inits;
    // The real form needs one position more than the virtual ones.
    EXPECT_DEATH(rec.decreaseRealResourcesByRequirements(three, four, nodes, inits),
                 "decreaseRealResourcesByRequirements: free starters given for 3 and 4 positions "
                 "of class small, 4 needed");
    EXPECT_DEATH(rec.increaseVirtualResourcesByRequirements(three, two, nodes, inits),
                 "increaseVirtualResourcesByRequirements: free starters given for 3 and 2 "
                 "positions of class small, 3 needed");
}

}  // namespace
