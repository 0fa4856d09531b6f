// The job queue tool's state texts, status line order and count lines.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvq/ZvqRecords.h"
#include "commands/zvq/ZvqState.h"
#include "commands/zvq/ZvqStepStatus.h"
#include "tests/support/LogCapture.h"

namespace {

// Short names that keep the table below readable; the values are flag bits and may be combined
// with a bitwise or.
constexpr int USER = ZVQS_USER_HOLD;
constexpr int SYSTEM = ZVQS_SYSTEM_HOLD;
constexpr int CHECKPOINTING = ZVQS_CHECKPOINTING;
constexpr int MOVED = ZVQS_MOVE_JOB_HOLD;

struct Shown {
    std::string long_text;
    std::string short_text;
    int active;
    int idle;
};

// Asks for both texts of one state and checks that the choice of text does not change the active
// and idle figures. They start at -1, which no expected row holds, so a long-text call that left
// them unset would show up.
Shown shown(int state, int flags, const char *psid = "") {
    Shown s;
    int active = -1, idle = -1;
    s.long_text = GetStepStatus(state, flags, STEP_STATUS_LONG, active, idle, psid);
    s.active = active;
    s.idle = idle;
    s.short_text = GetStepStatus(state, flags, 0, active, idle, psid);
    EXPECT_EQ(active, s.active);
    EXPECT_EQ(idle, s.idle);
    return s;
}

TEST(StepStatus, TextsOfEveryStateAndHold) {
    // Hold flags change the text of states 0, 15 and 17 only: state 1 with a user hold is still
    // Pending. The checkpoint flag counts only while running (3), where it wins over a hold. A
    // held step of state 0 or 15 still counts as idle, but state 17 does not. A null preempting
    // step reads like an empty one; state 20 names the step, state 21 only says that the system
    // did it. Values outside 0 to 26 are Unknown.
    const struct {
        int state;
        int flags;
        const char *psid;
        const char *long_text;
        const char *short_text;
        int active;
        int idle;
    } cases[] = {
        {0, 0, "", "Idle", "I", 0, 1},
        {15, 0, "", "Idle", "I", 0, 1},
        {0, USER, "", "User Hold", "H", 0, 1},
        {0, SYSTEM, "", "System Hold", "S", 0, 1},
        {0, MOVED, "", "System Hold (MoveJob)", "S", 0, 1},
        {0, MOVED | USER, "", "User & System Hold (Move Job)", "HS", 0, 1},
        {15, SYSTEM | USER, "", "User & System Hold", "HS", 0, 1},
        {0, CHECKPOINTING, "", "Idle", "I", 0, 1},
        {1, USER, "", "Pending", "P", 1, 0},
        {2, 0, "", "Starting", "ST", 1, 0},
        {3, 0, "", "Running", "R", 1, 0},
        {3, CHECKPOINTING | USER, "", "Checkpointing", "CK", 1, 0},
        {4, 0, "", "Complete Pending", "CP", 0, 0},
        {5, 0, "", "Reject Pending", "XP", 0, 0},
        {6, 0, "", "Remove Pending", "RP", 0, 0},
        {7, 0, "", "Vacate Pending", "VP", 0, 0},
        {8, 0, "", "Completed", "C", 0, 0},
        {9, 0, "", "Rejected", "X", 0, 0},
        {10, 0, "", "Removed", "RM", 0, 0},
        {11, 0, "", "Vacated", "V", 0, 0},
        {12, 0, "", "Canceled", "CA", 0, 0},
        {13, 0, "", "Not Run", "NR", 0, 0},
        {14, 0, "", "Terminated", "TX", 0, 0},
        {16, 0, "", "Submission Error", "SX", 0, 0},
        {17, 0, "", "User Hold", "H", 0, 0},
        {17, SYSTEM | USER, "", "User & System Hold", "HS", 0, 0},
        {17, SYSTEM, "", "System Hold", "S", 0, 0},
        {17, MOVED, "", "System Hold (MoveJob)", "S", 0, 0},
        {18, 0, "", "Deferred", "D", 0, 0},
        {19, 0, "", "Not Queued", "NQ", 0, 0},
        {20, 0, "", "Preempted (user-initiated)", "E", 0, 0},
        {20, 0, nullptr, "Preempted (user-initiated)", "E", 0, 0},
        {20, 0, "h.7.0", "Preempted (system-initiated-h.7.0)", "E", 0, 0},
        {21, 0, "", "Preempt Pending (user-initiated)", "EP", 0, 0},
        {21, 0, "h.7.0", "Preempt Pending (system-initiated)", "EP", 0, 0},
        {22, 0, "", "Resume Pending", "MP", 0, 0},
        {23, 0, "", "Migrate Pending", "MQ", 1, 0},
        {24, 0, "", "Migrate Running", "MR", 1, 0},
        {25, 0, "", "Migrate Paused", "MS", 1, 0},
        {26, 0, "", "Migrate Terminating", "MT", 1, 0},
        {27, 0, "", "Unknown", "?", 0, 0},
        {-1, USER, "", "Unknown", "?", 0, 0},
    };
    for (const auto &c : cases) {
        // Names the row as state/flags in a failure, since all rows share the same expectations.
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.flags));
        Shown s = shown(c.state, c.flags, c.psid);
        EXPECT_EQ(s.long_text, c.long_text);
        EXPECT_EQ(s.short_text, c.short_text);
        EXPECT_EQ(s.active, c.active);
        EXPECT_EQ(s.idle, c.idle);
    }
}

