// The options both stand-ins read: numbers only whole and within their
// bounds, and the usage printed where -h or a refused option asks.
#include "standins/StandinMain.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(StandinMain, NumbersAreTakenOnlyWholeAndWithinBounds) {
    struct Case {
        const char *text;
        int low, high;
        bool taken;
        int value;
    };
    for (const Case &c : {Case{"1", 1, 65535, true, 1}, Case{"65535", 1, 65535, true, 65535},
                          Case{"65536", 1, 65535, false, 0}, Case{"0", 1, 65535, false, 0},
                          Case{"-5", 1, 65535, false, 0}, Case{"", 1, 65535, false, 0},
                          Case{"12x", 1, 65535, false, 0}, Case{"x12", 1, 65535, false, 0},
                          Case{"99999999999", 1, INT_MAX, false, 0},
                          Case{"2147483647", 1, INT_MAX, true, INT_MAX}}) {
        SCOPED_TRACE(c.text);
        int out = -7;
        EXPECT_EQ(standinNumber(c.text, c.low, c.high, out), c.taken);
        EXPECT_EQ(out, c.taken ? c.value : -7);
    }
}

TEST(StandinMain, HelpGoesToOutputAndARefusedOptionToErrors) {
    const char *const usage = "Usage: standin -x\n";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(usageStatus('x', usage), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(usageStatus('h', usage), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), usage);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(usageStatus('?', usage), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), usage);
}

}  // namespace
