// Sizes and times with units: what each form means and what is refused.
#include "lib/util/Units.h"

#include <gtest/gtest.h>

namespace {

TEST(Units, SizesCountInTheirUnitOrTheCallersDefault) {
    const struct {
        const char *text;
        int64_t unit;
        int64_t bytes;  // -2: refused
    } cases[] = {
        {"2 gb", 1, 2147483648LL},
        {"2GB", 1, 2147483648LL},
        {" 512 kb ", 1, 524288},
        {"7", 1, 7},
        {"7", 1024, 7168},
        {"3 b", 1024, 3},
        {"8 eb", 1, -2},
        {"7 eb", 1, 7LL << 60},
        {"9223372036854775807", 1, INT64_MAX},
        {"9223372036854775808", 1, -2},
        {"2 zb", 1, -2},
        {"gb", 1, -2},
        {"-1 kb", 1, -2},
        {"1.5 gb", 1, -2},
        {"", 1, -2},
    };
    for (const auto &c : cases) {
        int64_t bytes = -2;
        std::string why;
        const bool ok = parseSizeUnits(c.text, c.unit, bytes, why);
        EXPECT_EQ(ok, c.bytes != -2) << c.text;
        EXPECT_EQ(ok ? bytes : -2, c.bytes) << c.text;
        EXPECT_EQ(why.empty(), ok) << c.text;
    }
}

TEST(Units, TimesAreSecondsOrClockForms) {
    const struct {
        const char *text;
        int64_t seconds;  // -2: refused
    } cases[] = {
        {"30", 30},
        {"1:30", 90},
        {"2:00:05", 7205},
        {"0:0:0", 0},
        {"100:00", 6000},
        {"1:2:3:4", -2},
        {":30", -2},
        {"1:", -2},
        {"1h", -2},
        {"", -2},
        {"153722867280912930:07", INT64_MAX},
        {"153722867280912930:08", -2},
    };
    for (const auto &c : cases) {
        int64_t seconds = -2;
        std::string why;
        const bool ok = parseTimeUnits(c.text, seconds, why);
        EXPECT_EQ(ok, c.seconds != -2) << c.text;
        EXPECT_EQ(ok ? seconds : -2, c.seconds) << c.text;
    }
}

}  // namespace
