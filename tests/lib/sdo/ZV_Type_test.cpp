/*
 * Pins a few type numbers and the names they print as, with "UNKNOWN" for a number in a gap, such
 * as 3, or below the range, such as -1.
 */
#include "lib/sdo/ZV_Type.h"

#include <gtest/gtest.h>

namespace {

TEST(TypeNames, NumbersAndNames) {
    EXPECT_EQ(ZV_ContextType, 17);
    EXPECT_EQ(ZV_StringType, 55);
    EXPECT_EQ(ZV_IntegerType, 29);
    EXPECT_EQ(ZV_MetaResponseSynchronizeType, 175);
    EXPECT_STREQ(type_to_string(ZV_StringType), "ZV_StringType");
    EXPECT_STREQ(type_to_string(159), "ZV_ScaleAcrossUNUSED");
    EXPECT_STREQ(type_to_string(3), "UNKNOWN");
    EXPECT_STREQ(type_to_string(-1), "UNKNOWN");
}

}  // namespace
