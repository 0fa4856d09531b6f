// The formatter's texts: the day and time as a line of its own would show
// them, without the line end, and "UNKNOWN" where there is no time.
#include "lib/util/NLSTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(NLSTime, TextsOfKnownAndUnknownTimes) {
    struct Case {
        const char *name;
        time_t t;
        bool known;
    };
    const Case cases[] = {
        {"a time", 1700000000, true},
        {"the epoch's second second", 1, true},
        {"no time", 0, false},
        {"beyond any calendar", LLONG_MAX, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[NLS_TIME_LEN];
        const std::string text = NLS_Time_known_r(buffer, c.t);
        if (!c.known) {
            EXPECT_EQ(text, "UNKNOWN");
            continue;
        }
        // The same text as ctime_r's, whose line end the callers add where
        // a message needs it.
        char line[NLS_TIME_LEN];
        ASSERT_NE(ctime_r(&c.t, line), nullptr);
        EXPECT_EQ(text + "\n", line);
    }
}

}  // namespace
