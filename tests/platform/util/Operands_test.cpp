// The readers of keyword values: operands split at a separator, blanks and
// colons swapped, and shapes written AxBxCxD.
#include "lib/util/Operands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Operands, BlanksBecomeColonsAndBack) {
    struct Case {
        const char *text;
        const char *colons;
    } cases[] = {
        {"torus mesh  torus\tmesh", "torus:mesh:torus:mesh"},
        {"  torus  ", "torus"},
        {"a:b c", "a:b:c"},
        {"", ""},
    };
    for (const Case &c : cases) {
        string t(c.text);
        space_to_colon(t);
        EXPECT_STREQ(t.c_str(), c.colons) << c.text;
    }
    string back("a:b::c");
    colon_to_space(back);
    EXPECT_STREQ(back.c_str(), "a b  c");
}

TEST(Operands, OnlyExactlyTheCountOfNonEmptyOperandsSplits) {
    struct Case {
        const char *text;
        int answer;
    } cases[] = {
        {"a:b:c:d", 4}, {"a:b:c", -1}, {"a:b:c:d:e", -1}, {"a::c:d", -1},
        {"a:b:c:", -1}, {"", -1},      {"abcd", -1},
    };
    for (const Case &c : cases) {
        std::vector<string> ops;
        EXPECT_EQ(get_operands(string(c.text), 4, ':', ops), c.answer) << c.text;
        EXPECT_EQ(ops.size(), c.answer > 0 ? 4u : 0u) << c.text;
    }
    std::vector<string> ops;
    ASSERT_EQ(get_operands(string("x:y:z:w"), 4, ':', ops), 4);
    EXPECT_STREQ(ops[3].c_str(), "w");
}

TEST(Operands, ShapesAreIntegersSeparatedByX) {
    struct Case {
        const char *text;
        std::vector<int> values;  // empty: refused
    } cases[] = {
        {"1x2x3x4", {1, 2, 3, 4}},
        {"1X0", {1, 0}},
        {"12", {12}},
        {"1x2x", {}},
        {"x1", {}},
        {"1x-2", {}},
        {"9999999999", {}},
        {"", {}},
        {"1x2 ", {}},
    };
    for (const Case &c : cases) {
        std::vector<int> got;
        const int n = parseDimension(c.text, got);
        EXPECT_EQ(n, c.values.empty() ? -1 : static_cast<int>(c.values.size())) << c.text;
        EXPECT_EQ(got, c.values) << c.text;
    }
}

}  // namespace
