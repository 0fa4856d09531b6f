#include "lib/util/String.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "tests/support/BigAllocations.h"

// A string's heap arrays are the only arrays these tests make while
// counting is on.
namespace {
struct Counted {
    Counted() {
        arrays = 0;
        array_bytes = 0;
        array_counting = true;
    }
    ~Counted() { array_counting = false; }
};
}  // namespace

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

// Many appends of one kind, beside the same appends to a std::string: the
// arrays made and the bytes they take grow with the final length, not its
// square, and the text is what the appends made. The last kind appends a
// text that lies within the string itself.
TEST(String, AppendsCopyEachCharacterABoundedNumberOfTimes) {
    enum Kind { CHARACTER, TEXT, STRING, OWN_TAIL };
    constexpr int N = 20000;
    const string piece("a piece longer than the buffer");
    for (Kind kind : {CHARACTER, TEXT, STRING, OWN_TAIL}) {
        string s;
        std::string want;
        long long made = 0, bytes = 0;
        {
            Counted counted;
            for (int i = 0; i < N; i++) {
                switch (kind) {
                    case CHARACTER:
                        s += static_cast<char>('a' + i % 26);
                        break;
                    case TEXT:
                        s += i % 2 ? "xy" : "z";
                        break;
                    case STRING:
                        s += piece;
                        break;
                    case OWN_TAIL:
                        if (s.length() < 5)
                            s += "start";
                        else
                            s += s.c_str() + s.length() - 5;
                        break;
                }
            }
            array_counting = false;
            made = arrays;
            bytes = array_bytes;
        }
        for (int i = 0; i < N; i++) {
            switch (kind) {
                case CHARACTER:
                    want += static_cast<char>('a' + i % 26);
                    break;
                case TEXT:
                    want += i % 2 ? "xy" : "z";
                    break;
                case STRING:
                    want += piece.c_str();
                    break;
                case OWN_TAIL:
                    want += want.size() < 5 ? std::string("start") : want.substr(want.size() - 5);
                    break;
            }
        }
        EXPECT_EQ(s.length(), static_cast<int>(want.size())) << kind;
        EXPECT_TRUE(s == want.c_str()) << kind;  // no print of 100 KB texts
        // Doubling from 24: about log2(length / 24) arrays, whose sizes sum
        // to about twice the final one. Growing to the exact length would
        // make an array an append and copy the text each time.
        EXPECT_LT(made, 40) << kind;
        EXPECT_LT(bytes, 4LL * s.length()) << kind;
    }
}

// A copy, an assignment, a cut and a join of a grown string each take an
// array of the text's exact size, so that stored texts hold no spare room.
TEST(String, CopiesAndJoinsTakeExactArrays) {
    string grown("a text long enough to live on the heap");
    for (int i = 0; i < 100; i++) grown += '.';
    const long long exact = grown.length() + 1;
    struct Case {
        const char *name;
        string (*make)(const string &g);
        long long size;
    } cases[] = {
        {"copy", [](const string &g) { return string(g); }, exact},
        {"assignment",
         [](const string &g) {
             string t("x");
             t = g;
             return t;
         },
         exact},
        {"cut",
         [](const string &g) {
             string t(g);
             t.truncate(g.length() - 1);
             return t;
         },
         exact - 1},
        {"join", [](const string &g) { return g + "!"; }, exact + 1},
        {"join before", [](const string &g) { return "!" + g; }, exact + 1},
    };
    for (const Case &c : cases) {
        string made;
        {
            Counted counted;
            made = c.make(grown);
            array_counting = false;
        }
        EXPECT_EQ(last_array, c.size) << c.name;
        EXPECT_EQ(made.length() + 1, c.size) << c.name;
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
