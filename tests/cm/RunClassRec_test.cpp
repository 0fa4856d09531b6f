// How a change of a class's running count over the timeline turns into
// changes of the nodes and initiators available to the class.
#include "cm/RunClassRec.h"

#include <gtest/gtest.h>

#include <vector>

#include "cm/ClassRec.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/support/TestConfig.h"

namespace {

// Puts a class's running record through its three count-changing calls and compares the resulting
// node and initiator changes with a table. Each row sets up the timeline, a running count, a
// requirement and the machine's free starters before and after, and apply() turns this value into
// the call to make. Further tests follow the count itself, the order by name, and the end of the
// process when a vector is too short. The timeline is process-wide state, so it is set before the
// calls that depend on it and reset after each test.
enum Op { DECREASE_VIRTUAL, INCREASE_VIRTUAL, DECREASE_REAL };

struct Case {
    const char *what;
    Op op;
    int spaces, current, last;
    int max_count;
    int running;      // real and in every space before the change
    int ahead_space;  // a space already one step fuller; -1 for none
    int requirement;
    // Both need a position for each space from current to last, and the real form one more in
    // front. With current 1 and last 3 the virtual calls take 3 positions.
    std::vector<int> free_before, free_after;
    // When empty, no entry is put in the map and the call has to create it.
    std::vector<int> node_entry;  // the class's node-map entry beforehand
    // An initiator value is the change in min(max_count - running, free starters), and a node
    // value is 1 where that amount passes between zero and more than zero. In the last row, max 3
    // and requirement 2 with free starters going 1 to 0 take min(3, 1) = 1 to min(1, 0) = 0, so
    // both maps get 1. With 4 free the amount goes from 3 to 1, which is 2 initiators but no node.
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
    // The spaces are global, so a timeline left behind would reach the next test.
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

        // The sizes are checked before the lookups below, because operator[] would itself add a
        // missing entry. An entry is expected even when its values are all 0, as in the second
        // row.
        ASSERT_EQ(nodes.size(), 1u);
        ASSERT_EQ(inits.size(), 1u);
        EXPECT_EQ(nodes[cls.name], c.nodes);
        EXPECT_EQ(inits[cls.name], c.inits);
    }
}

TEST_F(RunClassRecTest, DecreasesRaiseAndTheIncreaseLowersTheRunningCount) {
    timeline(2, 0, 1);
    ClassRec cls("small");
    RunClassRec rec(&cls);
    EXPECT_EQ(rec.max_count, 0);
    EXPECT_EQ(rec.flags, 0);
    rec._count.increaseRequirement(2);
    // Three positions are the real amount plus spaces 0 and 1. The virtual calls need only two and
    // accept the longer vector.
    std::vector<int> free3(3, 0);
    ClassAvailMap nodes, inits;
    // The real form raises the real count and the virtual ones together, here from 0 to 2. The
    // virtual forms that follow leave the real count at 2 while the spaces go to 4 and back to 2.
    rec.decreaseRealResourcesByRequirements(free3, free3, nodes, inits);
    EXPECT_EQ(rec._count.getReal(), 2);
    EXPECT_EQ(rec._count.getVirtual(1), 2);
    rec.decreaseVirtualResourcesByRequirements(free3, free3, nodes, inits);
    EXPECT_EQ(rec._count.getReal(), 2);
    EXPECT_EQ(rec._count.getVirtual(0), 4);
    rec.increaseVirtualResourcesByRequirements(free3, free3, nodes, inits);
    EXPECT_EQ(rec._count.getVirtual(1), 2);
}

// The sign is that of the record's class name against the key, so "beta" gives a positive result
// against "alpha" and a negative one against "gamma".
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
    // Each call below gets one vector of sufficient length and one that is a position short, first
    // the one before the change and then the one after, so checking a single vector would not be
    // enough.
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
