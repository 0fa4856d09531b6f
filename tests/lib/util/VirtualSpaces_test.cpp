#include "lib/util/VirtualSpaces.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class VirtualSpacesTest : public ::testing::Test {
protected:
    void SetUp() override { vs.resetForTesting(); }
    void TearDown() override { vs.resetForTesting(); }

    std::vector<int> slots() const {
        std::vector<int> out;
        for (int p = 0; p < vs.getAllocatedVirtualSpaces(); ++p) out.push_back(vs.vsMap(p));
        return out;
    }

    VirtualSpaces &vs = virtual_spaces();
};

TEST_F(VirtualSpacesTest, GrowsWithNewSlotsAndKeepsSpareEntriesWhenShrinking) {
    vs.setNumberVirtualSpaces(3);
    EXPECT_EQ(vs.getNumberVirtualSpaces(), 3);
    EXPECT_EQ(slots(), (std::vector<int>{0, 1, 2}));

    vs.vsSwap(0, 2);
    vs.setNumberVirtualSpaces(1);
    EXPECT_EQ(vs.getNumberVirtualSpaces(), 1);
    EXPECT_EQ(vs.getAllocatedVirtualSpaces(), 3);

    vs.setNumberVirtualSpaces(3);  // the spare entries come back as they were
    EXPECT_EQ(slots(), (std::vector<int>{2, 1, 0}));
}

TEST_F(VirtualSpacesTest, GrowthTakesFreedSlotsBeforeNewOnes) {
    vs.setNumberVirtualSpaces(2);
    vs.pushFreeSlotForTesting(2);
    vs.pushFreeSlotForTesting(3);  // the top of the stack
    vs.setNumberVirtualSpaces(5);
    EXPECT_EQ(slots(), (std::vector<int>{0, 1, 3, 2, 4}));
}

TEST_F(VirtualSpacesTest, InitializeLeavesOneSpaceOnSlotZero) {
    vs.setNumberVirtualSpaces(3);
    vs.vsSwap(0, 1);
    vs.pushFreeSlotForTesting(9);
    vs.initialize();
    EXPECT_EQ(vs.getNumberVirtualSpaces(), 1);
    EXPECT_EQ(slots(), (std::vector<int>{0}));
    vs.setNumberVirtualSpaces(2);  // the free stack was emptied too
    EXPECT_EQ(slots(), (std::vector<int>{0, 1}));
}

TEST_F(VirtualSpacesTest, TimesAreStoredBySlotAndFollowTheMap) {
    vs.setNumberVirtualSpaces(3);
    vs.setTimeAtVirtualSpace(0, 100);
    vs.setTimeAtVirtualSpace(2, 300);
    EXPECT_EQ(vs.getTimeAtVirtualSpace(1), 0);  // a slot skipped over reads 0
    vs.vsSwap(0, 2);
    EXPECT_EQ(vs.getTimeAtVirtualSpace(0), 300);
    EXPECT_EQ(vs.getTimeAtVirtualSpace(2), 100);

    vs.setCurrentVirtualSpace(2);
    EXPECT_EQ(vs.getTimeAtCurrentVirtualSpace(), 100);
    vs.setTimeAtCurrentVirtualSpace(150);
    EXPECT_EQ(vs.getTimeAtVirtualSpace(2), 150);
    EXPECT_EQ(vs.getTimeAtVirtualSpace(9), 0);  // no such position
}

TEST_F(VirtualSpacesTest, PositionsWithoutAnEntryHaveNoSlot) {
    vs.setNumberVirtualSpaces(1);
    EXPECT_EQ(vs.vsMap(1), -1);
    EXPECT_EQ(vs.vsMap(-1), -1);
    vs.vsMap(-1, 4);  // refused: it must not land on position 0
    EXPECT_EQ(vs.vsMap(0), 0);
    vs.vsMap(0, 6);
    EXPECT_EQ(vs.vsMap(0), 6);
    vs.vsMap(3, 2);
    EXPECT_EQ(slots(), (std::vector<int>{6, -1, -1, 2}));
}

TEST_F(VirtualSpacesTest, LastInterferingSpaceIsTheOneBeforeTheFirstStartingNotBefore) {
    vs.setNumberVirtualSpaces(3);
    vs.setTimeAtVirtualSpace(0, 100);
    vs.setTimeAtVirtualSpace(1, 200);
    vs.setTimeAtVirtualSpace(2, 300);
    struct Case {
        long time;
        int last;
    } cases[] = {{50, 0}, {100, 0}, {150, 0}, {200, 0}, {201, 1}, {300, 1}, {301, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(vs.computeLastInterferingVirtualSpace(c.time), c.last) << c.time;
}

TEST_F(VirtualSpacesTest, CurrentAndLastInterferingAreSetAsGiven) {
    vs.setCurrentVirtualSpace(2);
    vs.setLastInterferingVirtualSpace(5);
    EXPECT_EQ(vs.getCurrentVirtualSpace(), 2);
    EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 5);
}

}  // namespace