// Every short text names one state only (unexpanded steps show as idle).
TEST(StepStatus, NoTwoStatesShareAShortText) {
    std::vector<std::pair<std::string, int>> seen;
    for (int state = 0; state <= 26; state++) {
        // State 15 is skipped because it shares "I" with state 0. No flags are passed, since a
        // user hold would turn state 0 into "H", the text of state 17. Each text is compared with
        // those before it, 325 pairs for the 26 states.
        if (state == 15) continue;
        int active = 0, idle = 0;
        std::string text = GetStepStatus(state, 0, 0, active, idle, "");
        for (const auto &[other, other_state] : seen)
            EXPECT_NE(text, other) << state << " and " << other_state;
        seen.emplace_back(text, state);
    }
}

// A preempting step of the longest identifier is shown whole; a longer text
// is cut to that length, never past the buffer.
TEST(StepStatus, ThePreemptingStepIsShownWithinItsBound) {
    // The lowest 32-bit integer has the longest decimal form, 11 characters. With their dots the
    // two numbers add 24 to the host's 255, which makes 279, and the next line ties the constant
    // to that length.
    const std::string longest = std::string(255, 'h') + ".-2147483648.-2147483648";
    ASSERT_EQ(longest.size(), MAX_STEP_ID_LENGTH);
    EXPECT_EQ(shown(20, 0, longest.c_str()).long_text,
              "Preempted (system-initiated-" + longest + ")");
    // Of these 5279 characters the first 279 remain, and the closing parenthesis still follows
    // them.
    const std::string beyond = longest + std::string(5000, 'x');
    EXPECT_EQ(shown(20, 0, beyond.c_str()).long_text,
              "Preempted (system-initiated-" + longest + ")");
}

// The status lines live in one list shared by the whole process. Freeing it after each test keeps
// one test's lines out of the next one's output.
class StatusLines : public ::testing::Test {
protected:
    void SetUp() override { MyName = "zvq"; }
    void TearDown() override { FreeQueryStatusLines(); }
    // The printed text cut after each newline: lines may go out together.
    static std::vector<std::string> linesOf(const std::string &text) {
        // Each piece keeps its newline, and a last piece without one is kept as it is: "a\nb"
        // gives "a\n" and "b". An empty text gives no lines.
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            lines.push_back(text.substr(at, end - at));
            at = end;
        }
        return lines;
    }
    // A status line's keys and text, added in order.
    struct AddedLine {
        // Lines are ordered by k1, then k2, both from high to low, then by k3 from low to high;
        // lines equal in all three keep the order they were added in.
        int32_t k1;
        int32_t k2;
        int64_t k3;
        const char *text;
    };
    template <size_t N>
    static void addLines(const AddedLine (&added)[N]) {
        for (const AddedLine &a : added) AddQueryStatusLine(a.k1, a.k2, a.k3, a.text);
    }
};

