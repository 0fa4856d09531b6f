// The job-end notice's two texts: the monitor argument zvsubmit hands out
// and the line zvstepnotify sends back.
#include "commands/cmdutil/JobEndNotice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the two job-end texts through their writers and readers. A monitor argument is parsed into
// host, port, family digit and nonce, and an accepted one must format back to the same text. A
// notice is built from a nonce and a step name, and readNotice yields the step when the nonce
// matches and the text is complete.
TEST(MonitorArgument, ReadsItsFourFieldsAndRefusesWhatLacksOne) {
    struct Case {
        const char *text;
        bool read;
        const char *host;
        int port;
        int family;
        const char *nonce;
    } cases[] = {
        {"node1:4711:4:ab12", true, "node1", 4711, 4, "ab12"},
        {"::1:80:6:ff", false, "", 0, 0, ""},  // an empty host is refused
        {"node1:4711:9:ab", true, "node1", 4711, 9, "ab"},
        {"node1:4711:4", false, "", 0, 0, ""},  // no nonce
        {"node1:4711:4:", false, "", 0, 0, ""},
        {"node1:47x1:4:ab", false, "", 0, 0, ""},
        {"node1:70000:4:ab", false, "", 0, 0, ""},
        {"node1", false, "", 0, 0, ""},
    };
    // A family digit of 9 is accepted, so parsing does not limit it to 4 and 6. The port is
    // checked as a number and for range: 47x1 and 70000 are both refused.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        MonitorArgument m;
        ASSERT_EQ(parseMonitorArgument(c.text, m), c.read);
        if (!c.read) continue;
        EXPECT_EQ(m.host, c.host);
        EXPECT_EQ(m.port, c.port);
        EXPECT_EQ(m.family_digit, c.family);
        EXPECT_EQ(m.nonce, c.nonce);
        EXPECT_EQ(formatMonitorArgument(m), c.text);
    }
    MonitorArgument too_long;
    // The remaining fields are well formed here, so it is the 1100-character host that gets the
    // argument refused.
    EXPECT_FALSE(parseMonitorArgument((std::string(1100, 'a') + ":1:4:ab").c_str(), too_long));
}

TEST(Notice, NamesItsStepOnlyWithTheNonce) {
    const std::string nonce = newNotificationNonce();
    ASSERT_EQ(nonce.size(), 32u);
    std::string other = nonce;
    // Swapping the first character guarantees a nonce of the same length that differs in exactly
    // one place.
    other[0] = other[0] == 'a' ? 'b' : 'a';
    EXPECT_NE(newNotificationNonce(), nonce);
    struct Case {
        std::string bytes;
        bool read;
        const char *step;
    } cases[] = {
        {noticeText(nonce, "node1.1.0"), true, "node1.1.0"},
        {noticeText(other, "node1.1.0"), false, ""},
        {nonce + " node1.1.0", false, ""},  // cut before its end
        {nonce + " \n", false, ""},         // no step
        {nonce + " a b\n", false, ""},      // two words
        {"ZVNOTE", false, ""},              // a fixed token is no nonce
        {nonce.substr(0, 31) + " node1.1.0\n", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string step;
        // The closing newline is part of the notice: without it the text counts as cut short, even
        // when nonce and step are both right. The length is passed separately, so the reader need
        // not rely on a terminating null.
        EXPECT_EQ(readNotice(c.bytes.data(), c.bytes.size(), nonce, step), c.read);
        if (c.read) {
            EXPECT_EQ(step, c.step);
        }
    }
}

}  // namespace
