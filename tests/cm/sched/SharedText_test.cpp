// Immutable texts whose copies share their bytes.
#include "cm/sched/SharedText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Each text is copied, assigned and moved; all three must then point at the first one's bytes.
TEST(SharedTextTest, CopiesShareTheBytesAndOutliveTheFirst) {
    const struct {
        const char *text;
        // The length counts a closing newline but not the terminator, so the last text comes to 37
        // + 1 = 38.
        int length;
    } cases[] = {{"", 0}, {"short", 5}, {"a text longer than the inline buffer.\n", 38}};
    for (const auto &c : cases) {
        auto first = std::make_unique<SharedText>(string(c.text));
        SharedText copy = *first;
        SharedText assigned;
        assigned = copy;
        SharedText moved = std::move(assigned);
        // EXPECT_EQ on two char pointers compares addresses, so equal bytes in another place would
        // not pass.
        EXPECT_EQ(copy.c_str(), first->c_str()) << c.text;
        EXPECT_EQ(moved.c_str(), first->c_str()) << c.text;
        // The first goes before the texts are read, so the copies must keep the bytes alive by
        // themselves.
        first.reset();
        EXPECT_STREQ(copy.c_str(), c.text);
        EXPECT_EQ(copy.length(), c.length) << c.text;
        EXPECT_STREQ(moved.c_str(), c.text);
    }
}

TEST(SharedTextTest, ATextOfItsOwnCopiesTheBytesGiven) {
    char bytes[] = "busy.\nrest";
    // Six bytes take "busy.\n" and leave "rest" out.
    const SharedText text(bytes, 6);
    bytes[0] = 'B';
    EXPECT_STREQ(text.c_str(), "busy.\n");
    EXPECT_EQ(text.length(), 6);
    EXPECT_STREQ(SharedText().c_str(), "");
    EXPECT_EQ(SharedText().length(), 0);
}

TEST(SharedTextTest, ATextOfTwoPiecesHoldsTheFirstThenTheSecond) {
    struct Case {
        std::string_view first, second;
        const char *text;
    };
    // The last case gives views shorter than their literals: 3 bytes, "a.\n", and 2 bytes, "b.",
    // join to a length of 5.
    const Case cases[] = {
        {"Step s.1 ", "cannot run.\n", "Step s.1 cannot run.\n"},
        {"", "only the second.", "only the second."},
        {"only the first.", "", "only the first."},
        {"", "", ""},
        {std::string_view("a.\nrest", 3), std::string_view("b.\0c", 2), "a.\nb."},
    };
    for (const Case &c : cases) {
        const SharedText text(c.first, c.second);
        EXPECT_STREQ(text.c_str(), c.text);
        EXPECT_EQ(text.length(), static_cast<int>(std::strlen(c.text))) << c.text;
    }
}

}  // namespace