TEST_F(StatusLines, ComeOutByTheirKeys) {
    // The entry with k1 3 comes first, then k1 2. Among those with k1 1, k2 goes 7, 6, 5, and the
    // four with k2 5 follow k3: 100, 100, 200, 300. The entries with k1 0 and -2 come last,
    // whatever their other keys.
    const AddedLine added[] = {
        {1, 5, 300, "idle late"},   {3, 0, 9, "running"},          {1, 5, 100, "idle early"},
        {1, 7, 500, "idle urgent"}, {0, 9, -4, "completed"},       {1, 5, 200, "idle middle"},
        {-2, 0, 0, "below zero"},   {1, 5, 100, "idle early too"}, {2, 0, 0, "tab\there"},
        {1, 6, 0, "escape\x1b[0m"},
    };
    addLines(added);
    // The same list is displayed twice, which also shows that displaying does not use it up. Each
    // pass has a capture of its own, so the count of ten covers one display.
    for (bool catalogue : {false, true}) {
        SCOPED_TRACE(catalogue ? "with the catalogue" : "without the catalogue");
        LogCapture log;
        if (catalogue) log->openCatalog(ZVQ_CATALOG_DIR "/zorva.cat");
        DisplayQueryStatusLines();
        std::vector<std::string> lines = linesOf(log->text());
        // This stops the test on a wrong count, before the fixed indexes below could run past the
        // end.
        ASSERT_EQ(lines.size(), 10u);
        // A line's control characters are escaped, as in any printed line.
        const std::vector<std::string> before = {"running\n", "tab\\there\n", "idle urgent\n",
                                                 "escape\\x1b[0m\n"};
        const std::vector<std::string> after = {"idle middle\n", "idle late\n", "completed\n",
                                                "below zero\n"};
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), before);
        // Lines of equal keys in the order they were added.
        EXPECT_EQ(lines[4], "idle early\n");
        EXPECT_EQ(lines[5], "idle early too\n");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()), after);
    }
    // The list stays until it is freed; each line owns a copy of its text.
    EXPECT_EQ(query_status_lines.size(), 10);
    // The first line added is still at index 0 after two displays, so sorting for output leaves
    // the stored order alone.
    EXPECT_STREQ(query_status_lines[0]->status_line, "idle late");
    FreeQueryStatusLines();
    EXPECT_EQ(query_status_lines.size(), 0);
    LogCapture log;
    DisplayQueryStatusLines();
    EXPECT_TRUE(log->lines().empty());
}

// More lines than one write takes: every one once, in order, whole.
TEST_F(StatusLines, ManyLinesComeOutWholeAndInOrder) {
    const int count = 5000;
    std::string expected;
    for (int i = 0; i < count; i++) {
        // The tail of 0 to 49 dots varies the line lengths, so the ends of writes can fall at
        // different places within a line.
        const std::string text = "line " + std::to_string(i) + std::string(i % 50, '.');
        // The second key falls from 5000 to 1, and higher keys come first, so the expected output
        // is simply the order of adding.
        AddQueryStatusLine(0, count - i, 0, text.c_str());
        expected += text + "\n";
    }
    LogCapture log;
    DisplayQueryStatusLines();
    EXPECT_EQ(log->text(), expected);
}

