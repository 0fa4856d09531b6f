/*
 * Registers run functions in a CommandTable and checks lookup, execution and the fatal end of a
 * registration outside its bounds.
 */
#include "lib/fwork/CommandTable.h"

#include <gtest/gtest.h>

#include "lib/fwork/ZvStream.h"

namespace {

// Set by whichever run function was called last; the test of missing entries puts it back to -1 to
// show that none ran.
int ranCode = -1;
int runA(ZvStream &, Machine *, void *) {
    return ranCode = 1;
}
int runB(ZvStream &, Machine *, void *) {
    return ranCode = 2;
}

// A stream for the run functions to be handed; they never use it.
struct AnyStream {
    // Members are initialised in this order: d points into buf and s is built on d, so the order
    // must stay.
    char buf[16] = {};
    datum d{buf, sizeof buf};
    ZvStream s{d, XDR_ENCODE};
};

TEST(CommandTableTest, EntriesAreFoundByCodeAndReplacedByALaterRegistration) {
    CommandTable table;
    EXPECT_GE(table.table_size(), 266);
    table.initCmd(38, "Prio", runA);
    EXPECT_TRUE(table.is_valid(38));
    EXPECT_STREQ(table.name(38), "Prio");
    table.initCmd(38, "Priority", runB);
    EXPECT_STREQ(table.name(38), "Priority");
    AnyStream any;
    EXPECT_EQ(table.execute(38, any.s, nullptr, nullptr), 2);
    EXPECT_EQ(ranCode, 2);
}

TEST(CommandTableTest, CodesWithoutAnEntryAreNotValidAndNotRun) {
    CommandTable table(10);
    table.initCmd(9, "Last", runA);
    ranCode = -1;
    AnyStream any;
    // 0 and 8 lie inside the table but were not registered; -1, 10 and 1 << 23 lie outside its
    // indexes 0 to 9.
    for (int code : {-1, 0, 8, 10, 1 << 23}) {
        EXPECT_FALSE(table.is_valid(code)) << code;
        EXPECT_EQ(table.execute(code, any.s, nullptr, nullptr), -1) << code;
        EXPECT_STREQ(table.name(code), "");
    }
    EXPECT_EQ(ranCode, -1);
    EXPECT_TRUE(table.is_valid(9));
}

TEST(CommandTableTest, RegistrationOutsideTheTableEndsTheProcess) {
    CommandTable table(10);
    // The registration runs in a child process, so its end leaves this test and its table running.
    EXPECT_DEATH(table.initCmd(10, "TooFar", runA),
                 "TooFar registered at index 10 of a table of 10");
    EXPECT_DEATH(table.initCmd(-1, "Negative", runA), "Negative registered at index -1");
}

}  // namespace
