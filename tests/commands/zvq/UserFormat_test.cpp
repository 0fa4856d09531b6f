// The category words of -f and -r.
#include "commands/zvq/UserFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/cmdutil/ToolFrame.h"
#include "tests/support/LogCapture.h"

namespace {

// GetUserFormatList is run on null-terminated word arrays laid out like a program's arguments. It
// moves the caller's cursor past the words it takes, stores one code for each and sets the count;
// the tests check all of these along with the messages logged. This constant is the room it is
// told it has.
constexpr int MAX = 32;

const std::string INVALID =
    "zvq: 7315-296 An invalid category associated with -f or -r option has been specified.\n";
const std::string DUPLICATE =
    "zvq: 7315-293 A duplicate category associated with -f or -r option has been specified.\n";

// A word without "%" ends the list and stays for the caller, so the cursor stops at "-l". Bad
// words do not stop the reading: an unknown one is stored as -1 and a repeat is stored again, each
// with its message, and the result is -1. An empty list also gives -1, but silently. Case matters:
// "%ST" is unknown, "%st" is 16.
TEST(UserFormat, ReadsCodesInOrderAndReportsBadWords) {
    MyName = "zvq";
    const struct {
        std::vector<std::string> words;
        int result;
        std::vector<int> codes;
        size_t left_at;
        size_t invalid, duplicate;
    } cases[] = {
        {{"%jn", "%o", "%jn"}, -1, {1, 8, 1}, 3, 0, 1},
        {{"%start"}, -1, {-1}, 1, 1, 0},
        {{"%id", "%HXCN", "-l"}, 0, {4, QRY_HX_BLOCK_SIZE}, 2, 0, 0},
        {{"%Xk", "%c", "joblist"}, 0, {16777216, 65536}, 2, 0, 0},
        {{"%ST", "%st"}, -1, {-1, 16}, 2, 1, 0},
        {{"jn"}, -1, {}, 0, 0, 0},
        {{}, -1, {}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        std::vector<std::string> texts = c.words;
        std::vector<char *> words;
        for (auto &t : texts) words.push_back(t.data());
        words.push_back(nullptr);
        char **cursor = words.data();
        int codes[MAX] = {};
        int count = -1;
        LogCapture log;
        EXPECT_EQ(GetUserFormatList(cursor, codes, MAX, count), c.result);
        EXPECT_EQ(std::vector<int>(codes, codes + count), c.codes);
        EXPECT_EQ(cursor, words.data() + c.left_at);
        EXPECT_EQ(log->count(INVALID), c.invalid);
        EXPECT_EQ(log->count(DUPLICATE), c.duplicate);
    }
    // This code is the top bit of an int and therefore negative, so a negative code alone does not
    // mean an invalid word.
    EXPECT_EQ(QRY_HX_BLOCK_SIZE, static_cast<int>(0x80000000u));
}

TEST(UserFormat, RefusesMoreWordsThanRoomWithoutStoringAny) {
    MyName = "zvq";
    // Repeats count too: a list of 33 words is refused before any is kept.
    std::vector<std::string> texts(MAX + 1, "%jn");
    std::vector<char *> words;
    for (auto &t : texts) words.push_back(t.data());
    words.push_back(nullptr);
    char **cursor = words.data();
    // One element more than the room given, filled with 7, so that a write past the end or any
    // early store shows.
    int codes[MAX + 1];
    for (int &code : codes) code = 7;
    int count = -1;
    LogCapture log;
    EXPECT_EQ(GetUserFormatList(cursor, codes, MAX, count), -1);
    EXPECT_EQ(count, 0);
    for (int code : codes) EXPECT_EQ(code, 7);
    EXPECT_EQ(log->text(), "");

    // Now 32 words exactly fill the room and all are stored. The result is still -1, but because
    // of the 31 repeats.
    texts.pop_back();
    words.clear();
    for (auto &t : texts) words.push_back(t.data());
    words.push_back(nullptr);
    // The cursor is set again because the words were rebuilt and the earlier call was given it to
    // move.
    cursor = words.data();
    EXPECT_EQ(GetUserFormatList(cursor, codes, MAX, count), -1);
    EXPECT_EQ(count, MAX);
    EXPECT_EQ(log->count(DUPLICATE), static_cast<size_t>(MAX - 1));
    EXPECT_EQ(codes[MAX], 7);
}

}  // namespace
