// The reader of consumable-resource statements: entries with their name and
// amount flags, syntax errors and the bounds.
#include "lib/job/ConsumableStatement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Runs one parser over whole statements and compares its parallel vectors, where index i of names,
// amounts and both flag vectors describes the same entry. A bad name or amount is flagged on its
// own entry and parsing goes on. Malformed text, or text past a bound, gives a syntax error with
// no names.
TEST(ConsumableStatement, EntriesCarryTheFlagsOfTheirNameAndAmount) {
    ConsumableEntries e;
    ASSERT_EQ(ParseConsumableResourceNameCount(
                  " ConsumableCpus(4)  tapes( 2 ) consumablecpus(1) 9x(1) disk(abc) "
                  "big(99999999999999999999) empty()",
                  e),
              CONSUMABLE_PARSED);
    EXPECT_EQ(e.names, (std::vector<std::string>{"ConsumableCpus", "tapes", "consumablecpus", "9x",
                                                 "disk", "big", "empty"}));
    // An unreadable or missing amount is stored as 0, and one that is too large as INT64_MAX, so
    // the flags are needed to tell these from real amounts.
    EXPECT_EQ(e.amounts, (std::vector<int64_t>{4, 2, 1, 1, 0, INT64_MAX, 0}));
    // Repeats are found without regard to case, and only the later entry is flagged.
    EXPECT_EQ(e.name_flags,
              (std::vector<int>{0, 0, CONSUMABLE_NAME_REPEATED, CONSUMABLE_NAME_INVALID, 0, 0, 0}));
    EXPECT_EQ(e.amount_flags,
              (std::vector<int>{0, 0, 0, 0, CONSUMABLE_AMOUNT_INVALID, CONSUMABLE_AMOUNT_TOO_LARGE,
                                CONSUMABLE_AMOUNT_INVALID}));
}

TEST(ConsumableStatement, ASyntaxErrorOrATextBeyondTheBoundsGivesNoEntries) {
    std::string many;
    for (int i = 0; i <= CONSUMABLE_ENTRIES_MAX; i++) many += "r" + std::to_string(i) + "(1) ";
    // Blanks alone parse, as shown below, so only the length can fail here.
    const std::string huge(CONSUMABLE_TEXT_MAX + 1, ' ');
    const char *texts[] = {"ConsumableCpus 4", "a(1",        "a)1(",
                           "a(1)b(2)",         many.c_str(), huge.c_str()};
    for (const char *t : texts) {
        ConsumableEntries e;
        EXPECT_EQ(ParseConsumableResourceNameCount(t, e), CONSUMABLE_SYNTAX_ERROR)
            << std::string(t).substr(0, 40);
        EXPECT_TRUE(e.names.empty());
    }
    ConsumableEntries none;
    EXPECT_EQ(ParseConsumableResourceNameCount("   ", none), CONSUMABLE_PARSED);
    EXPECT_TRUE(none.names.empty());
}

}  // namespace
