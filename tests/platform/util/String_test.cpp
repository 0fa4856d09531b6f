#include "lib/util/String.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

TEST(String, InlineUpTo23CharactersHeapBeyond) {
    string s23("abcdefghijklmnopqrstuvw");
    string s24("abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(s23.length(), 23);
    EXPECT_FALSE(s23.onHeap());
    EXPECT_EQ(s24.length(), 24);
    EXPECT_TRUE(s24.onHeap());

    string grown("abcdefghijklmnopqrstuvw");
    grown += "x";
    EXPECT_TRUE(grown.onHeap());
    EXPECT_TRUE(grown == s24);
    grown.truncate(3);
    EXPECT_FALSE(grown.onHeap());
    EXPECT_TRUE(grown == "abc");
}

// A character appended inline, across the turn to the heap, and a NUL,
// which appends nothing.
TEST(String, AppendsOneCharacter) {
    struct Case {
        const char *start;
        char c;
        const char *want;
    } cases[] = {
        {"", 'a', "a"},
        {"abcdefghijklmnopqrstuv", 'w', "abcdefghijklmnopqrstuvw"},
        {"abcdefghijklmnopqrstuvw", 'x', "abcdefghijklmnopqrstuvwx"},
        {"a text long enough to live on the heap", '!', "a text long enough to live on the heap!"},
        {"kept", '\0', "kept"},
    };
    for (const Case &c : cases) {
        string s(c.start);
        s += c.c;
        EXPECT_STREQ(s.c_str(), c.want) << c.start;
        EXPECT_EQ(s.length(), static_cast<int>(std::strlen(c.want))) << c.start;
    }
}

TEST(String, ComparisonsGoThroughStrcmpx) {
    string a("alpha"), b("beta");
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a != "beta");
    EXPECT_TRUE(string(static_cast<const char *>(nullptr)) == "");
    EXPECT_EQ(strcmpx(nullptr, nullptr), 0);
    EXPECT_LT(strcmpx(nullptr, ""), 0);
}

TEST(String, CopyMoveAndSelfAssignKeepText) {
    string big("a text long enough to live on the heap");
    string moved(std::move(big));
    EXPECT_TRUE(moved == "a text long enough to live on the heap");
    EXPECT_EQ(big.length(), 0);
    string copy;
    copy = moved;
    copy = copy.c_str() + 2;  // assigning from its own storage
    EXPECT_TRUE(copy == "text long enough to live on the heap");
    EXPECT_TRUE(string(42) == "42");
    EXPECT_TRUE(string("ab") + "cd" == "abcd");
}

// A number's text is its "%d" form, sign and extremes included.
TEST(String, NumberTextIsItsDecimalForm) {
    const int values[] = {0, 7, -1, 10, -10, 99, 100, 123456789, -987654321, INT_MAX, INT_MIN};
    for (int v : values) {
        char want[16];
        std::snprintf(want, sizeof want, "%d", v);
        const string s(v);
        EXPECT_STREQ(s.c_str(), want) << v;
        EXPECT_EQ(s.length(), static_cast<int>(std::strlen(want))) << v;
    }
}

TEST(CString, AtoixReadsIntegersAndGarbageAsZero) {
    struct Case {
        const char *text;
        int value;
    } cases[] = {{"42", 42},
                 {"-7", -7},
                 {"abc", 0},
                 {"", 0},
                 {nullptr, 0},
                 {"12abc", 12},
                 {"99999999999", 2147483647}};
    for (const auto &c : cases) EXPECT_EQ(atoix(c.text), c.value) << (c.text ? c.text : "null");
}
