/*
 * Checks that specification numbers and names lead to each other. A few numbers are pinned by
 * hand; the rest of the list is covered by expanding its definitions into checks.
 */
#include "lib/sdo/ZV_Specification.h"

#include <gtest/gtest.h>

#include "lib/util/CString.h"

namespace {

TEST(SpecificationNames, NumbersAndNames) {
    EXPECT_EQ(ZV_VarContextListItems, 5001);
    EXPECT_EQ(ZV_VarContextListMAX, 5005);
    EXPECT_EQ(ZV_VarStepState, 40006);
    EXPECT_STREQ(specification_name(5004), "ZV_VarContextListLocate");
    EXPECT_STREQ(specification_name(99999), "UNKNOWN");
}

// Every entry's name leads back to its number.
TEST(SpecificationNames, ReverseLookUpOfEveryEntry) {
// The second check compares through strcmpx(), where 0 means equal; the streamed name or number
// tells which entry failed.
#define ZV_SPEC(name, number)                                 \
    EXPECT_EQ(specification_by_name(#name), number) << #name; \
    EXPECT_EQ(strcmpx(specification_name(number), #name), 0) << number;
#include "lib/sdo/ZV_Specification.def"
#undef ZV_SPEC
    // A name that is not in the list and a null pointer both yield 0, so callers can test for
    // failure.
    EXPECT_EQ(specification_by_name("ZV_VarNoSuchThing"), 0);
    EXPECT_EQ(specification_by_name(nullptr), 0);
}

}  // namespace