namespace part2 {

// Whether every position's slot is its own number, after each change of the
// map in turn: what the map itself shows.
TEST_F(VirtualSpacesTest, KnowsWhenEverySlotIsItsPositionsNumber) {
    const struct {
        const char *what;
        void (*change)(VirtualSpaces &vs);
    } steps[] = {
        {"grown to 4", [](VirtualSpaces &vs) { vs.setNumberVirtualSpaces(4); }},
        {"0 and 3 swapped", [](VirtualSpaces &vs) { vs.vsSwap(0, 3); }},
        {"swapped back", [](VirtualSpaces &vs) { vs.vsSwap(3, 0); }},
        {"2 shares slot 1", [](VirtualSpaces &vs) { vs.vsMap(2, 1); }},
        {"2 back on slot 2", [](VirtualSpaces &vs) { vs.vsMap(2, 2); }},
        {"4 and 5 skipped", [](VirtualSpaces &vs) { vs.vsMap(6, 6); }},
        {"4 on slot 4", [](VirtualSpaces &vs) { vs.vsMap(4, 4); }},
        {"5 on slot 5", [](VirtualSpaces &vs) { vs.vsMap(5, 5); }},
        {"growth takes freed slot 1",
         [](VirtualSpaces &vs) {
             vs.pushFreeSlotForTesting(1);
             vs.setNumberVirtualSpaces(8);
         }},
        {"7 on slot 7", [](VirtualSpaces &vs) { vs.vsMap(7, 7); }},
        {"1 without a slot", [](VirtualSpaces &vs) { vs.vsMap(1, -1); }},
        {"initialised", [](VirtualSpaces &vs) { vs.initialize(); }},
    };
    EXPECT_TRUE(vs.slotsInOrder());
    for (const auto &step : steps) {
        step.change(vs);
        std::vector<int> map = slots();
        bool in_order = true;
        for (int p = 0; p < static_cast<int>(map.size()); ++p) in_order = in_order && map[p] == p;
        EXPECT_EQ(vs.slotsInOrder(), in_order) << step.what;
    }
}

// Whether every position has a slot of its own, after the changes of the
// map in turn.
TEST_F(VirtualSpacesTest, KnowsWhenEveryPositionHasASlotOfItsOwn) {
    vs.setNumberVirtualSpaces(4);
    EXPECT_TRUE(vs.slotsDistinct());
    EXPECT_TRUE(vs.slotsPlainBelow(4));
    EXPECT_FALSE(vs.slotsPlainBelow(3));  // slot 3 is in use

    vs.vsSwap(0, 3);
    EXPECT_TRUE(vs.slotsPlainBelow(4));

    vs.vsMap(2, 1);  // shared with position 1
    EXPECT_FALSE(vs.slotsDistinct());
    EXPECT_FALSE(vs.slotsPlainBelow(4));
    vs.vsMap(1, 2);  // moved off: each has its own again
    EXPECT_TRUE(vs.slotsDistinct());
    EXPECT_TRUE(vs.slotsPlainBelow(4));

    vs.vsMap(6, 6);  // positions 4 and 5 are skipped over and have no slot
    EXPECT_TRUE(vs.slotsDistinct());
    EXPECT_FALSE(vs.slotsPlainBelow(7));
    vs.vsMap(4, 4);
    EXPECT_FALSE(vs.slotsPlainBelow(7));
    vs.vsMap(5, 5);
    EXPECT_TRUE(vs.slotsPlainBelow(7));
    vs.vsMap(4, -1);
    EXPECT_FALSE(vs.slotsPlainBelow(7));

    vs.initialize();
    EXPECT_TRUE(vs.slotsPlainBelow(1));
    vs.resetForTesting();
    vs.setNumberVirtualSpaces(2);
    vs.vsMap(1, 0);
    EXPECT_FALSE(vs.slotsDistinct());
}

TEST(VirtualSpaces, OneTimelinePerProcessStartingEmpty) {
    VirtualSpaces &vs = virtual_spaces();
    EXPECT_EQ(&vs, &virtual_spaces());
    EXPECT_EQ(vs.getNumberVirtualSpaces(), 0);
    EXPECT_EQ(vs.getAllocatedVirtualSpaces(), 0);
    EXPECT_EQ(vs.getCurrentVirtualSpace(), 0);
    EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 0);
}

TEST(VirtualSpaces, ResetForTestingRestoresTheFreshTimeline) {
    VirtualSpaces &vs = virtual_spaces();
    vs.setNumberVirtualSpaces(4);
    vs.setTimeAtVirtualSpace(3, 77);
    vs.setCurrentVirtualSpace(2);
    vs.setLastInterferingVirtualSpace(3);
    vs.pushFreeSlotForTesting(9);
    vs.resetForTesting();
    EXPECT_EQ(vs.getNumberVirtualSpaces(), 0);
    EXPECT_EQ(vs.getAllocatedVirtualSpaces(), 0);
    EXPECT_EQ(vs.getCurrentVirtualSpace(), 0);
    EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 0);
    vs.setNumberVirtualSpaces(1);
    EXPECT_EQ(vs.vsMap(0), 0);  // no freed slot survived
    EXPECT_EQ(vs.getTimeAtVirtualSpace(0), 0);
    vs.resetForTesting();
}

}  // namespace part2