// Many lines sharing their keys: each group by its keys, within a group in
// the order added.
TEST_F(StatusLines, LinesOfEqualKeysKeepTheOrderTheyWereAddedIn) {
    const int count = 3000;
    // As 3, 5 and 2 share no factor, each of the 30 key combinations occurs, 100 times each in
    // 3000 lines.
    auto keysOf = [](int i) { return std::tuple<int32_t, int32_t, int64_t>{i % 3, i % 5, i % 2}; };
    for (int i = 0; i < count; i++) {
        const auto [k1, k2, k3] = keysOf(i);
        AddQueryStatusLine(k1, k2, k3, std::to_string(i).c_str());
    }
    std::string expected;
    for (int32_t k1 = 2; k1 >= 0; k1--)
        for (int32_t k2 = 4; k2 >= 0; k2--)
            for (int64_t k3 = 0; k3 <= 1; k3++)
                for (int i = 0; i < count; i++)
                    if (keysOf(i) == std::tuple<int32_t, int32_t, int64_t>{k1, k2, k3})
                        expected += std::to_string(i) + "\n";
    LogCapture log;
    DisplayQueryStatusLines();
    EXPECT_EQ(log->text(), expected);
}

// Keys at the ends of their ranges and about zero keep their order.
TEST_F(StatusLines, KeysAtTheEndsOfTheirRangesComeInOrder) {
    // These values catch a comparison made by subtracting keys: MAX32 minus MIN32 is 4294967295,
    // which does not fit 32 bits and would wrap to -1, turning the order round.
    constexpr int32_t MIN32 = std::numeric_limits<int32_t>::min();
    constexpr int32_t MAX32 = std::numeric_limits<int32_t>::max();
    constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();
    constexpr int64_t MAX64 = std::numeric_limits<int64_t>::max();
    const AddedLine added[] = {
        {0, 0, MAX64, "k3 largest"},          {0, 0, MIN64, "k3 smallest"},
        {0, 0, -1, "k3 minus one"},           {0, 0, 0, "k3 zero"},
        {MIN32, MAX32, MIN64, "k1 smallest"}, {MAX32, MIN32, MAX64, "k1 largest"},
        {0, MAX32, 0, "k2 largest"},          {0, MIN32, 0, "k2 smallest"},
        {0, -1, 0, "k2 minus one"},           {-1, 0, 0, "k1 minus one"},
    };
    addLines(added);
    LogCapture log;
    DisplayQueryStatusLines();
    // k1 decides alone at both ends, although those two entries have opposite extremes in k2.
    // Within k1 0, the four entries with k2 0 stand between k2 largest and k2 minus one, sorted
    // upwards by k3.
    EXPECT_EQ(log->text(),
              "k1 largest\nk2 largest\nk3 smallest\nk3 minus one\nk3 zero\nk3 largest\n"
              "k2 minus one\nk2 smallest\nk1 minus one\nk1 smallest\n");
}

TEST_F(StatusLines, TheCountLineSaysQueueOrQuery) {
    for (bool catalogue : {false, true}) {
        SCOPED_TRACE(catalogue ? "with the catalogue" : "without the catalogue");
        LogCapture log;
        if (catalogue) log->openCatalog(ZVQ_CATALOG_DIR "/zorva.cat");
        // The flag picks the wording: 1 gives "in queue", 0 gives "in query".
        query_all_jobs = 1;
        DisplayStepCountLine(2, 1, 0, 1, 0, 0);
        query_all_jobs = 0;
        // Six different figures would reveal two that were swapped. The parts add up to 20, not 7:
        // the total is printed as passed, not worked out from them.
        DisplayStepCountLine(7, 6, 5, 4, 3, 2);
        // The flag is a global, so it is set back to 1 before anything else reads it.
        query_all_jobs = 1;
        EXPECT_EQ(log->lines(),
                  (std::vector<std::string>{
                      "2 job step(s) in queue, 1 waiting, 0 pending, 1 running, 0 held, "
                      "0 preempted\n",
                      "7 job step(s) in query, 6 waiting, 5 pending, 4 running, 3 held, "
                      "2 preempted\n"}));
    }
}

}  // namespace
