/*
 * Checks how an amount held as processor sets spreads a change over its real set, its requirement
 * and one set per timeline position. The fixture opens four positions on the shared virtual-space
 * table and sizes the amount to 16 processors. A test then picks a window with look(), changes the
 * amount through the public calls and compares bit numbers. The window is global state that the
 * calls without a position read at the time they run, so it has to be set before the change or
 * read it is meant for.
 */
#include "lib/util/ResourceAmountDiscrete.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "tests/support/BitArrays.h"

namespace {

// A processor set of a 16-processor machine unless another size is given.
BitArray cpus(std::initializer_list<int> set, int size = 16) {
    return bits(size, set);
}

// Reads one position through the public union.
class Probe : public ResourceAmountDiscrete {
public:
    // Reads one position alone, since getVirtual() gives the union over the window and would hide
    // which position holds a bit.
    std::vector<int> at(int position) const { return setBits(setAt(position)); }
    BitArray set(int position) const { return setAt(position); }
};

class ResourceAmountDiscreteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The number of spaces is set before the resize, because a resize reaches only the slots
        // in use at that time.
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(4);
        a.resize(16);
    }
    void TearDown() override { vs.resetForTesting(); }

    // Both ends are inclusive. A last of -1 leaves a real change no position to reach, so that it
    // alters the real set alone.
    void look(int current, int last) {
        vs.setCurrentVirtualSpace(current);
        vs.setLastInterferingVirtualSpace(last);
    }

    VirtualSpaces &vs = virtual_spaces();
    Probe a;
};

TEST_F(ResourceAmountDiscreteTest, VirtualIsTheUnionOverTheInterferingPositions) {
    for (int p = 0; p < 4; ++p) {
        look(p, p);
        // Position p gets just bit p, so the bits of a later union name the positions that were
        // read.
        a.increaseVirtual(cpus({p}));
    }
    look(1, 2);
    EXPECT_EQ(setBits(a.getVirtual()), (std::vector<int>{1, 2}));
    look(0, 3);
    EXPECT_EQ(setBits(a.getVirtual()), (std::vector<int>{0, 1, 2, 3}));

    vs.setNumberVirtualSpaces(6);  // slots 4 and 5 hold no set yet: skipped
    look(2, 5);
    EXPECT_EQ(setBits(a.getVirtual()), (std::vector<int>{2, 3}));
}

// A real change starts at position 0, not at the current one: with the window 1..2 it reaches 0, 1
// and 2 and leaves 3 empty.
TEST_F(ResourceAmountDiscreteTest, RealChangesReachPositionsUpToTheLastInterfering) {
    look(1, 2);
    a.increaseReal(cpus({3, 4}));
    EXPECT_EQ(setBits(a.getReal()), (std::vector<int>{3, 4}));
    EXPECT_EQ(a.at(0), (std::vector<int>{3, 4}));
    EXPECT_EQ(a.at(2), (std::vector<int>{3, 4}));
    EXPECT_EQ(a.at(3), (std::vector<int>{}));

    a.decreaseReal(cpus({4}));
    EXPECT_EQ(setBits(a.getReal()), (std::vector<int>{3}));
    EXPECT_EQ(a.at(0), (std::vector<int>{3}));
    EXPECT_EQ(a.at(2), (std::vector<int>{3}));
}

TEST_F(ResourceAmountDiscreteTest, VirtualChangesReachOnlyTheInterferingPositions) {
    look(1, 2);
    a.increaseVirtual(cpus({7, 8}));
    EXPECT_EQ(a.at(0), (std::vector<int>{}));
    EXPECT_EQ(a.at(1), (std::vector<int>{7, 8}));
    EXPECT_EQ(a.at(2), (std::vector<int>{7, 8}));
    EXPECT_EQ(a.at(3), (std::vector<int>{}));
    EXPECT_EQ(setBits(a.getReal()), (std::vector<int>{}));

    // With the window narrowed to position 2, the clear of 8 must leave position 1 at {7, 8}.
    look(2, 2);
    a.decreaseVirtual(cpus({8}));
    EXPECT_EQ(a.at(1), (std::vector<int>{7, 8}));
    EXPECT_EQ(a.at(2), (std::vector<int>{7}));
}

TEST_F(ResourceAmountDiscreteTest, ClearingWithASmallerSetKeepsTheBitsBeyondIt) {
    look(0, 0);
    a.increaseReal(cpus({1, 12}));
    // The clearing set is only 4 bits wide, so bit 12 lies outside it and has to survive, while
    // bit 1 goes.
    a.decreaseReal(cpus({1}, 4));
    EXPECT_EQ(setBits(a.getReal()), (std::vector<int>{12}));
    EXPECT_EQ(a.at(0), (std::vector<int>{12}));
}

