/*
 * Runs ZvStream over memory buffers described by a datum: one stream encodes into the buffer, then
 * a second one decodes the same bytes from their start. The two streams share nothing but that
 * buffer, so writing has to come first and the buffer has to outlive both. Where the XDR library
 * offers the same operation, its own routines supply the expected bytes, answers and positions.
 * Several tests cut the buffer short or preset the variable, because a failed read must leave the
 * caller's value as it was.
 */
#include "lib/fwork/ZvStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/fwork/HeldAhead.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/util/String.h"
#include "tests/support/LogCapture.h"

namespace {

// value goes into route32 as 64 bits and sent is the int a plain reader must get: the same number
// where an int can hold it, otherwise the nearer int limit.
struct Route32Case {
    int64_t value;
    int sent;
};

class Route32 : public ::testing::TestWithParam<Route32Case> {};

TEST_P(Route32, EncodesOneSaturatedXdrInt) {
    char buf[16] = {};
    datum d{buf, sizeof(buf)};
    ZvStream out(d, XDR_ENCODE);
    int64_t v = GetParam().value;
    ASSERT_TRUE(out.route32(v));
    EXPECT_EQ(xdr_getpos(out.xdrs()), 4u);
    // Only the word written is saturated. The caller's variable keeps its 64-bit value, so
    // 4294967296 stays as it is although INT_MAX goes out.
    EXPECT_EQ(v, GetParam().value);

    // Reading with the plain int route rather than route32 shows that the word is an ordinary XDR
    // int to a reader that knows nothing of the wide form.
    ZvStream in(d, XDR_DECODE);
    int sent = 0;
    ASSERT_TRUE(in.route(sent));
    EXPECT_EQ(sent, GetParam().sent);
}

// The cases just outside the int range tell saturation from truncation: the low 32 bits of 1 << 32
// are 0 and those of INT_MAX + 1 read as INT_MIN, yet both must arrive as INT_MAX.
INSTANTIATE_TEST_SUITE_P(
    Values, Route32,
    ::testing::Values(Route32Case{0, 0}, Route32Case{-1, -1}, Route32Case{INT_MAX, INT_MAX},
                      Route32Case{INT_MIN, INT_MIN}, Route32Case{int64_t{INT_MAX} + 1, INT_MAX},
                      Route32Case{int64_t{1} << 32, INT_MAX}, Route32Case{INT64_MAX, INT_MAX},
                      Route32Case{int64_t{INT_MIN} - 1, INT_MIN}, Route32Case{INT64_MIN, INT_MIN}));

TEST(Route32Decode, SignExtendsIntoTheWideVariable) {
    for (int sent : {-1, INT_MIN, INT_MAX, 42}) {
        char buf[8] = {};
        datum d{buf, sizeof(buf)};
        ZvStream out(d, XDR_ENCODE);
        ASSERT_TRUE(out.route(sent));
        ZvStream in(d, XDR_DECODE);
        // The preset pattern fills all eight bytes, so a decode that set just the low half would
        // show: -1 would come out as 0x77777777ffffffff.
        int64_t v = 0x7777777777777777;
        ASSERT_TRUE(in.route32(v));
        EXPECT_EQ(v, int64_t{sent});
    }
}

TEST(Route32Decode, FailsAtTheEndOfTheBufferAndKeepsTheValue) {
    // Two bytes cannot hold the four of an XDR int, so the read has to fail before it stores
    // anything.
    char buf[2] = {};
    datum d{buf, sizeof(buf)};
    ZvStream in(d, XDR_DECODE);
    int64_t v = 99;
    EXPECT_FALSE(in.route32(v));
    EXPECT_EQ(v, 99);
}

TEST(Route32Free, DoesNothingAndSucceeds) {
    char buf[4] = {};
    datum d{buf, sizeof(buf)};
    ZvStream s(d, XDR_ENCODE);
    // After free() a route call releases instead of moving data. An integer owns nothing to
    // release, so the call succeeds and 5 stays.
    s.free();
    int64_t v = 5;
    EXPECT_EQ(s.route32(v), 1);
    EXPECT_EQ(v, 5);
}

TEST(MemoryStream, HasNoRecordsAndNoDescriptor) {
    LogCapture log(DBG_STREAM);
    char buf[8] = {};
    datum d{buf, sizeof(buf)};
    ZvStream s(d, XDR_ENCODE);
    EXPECT_EQ(s.get_fd(), -1);
    EXPECT_FALSE(s.isEnabled());
    EXPECT_TRUE(s.endofrecord(TRUE));
    EXPECT_TRUE(s.skiprecord());
    // The calls above must leave two lines naming descriptor -1, which are captured because the
    // log was opened with DBG_STREAM.
    EXPECT_EQ(log->count("fd = -1.\n"), 2u);
}

TEST(MemoryStream, Routes64BitIntegersWhole) {
    char buf[8] = {};
    datum d{buf, sizeof(buf)};
    ZvStream out(d, XDR_ENCODE);
    // Both halves carry bits, 0x80000000 above and 3 below, so a lost or swapped half would change
    // the result.
    int64_t big = INT64_MIN + 3;
    ASSERT_TRUE(out.route(big));
    ZvStream in(d, XDR_DECODE);
    int64_t got = 0;
    ASSERT_TRUE(in.route(got));
    EXPECT_EQ(got, big);
}

// An int is routed as xdr_int routes it: the same four bytes written, the
// same value read back, a word cut short refused with the variable kept.
TEST(MemoryStream, RoutesAnIntAsXdrIntDoes) {
    const int values[] = {0, 1, -1, 255, 256, -256, 0x01020304, INT_MAX, INT_MIN};
    for (int v : values) {
        char want[4] = {}, got[4] = {};
        XDR reference;
        // xdr_int writes the expected bytes itself, so the byte order is compared without being
        // spelled out here.
        xdrmem_create(&reference, want, sizeof want, XDR_ENCODE);
        int copy = v;
        ASSERT_TRUE(xdr_int(&reference, &copy));
        datum d{got, sizeof got};
        ZvStream out(d, XDR_ENCODE);
        int sent = v;
        ASSERT_EQ(out.route(sent), TRUE) << v;
        EXPECT_EQ(xdr_getpos(out.xdrs()), 4u) << v;
        EXPECT_EQ(std::memcmp(got, want, sizeof want), 0) << v;
        EXPECT_EQ(sent, v);

        ZvStream in(d, XDR_DECODE);
        int read = 0x5a5a5a5a;
        ASSERT_EQ(in.route(read), TRUE) << v;
        EXPECT_EQ(read, v);
        // The buffer is exactly one word long, so this second read finds nothing and must not
        // disturb the value already read.
        EXPECT_EQ(in.route(read), FALSE) << "nothing after the word";
        EXPECT_EQ(read, v);
    }
    char buf[3] = {};
    datum d{buf, sizeof buf};
    ZvStream in(d, XDR_DECODE);
    int kept = 17;
    EXPECT_EQ(in.route(kept), FALSE);
    EXPECT_EQ(kept, 17);
    // The same stream and the same three bytes: once free() is called the route succeeds, because
    // it no longer needs a word to read.
    in.free();
    EXPECT_EQ(in.route(kept), TRUE);
    EXPECT_EQ(kept, 17);
}

// held is true where the skipped words and the bytes looked at stay within the sixteen of the
// buffer: two words and 8 bytes end exactly at 16, two words and 12 bytes would end at 20.
struct HeldAheadCase {
    const char *name;
    u_int skip;  // words read before the look
    u_int len;   // bytes looked at
    bool held;
};

class MemoryHeldAhead : public ::testing::TestWithParam<HeldAheadCase> {};

// A look ahead gives the bytes in place where the buffer holds them and
// consumes nothing: the words read after it are the ones the buffer holds
// next, whether or not the look found them.
TEST_P(MemoryHeldAhead, ShowsTheNextBytesAndConsumesNothing) {
    const HeldAheadCase &c = GetParam();
    alignas(4) char buf[16];
    datum d{buf, sizeof buf};
    ZvStream out(d, XDR_ENCODE);
    for (int v = 1; v <= 4; v++) ASSERT_TRUE(out.route(v));
    EXPECT_EQ(heldAhead(out, 4), nullptr) << "nothing to look at while writing";

    ZvStream in(d, XDR_DECODE);
    int got = 0;
    for (u_int i = 0; i < c.skip; i++) ASSERT_TRUE(in.route(got));
    const char *at = heldAhead(in, c.len);
    if (c.held) {
        // The answer must point into the buffer itself and not at a copy; after two skipped words
        // that is buf + 8.
        EXPECT_EQ(at, buf + 4 * c.skip);
    } else {
        EXPECT_EQ(at, nullptr);
    }
    // Reading resumes at word skip + 1: with two skipped, 3 and 4 follow. The read after the loop
    // then fails, which shows that the look moved the position neither forward nor back.
    for (int want = static_cast<int>(c.skip) + 1; want <= 4; want++) {
        ASSERT_TRUE(in.route(got));
        EXPECT_EQ(got, want);
    }
    EXPECT_FALSE(in.route(got));
}

INSTANTIATE_TEST_SUITE_P(Looks, MemoryHeldAhead,
                         ::testing::Values(HeldAheadCase{"oneWordFirst", 0, 4, true},
                                           HeldAheadCase{"theWholeBuffer", 0, 16, true},
                                           HeldAheadCase{"pastTheEnd", 0, 20, false},
                                           HeldAheadCase{"theRestAfterTwo", 2, 8, true},
                                           HeldAheadCase{"pastTheEndAfterTwo", 2, 12, false},
                                           HeldAheadCase{"nothingAtTheEnd", 4, 4, false}),
                         [](const ::testing::TestParamInfo<HeldAheadCase> &info) {
                             return info.param.name;
                         });

// The XDR routines' reads of one buffer, each read's answer, value and the
// position after it, then positions set back and past the end.
std::vector<std::string> readsOf(XDR *x) {
    std::vector<std::string> got;
    // Failed reads are noted like successful ones, so two runs compare equal only if they fail at
    // the same places and stop at the same positions.
    auto note = [&](const char *what, bool_t rc, const std::string &value) {
        got.push_back(std::string(what) + " " + std::to_string(rc) + " " + value + " @" +
                      std::to_string(xdr_getpos(x)));
    };
    // The variables start from fixed values, so a read that fails without storing still notes the
    // same text for both streams.
    long l = 0;
    note("word", XDR_GETLONG(x, &l), std::to_string(l));
    note("long", xdr_long(x, &l), std::to_string(l));
    u_int u = 0;
    note("u_int", xdr_u_int(x, &u), std::to_string(u));
    int64_t h = 0;
    note("hyper", xdr_int64_t(x, &h), std::to_string(h));
    double f = 0;
    note("double", xdr_double(x, &f), std::to_string(f));
    char text[16] = {};
    char *t = text;
    note("string", xdr_string(x, &t, sizeof text - 1), text);
    char raw[3] = {};
    note("opaque", xdr_opaque(x, raw, sizeof raw), std::string(raw, sizeof raw));
    bool_t b = FALSE;
    note("bool", xdr_bool(x, &b), std::to_string(b));
    // Position 4 lies after the first word, so the hyper read next joins the two words first read
    // as a long and a u_int. A stream that kept its own idea of the position would give other
    // bytes.
    note("back to 4", xdr_setpos(x, 4), "");
    note("hyper again", xdr_int64_t(x, &h), std::to_string(h));
    note("past the end", xdr_setpos(x, 1000), "");
    return got;
}

// A buffer on a word's boundary is read through the stream's held bytes:
// every XDR routine reads from it what the XDR memory stream reads and fails
// where that fails, the buffer cut at any byte, and positions are told and
// set as there.
TEST(MemoryStreamDecode, ReadsAsTheXdrMemoryStreamWhereverTheBufferEnds) {
    alignas(8) char written[96] = {};
    XDR out;
    xdrmem_create(&out, written, sizeof written, XDR_ENCODE);
    long w = -3, l = -5;
    u_int u = 0xfffffff0u;
    int64_t h = INT64_MIN + 7;
    double f = -2.5;
    char text[] = "node7";
    char *t = text;
    char raw[3] = {'a', 'b', 'c'};
    bool_t b = TRUE;
    ASSERT_TRUE(xdr_long(&out, &w) && xdr_long(&out, &l) && xdr_u_int(&out, &u) &&
                xdr_int64_t(&out, &h) && xdr_double(&out, &f) && xdr_string(&out, &t, 15) &&
                xdr_opaque(&out, raw, 3) && xdr_bool(&out, &b));
    // The items take 48 bytes: three words, two values of eight bytes, 12 for the text (length,
    // five letters, three of padding), 4 for the padded opaque and 4 for the bool. The loop
    // therefore cuts inside each item and also at its edges.
    const u_int used = xdr_getpos(&out);
    for (u_int cut = 0; cut <= used; cut++) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // Each reader gets its own copy of just the first cut bytes, so the rest of the written
        // data is not there to be read by mistake.
        std::vector<char> a(written, written + cut), c(written, written + cut);
        XDR reference;
        xdrmem_create(&reference, a.data(), cut, XDR_DECODE);
        datum d{c.data(), static_cast<int>(cut)};
        ZvStream in(d, XDR_DECODE);
        if (cut > 0) {
            EXPECT_EQ(in.heldBytes(cut), c.data()) << "the stream holds the buffer";
        }
        // The look with heldBytes must not have consumed anything, or the first position noted
        // would already differ.
        EXPECT_EQ(readsOf(in.xdrs()), readsOf(&reference));
    }
}

}  // namespace

namespace part2 {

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
        // Writing uses the pointer form of route and reading the reference form, so the two have
        // to agree on the bytes.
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
    // The buffer holds an integer element, and reading it into a string element must fail rather
    // than convert it.
    ZvStream in(d, XDR_DECODE);
    StringElement got;
    EXPECT_EQ(in.route(static_cast<Element &>(got)), 0);
}

}  // namespace

}  // namespace part2
