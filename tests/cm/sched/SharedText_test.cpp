// Immutable texts whose copies share their bytes.
#include "cm/sched/SharedText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

TEST(SharedTextTest, CopiesShareTheBytesAndOutliveTheFirst) {
    const struct {
        const char *text;
        int length;
    } cases[] = {{"", 0}, {"short", 5}, {"a text longer than the inline buffer.\n", 38}};
    for (const auto &c : cases) {
        auto first = std::make_unique<SharedText>(string(c.text));
        SharedText copy = *first;
        SharedText assigned;
        assigned = copy;
        SharedText moved = std::move(assigned);
        EXPECT_EQ(copy.c_str(), first->c_str()) << c.text;
        EXPECT_EQ(moved.c_str(), first->c_str()) << c.text;
        first.reset();
        EXPECT_STREQ(copy.c_str(), c.text);
        EXPECT_EQ(copy.length(), c.length) << c.text;
        EXPECT_STREQ(moved.c_str(), c.text);
    }
}

TEST(SharedTextTest, ATextOfItsOwnCopiesTheBytesGiven) {
    char bytes[] = "busy.\nrest";
    const SharedText text(bytes, 6);
    bytes[0] = 'B';
    EXPECT_STREQ(text.c_str(), "busy.\n");
    EXPECT_EQ(text.length(), 6);
    EXPECT_STREQ(SharedText().c_str(), "");
    EXPECT_EQ(SharedText().length(), 0);
}

}  // namespace