// A change by a set of no bit leaves every set as the same change of a
// plain set would: an add widens the sets it reaches to the change's width
// and keeps their bits, a clear leaves them.
TEST_F(ResourceAmountDiscreteTest, AChangeOfNoBitLeavesTheSetsAsAPlainSetsChangeWould) {
    struct Case {
        const char *name;
        int width;
        bool real;      // else virtual: positions current to last only
        bool increase;  // else a clear
    };
    const Case cases[] = {
        {"real add, narrower", 8, true, true},        {"real add, as wide", 16, true, true},
        {"real add, wider", 20, true, true},          {"virtual add, narrower", 8, false, true},
        {"virtual add, wider", 20, false, true},      {"real clear, wider", 20, true, false},
        {"virtual clear, narrower", 8, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Probe b;
        b.resize(16);
        // The wide window seeds all four positions with {2, 9}; the narrower one then leaves
        // positions 0 and 3 to show how far the change reaches.
        look(0, 3);
        b.increaseReal(cpus({2, 9}));
        look(1, 2);
        const BitArray none(c.width, 0);
        // Takes its set by value and returns the changed copy, so the expected sets can be worked
        // out from b before b itself is changed.
        auto change = [&](BitArray set) {
            if (c.increase)
                set |= none;
            else
                set.clearBits(none);
            return set;
        };
        const BitArray real = c.real ? change(b.getReal()) : b.getReal();
        std::vector<BitArray> want;
        for (int p = 0; p < 4; ++p) {
            // With the window 1..2 a real change reaches positions 0 to 2, a virtual one only 1
            // and 2.
            const bool reached = p <= 2 && (c.real || p >= 1);
            want.push_back(reached ? change(b.set(p)) : b.set(p));
        }
        if (c.real && c.increase) b.increaseReal(none);
        if (c.real && !c.increase) b.decreaseReal(none);
        if (!c.real && c.increase) b.increaseVirtual(none);
        if (!c.real && !c.increase) b.decreaseVirtual(none);
        // Sizes are compared as well as bits, since a set of no bit shows its effect only in the
        // width: adding 20 empty bits to a 16-bit set makes it 20 wide.
        EXPECT_EQ(b.getReal().size(), real.size());
        EXPECT_EQ(setBits(b.getReal()), setBits(real));
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(b.set(p).size(), want[p].size()) << p;
            EXPECT_EQ(b.at(p), setBits(want[p])) << p;
        }
    }
}

TEST_F(ResourceAmountDiscreteTest, RequirementTakesAndGivesBackProcessors) {
    look(1, 1);
    a.increaseRequirement(cpus({2, 5}));
    a.increaseRequirement(cpus({20}, 24));  // a wider set widens the requirement
    EXPECT_EQ(a.getAmountRequirement().size(), 24);
    a.decreaseRequirement(cpus({5}));
    EXPECT_EQ(setBits(a.getAmountRequirement()), (std::vector<int>{2, 20}));

    // The sets hold processors in use, so decreasing the resources by the requirement adds its
    // bits, and increasing them takes the bits out again.
    a.decreaseVirtualResourcesByRequirements();
    EXPECT_EQ(a.at(1), (std::vector<int>{2, 20}));
    a.decreaseRealResourcesByRequirements();
    EXPECT_EQ(setBits(a.getReal()), (std::vector<int>{2, 20}));
    a.increaseVirtualResourcesByRequirements();
    EXPECT_EQ(a.at(1), (std::vector<int>{}));
    a.increaseRealResourcesByRequirements();
    EXPECT_EQ(setBits(a.getReal()), (std::vector<int>{}));

    a.resetRequirement();
    EXPECT_EQ(setBits(a.getAmountRequirement()), (std::vector<int>{}));
    EXPECT_EQ(a.getAmountRequirement().size(), 24);
}

TEST_F(ResourceAmountDiscreteTest, ResetVirtualCopiesTheRealSetOrThePreviousPosition) {
    // With last at -1 the real set becomes {0} while the positions stay empty, so the bit found
    // later at position 0 can only come from resetVirtual(0).
    look(0, -1);
    a.increaseReal(cpus({0}));
    look(1, 1);
    a.increaseVirtual(cpus({9}));
    a.resetVirtual(0);
    EXPECT_EQ(a.at(0), (std::vector<int>{0}));
    a.resetVirtual(2);
    EXPECT_EQ(a.at(2), (std::vector<int>{9}));
}

TEST_F(ResourceAmountDiscreteTest, ResetClearsTheSetsBySlotNumber) {
    look(0, 3);
    a.increaseReal(cpus({1}));
    vs.vsMap(3, 5);  // position 3 now on slot 5, beyond the spaces in use
    // Positions 0 to 2 and slot 5 get bit 6. Bit 1 went to slot 3 before the remapping, which is
    // why position 3 reads {6} and not {1, 6} at the end.
    a.increaseVirtual(cpus({6}));
    a.reset();
    EXPECT_EQ(setBits(a.getReal()), (std::vector<int>{}));
    for (int p = 0; p < 3; ++p) EXPECT_EQ(a.at(p), (std::vector<int>{})) << p;
    EXPECT_EQ(a.at(3), (std::vector<int>{6}));  // slot 5 is not among slots 0..3
}

TEST_F(ResourceAmountDiscreteTest, ResizeReachesRealRequirementAndEverySlotInUse) {
    a.resize(40);
    look(0, 3);
    a.increaseReal(cpus({39}, 40));
    EXPECT_EQ(a.getReal().size(), 40);
    EXPECT_EQ(a.getAmountRequirement().size(), 40);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(a.at(p), (std::vector<int>{39})) << p;
    // Shrinking to 8 drops bit 39 from each position, and the union takes the new width.
    a.resize(8);
    EXPECT_EQ(setBits(a.getVirtual()), (std::vector<int>{}));
    EXPECT_EQ(a.getVirtual().size(), 8);
}

}  // namespace
