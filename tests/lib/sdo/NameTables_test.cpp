/*
 * Checks the tables that link type and specification numbers to their names. Fixed samples pin
 * numbers that must not shift, and a macro expansion of the definition list tests each entry in
 * both directions.
 */
#include <gtest/gtest.h>

#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/util/CString.h"

namespace {

TEST(TypeNames, NumbersAndNames) {
    EXPECT_EQ(ZV_ContextType, 17);
    EXPECT_EQ(ZV_StringType, 55);
    EXPECT_EQ(ZV_IntegerType, 29);
    EXPECT_EQ(ZV_MetaResponseSynchronizeType, 175);
    EXPECT_STREQ(type_to_string(ZV_StringType), "ZV_StringType");
    // Defined numbers are not contiguous: 159 has a name, while 3 lies in a gap and gives the same
    // "UNKNOWN" as a negative number.
    EXPECT_STREQ(type_to_string(159), "ZV_ScaleAcrossUNUSED");
    EXPECT_STREQ(type_to_string(3), "UNKNOWN");
    EXPECT_STREQ(type_to_string(-1), "UNKNOWN");
}

TEST(SpecificationNames, NumbersAndNames) {
    EXPECT_EQ(ZV_VarContextListItems, 5001);
    EXPECT_EQ(ZV_VarContextListMAX, 5005);
    EXPECT_EQ(ZV_VarStepState, 40006);
    EXPECT_STREQ(specification_name(5004), "ZV_VarContextListLocate");
    EXPECT_STREQ(specification_name(99999), "UNKNOWN");
}

// Every entry's name leads back to its number.
TEST(SpecificationNames, ReverseLookUpOfEveryEntry) {
// Each entry of the included list expands to two checks, name to number and number to name, so new
// entries are covered without a change here.
#define ZV_SPEC(name, number)                                 \
    EXPECT_EQ(specification_by_name(#name), number) << #name; \
    EXPECT_EQ(strcmpx(specification_name(number), #name), 0) << number;
#include "lib/sdo/ZV_Specification.def"
#undef ZV_SPEC
    // 0 is the answer for no match, and for a null name too.
    EXPECT_EQ(specification_by_name("ZV_VarNoSuchThing"), 0);
    EXPECT_EQ(specification_by_name(nullptr), 0);
}

}  // namespace
