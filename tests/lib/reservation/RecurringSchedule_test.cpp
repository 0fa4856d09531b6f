/*
 * Checks the index look-ups on a schedule of four start times, where -1 means no such occurrence
 * or no expiration.
 */
#include "lib/reservation/RecurringSchedule.h"

#include <gtest/gtest.h>

namespace {

// Occurrences 0 to 3 start at 1000, 2000, 3000 and 4000.
RecurringSchedule hourly() {
    RecurringSchedule rule;
    for (time_t t : {1000, 2000, 3000, 4000}) rule.addStartTime(t);
    return rule;
}

TEST(RecurringSchedule, FirstOccurrenceNotOverAtATime) {
    RecurringSchedule rule = hourly();
    struct Case {
        time_t now;
        time_t expiration;
        int first;
    };
    // With a duration of 100 the occurrence at 1000 is over at 1100 exactly. At 2500 the next one
    // starts at 3000, which an expiration of 3000 admits and 2999 does not.
    const Case cases[] = {
        {0, -1, 0},     {1099, -1, 0},    {1100, -1, 1},   {4099, -1, 3},
        {4100, -1, -1}, {2500, 2999, -1}, {2500, 3000, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rule.getFirstIncludeInterruptID(c.now, c.expiration, 100), c.first)
            << c.now << " " << c.expiration;
}

TEST(RecurringSchedule, LastOccurrenceWhoseSetUpBeginsBeforeAnEnd) {
    RecurringSchedule rule = hourly();
    struct Case {
        time_t end;
        time_t expiration;
        int last;
    };
    // Set-up of 50 makes the occurrence at 1000 begin at 950, and the end must lie after that: 950
    // gives -1, 951 gives 0.
    const Case cases[] = {
        {950, -1, -1}, {951, -1, 0}, {1950, -1, 0}, {1951, -1, 1}, {99999, -1, 3}, {99999, 2000, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rule.getLastInterruptID(c.end, c.expiration, 50), c.last)
            << c.end << " " << c.expiration;
}

TEST(RecurringSchedule, StartTimesByIndex) {
    RecurringSchedule rule = hourly();
    EXPECT_EQ(rule.timeAtIndex(0), 1000);
    EXPECT_EQ(rule.timeAtIndex(3), 4000);
    EXPECT_EQ(rule.timeAtIndex(4), -1);
    EXPECT_EQ(rule.timeAtIndex(-1), -1);
    EXPECT_EQ(RecurringSchedule().getFirstIncludeInterruptID(0, -1, 10), -1);
}

}  // namespace
