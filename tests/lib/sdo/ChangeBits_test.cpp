/*
 * Checks a set of change bits that maps a contiguous block of identifiers to bit positions. Bit i
 * stands for origin + 1 + i, so the origin itself has no bit and the MAX identifier owns the last
 * one. Each test gets a fresh fixture with no bits set, and setCount() walks the whole vector so
 * that a stray bit shows up as well as a lacking one.
 */
#include "lib/sdo/ChangeBits.h"

#include <gtest/gtest.h>

#include "lib/util/String.h"

namespace {

// Covers the context-list block: 5001 .. 5005.
class ChangeBitsTest : public ::testing::Test {
protected:
    ChangeBits bits{ZV_VarContextListORIGIN, ZV_VarContextListMAX};

    int setCount() {
        int n = 0;
        for (int i = 0; i < bits.bitvector().size(); i++) n += bits.bitvector().isSet(i);
        return n;
    }
};

TEST_F(ChangeBitsTest, OneBitPerIdentifierAboveTheOrigin) {
    EXPECT_EQ(bits._size, 5);
    EXPECT_EQ(bits.bitvector().size(), 5);
}

TEST_F(ChangeBitsTest, OriginSetsNothingAndTheNextSetsBitZero) {
    bits.setChangeBit(ZV_VarContextListORIGIN);
    EXPECT_EQ(setCount(), 0);
    bits.setChangeBit(ZV_VarContextListItems);
    EXPECT_EQ(setCount(), 1);
    EXPECT_TRUE(bits.bitvector().isSet(0));
    EXPECT_TRUE(bits.isChanged(ZV_VarContextListItems));
}

TEST_F(ChangeBitsTest, IdentifiersOutsideTheRangeAreIgnored) {
    // 5006 is one past MAX and 4999 one below the origin; neither may touch a bit, while 5005
    // still maps to 5005 - 5000 - 1 = 4.
    for (int spec : {0, 4999, 5006, 40006, -1})
        bits.setChangeBit(static_cast<ZV_Specification>(spec));
    EXPECT_EQ(setCount(), 0);
    bits.setChangeBit(ZV_VarContextListMAX);
    EXPECT_TRUE(bits.bitvector().isSet(4));
    EXPECT_EQ(setCount(), 1);
}

TEST_F(ChangeBitsTest, ResetSetAllAndDisplay) {
    bits.setChangeBit(ZV_VarContextListOwner);
    bits.setChangeBit(ZV_VarContextListItems);
    string text;
    // Names come out in bit order, not in the order the bits were set.
    EXPECT_STREQ(bits.displayChangeBits(text).c_str(),
                 "ZV_VarContextListItems ZV_VarContextListOwner");
    bits.resetChangeBit(ZV_VarContextListItems);
    EXPECT_FALSE(bits.isChanged(ZV_VarContextListItems));
    EXPECT_TRUE(bits.isChanged(ZV_VarContextListOwner));
    bits.setAllChangeBits();
    EXPECT_EQ(setCount(), 5);
    bits.resetAllChangeBits();
    EXPECT_EQ(setCount(), 0);
    EXPECT_EQ(bits.index(ZV_VarContextListLocate), 3);
    EXPECT_EQ(bits.index(ZV_VarContextListORIGIN), -1);
    EXPECT_EQ(bits.specification(3), ZV_VarContextListLocate);
}

}  // namespace
