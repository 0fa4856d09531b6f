#include "lib/util/ResourceAmount.h"

#include <gtest/gtest.h>

#include <climits>

#include "lib/util/ResourceAmountUnsigned.h"
#include "lib/util/SimpleVector.h"

namespace {

class ResourceAmountAssignment : public ::testing::Test {
protected:
    void SetUp() override {
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(3);
        vs.setLastInterferingVirtualSpace(2);
    }
    void TearDown() override { vs.resetForTesting(); }

    static std::string text(const string &s) { return s.c_str(); }

    VirtualSpaces &vs = virtual_spaces();
};

TEST_F(ResourceAmountAssignment, IntTakesEveryValueAndStaysIndependent) {
    ResourceAmount<int> from(FREE_CONNOTATION);
    from.setReal(9, 2);
    from.decreaseVirtual(4, 1, 2);
    from.increaseRequirement(-2);
    ResourceAmount<int> to(USED_CONNOTATION);
    to.setReal(1, 0);
    to = from;
    EXPECT_EQ(text(to), "cVS:0 Real:9 Req:-2 V0:9 V1:5 V2:5");
    EXPECT_EQ(to.boundByAmountConnotation(1, 2), 1);  // free now

    from.increaseVirtual(10, 0, 2);
    EXPECT_EQ(text(to), "cVS:0 Real:9 Req:-2 V0:9 V1:5 V2:5");
}

TEST_F(ResourceAmountAssignment, UnsignedTakesEveryValue) {
    ResourceAmount<unsigned long> from(USED_CONNOTATION);
    from.setReal(ULONG_MAX, 2);
    from.increaseRequirement(3);
    ResourceAmount<unsigned long> to(FREE_CONNOTATION);
    to = from;
    EXPECT_EQ(text(to), text(from));
    EXPECT_EQ(to.boundByAmountConnotation(1, 2), 2UL);  // used now
}

TEST_F(ResourceAmountAssignment, AGrowingVectorOfAmountsKeepsEachAmount) {
    SimpleVector<ResourceAmountUnsigned<unsigned long, long> > amounts(1, 5);
    amounts[0].setReal(7, 2);
    amounts[0].increaseRequirement(2);
    amounts[5].setReal(3, 0);  // grows: kept elements are assigned to their new place
    EXPECT_EQ(amounts.size(), 6);
    EXPECT_EQ(text(amounts[0]), "cVS:0 Real:7 Req:2 V0:7 V1:7 V2:7");
    EXPECT_EQ(text(amounts[5]), "cVS:0 Real:3 Req:0 V0:3 V1:0 V2:0");
    EXPECT_EQ(text(amounts[3]), "cVS:0 Real:0 Req:0 V0:0 V1:0 V2:0");
}

}  // namespace
