/*
 * Feeds connections of named peers to PeerCloseCounts under a fake clock and compares the peer and
 * count pairs that reach the report callback. No real time passes: advance moves the clock between
 * calls, and reports come out only during a call of count.
 */
#include "lib/fwork/PeerCloseCounts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/thread/Clock.h"

namespace {

using Reports = std::vector<std::pair<std::string, int>>;

TEST(PeerCloseCountsTest, EachPeerIsReportedAtMostOnceAMinuteWithItsCount) {
    FakeClock clock;
    PeerCloseCounts counts;
    Reports got;
    auto report = [&](const std::string &peer, int n) { got.emplace_back(peer, n); };
    struct Step {
        int advance_s;
        const char *peer;
        Reports expected;
    };
    // The first of a peer at once; the rest wait for its minute to pass and
    // come with the next connection of any peer.
    for (const Step &s : std::vector<Step>{
             {0, "10.0.0.1", {{"10.0.0.1", 1}}},
             {0, "10.0.0.1", {}},
             {1, "10.0.0.2", {{"10.0.0.2", 1}}},
             {58, "10.0.0.1", {}},
             {0, "10.0.0.1", {}},
             {1, "10.0.0.2", {{"10.0.0.1", 3}}},
             {0, "10.0.0.1", {{"10.0.0.1", 1}}},
             {1, "10.0.0.2", {{"10.0.0.2", 2}}},
         }) {
        // The steps fall at 0, 0, 1, 59, 59, 60, 60 and 61 s. At 60 s the second peer's connection
        // brings out the three held for the first, while its own waits until 61 s, when 1 + 1 = 2
        // are reported.
        clock.advance(s.advance_s * 1000);
        got.clear();
        counts.count(s.peer, report);
        EXPECT_EQ(got, s.expected) << "at " << s.peer << " after " << s.advance_s << " s";
    }
    EXPECT_EQ(counts.pending("10.0.0.1"), 0);
    EXPECT_EQ(counts.pending("10.0.0.2"), 0);
}

TEST(PeerCloseCountsTest, APeerAloneIsReportedWhenItsOwnMinuteHasPassed) {
    FakeClock clock;
    PeerCloseCounts counts;
    Reports got;
    auto report = [&](const std::string &peer, int n) { got.emplace_back(peer, n); };
    for (int i = 0; i < 5; ++i) counts.count("::1", report);
    EXPECT_EQ(got, (Reports{{"::1", 1}}));
    EXPECT_EQ(counts.pending("::1"), 4);
    // The four held back and the connection after the interval make the 5.
    clock.advance(PeerCloseCounts::INTERVAL_SECONDS * 1000);
    counts.count("::1", report);
    EXPECT_EQ(got, (Reports{{"::1", 1}, {"::1", 5}}));
    EXPECT_EQ(counts.pending("::1"), 0);
}

}  // namespace
