// Spans of seconds as the listings show them.
#include "lib/util/FormatTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(FormatTime, HoursMinutesAndSeconds) {
    const struct {
        int64_t seconds;
        const char *text;
    } cases[] = {
        {0, "00:00:00"},       {59, "00:00:59"},   {3661, "01:01:01"},
        {360000, "100:00:00"}, {-61, "-00:01:01"}, {INT64_MIN, "-2562047788015215:30:08"},
    };
    for (const auto &c : cases) EXPECT_STREQ(format_time(c.seconds).c_str(), c.text) << c.seconds;
}

}  // namespace
