// The text a hold request carries: who asked for which hold, when and from
// which machine.
#include "commands/zvhold/ZvHoldTool.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/config/ZvHoldParms.h"
#include "lib/util/NLSTime.h"

namespace {

// Checks that holdMessage combines time, user, hold type and machine into one sentence, in which
// the type changes just the middle phrase.
TEST(HoldMessage, EachTypeNamesItsHoldTheUserTimeAndMachine) {
    const time_t when = 1798579208;
    char buffer[NLS_TIME_LEN];
    // The expected time goes through the same formatter as the message, so the comparison does not
    // depend on the time zone the test runs in.
    const std::string at = std::string("[") + NLS_Time_r(buffer, when) + "]: User ann requests";
    struct Case {
        int type;
        std::string text;
    };
    const Case cases[] = {
        {ZvHoldParms::HOLD_USER,
         at + " that one or more step(s) be put in user hold from machine nodeA."},
        {ZvHoldParms::HOLD_SYSTEM,
         at + " that one or more step(s) be put in system hold from machine nodeA."},
        {ZvHoldParms::HOLD_RELEASE,
         at + " that one or more step(s) be released from hold from machine nodeA."},
    };
    for (const Case &c : cases) EXPECT_EQ(holdMessage(c.type, when, "ann", "nodeA"), c.text);
}

}  // namespace
