/*
 * Sends elements through ZvStream over a buffer the test owns. An encoding stream fills the datum
 * and ends with its scope, then a decoding stream reads the same bytes from their start.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/util/String.h"

namespace {

// The element form through ZvStream: written from and read into an element.
TEST(ZvStreamElement, RoutesAnElementBothWays) {
    std::vector<char> bytes(64);
    datum d;
    d.dptr = bytes.data();
    d.dsize = static_cast<int>(bytes.size());
    StringElement sent("node7");
    {
        ZvStream out(d, XDR_ENCODE);
        Element *const p = &sent;
        ASSERT_EQ(out.route(p), 1);
    }
    ZvStream in(d, XDR_DECODE);
    StringElement got;
    ASSERT_EQ(in.route(static_cast<Element &>(got)), 1);
    string text;
    EXPECT_STREQ(got.to_string(text).c_str(), "node7");
}

TEST(ZvStreamElement, TypeMismatchAndNullFail) {
    std::vector<char> bytes(64);
    datum d;
    d.dptr = bytes.data();
    d.dsize = static_cast<int>(bytes.size());
    IntElement sent(5);
    {
        ZvStream out(d, XDR_ENCODE);
        ASSERT_EQ(out.route(static_cast<Element &>(sent)), 1);
        Element *const none = nullptr;
        EXPECT_EQ(out.route(none), 0);
    }
    ZvStream in(d, XDR_DECODE);
    StringElement got;
    // The buffer starts with an integer element, so reading it into a StringElement fails on the
    // type; the null write refused above added nothing the reader could use instead.
    EXPECT_EQ(in.route(static_cast<Element &>(got)), 0);
}

}  // namespace
