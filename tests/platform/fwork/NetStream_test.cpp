/*
 * Encodes and decodes texts, heap texts and datums over buffers in memory and checks the bytes
 * used, the limits and what a failed read leaves behind. The round trips write through one
 * ZvStream and read through a second one over the same bytes, so that the reader starts again at
 * offset 0. The refusal cases for reads have no encoder: lengthPrefixed makes a buffer whose
 * length word need not match what follows. After a refusal the target must still hold its former
 * value, and for texts big_allocations tells whether a large block was asked for.
 */
#include "lib/fwork/NetStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/ZvStream.h"
#include "lib/util/String.h"
#include "tests/support/BigAllocations.h"

namespace {

// A buffer that starts with the XDR length word n and holds n more bytes.
std::vector<char> lengthPrefixed(unsigned int n, size_t body) {
    // The claimed length and the real body are separate, so a buffer can promise more than it
    // holds. XDR puts the high byte first: n = 257 gives the bytes 0, 0, 1, 1.
    std::vector<char> buf(4 + body, 'x');
    buf[0] = static_cast<char>(n >> 24);
    buf[1] = static_cast<char>(n >> 16);
    buf[2] = static_cast<char>(n >> 8);
    buf[3] = static_cast<char>(n);
    return buf;
}

TEST(BoundedString, RoundTripsTexts) {
    // Texts are read on the stack up to 256 bytes and on the heap beyond.
    const std::string long_text(300, 'q'), below(255, 'b'), at(256, 'c'), above(257, 'd');
    // The empty text is included, and lengths one below, at and one above the point where reading
    // moves from the stack to the heap.
    for (const char *text : {"", "a", "twenty-three characters", long_text.c_str(), below.c_str(),
                             at.c_str(), above.c_str()}) {
        std::vector<char> buf(512);
        datum d{buf.data(), static_cast<int>(buf.size())};
        ZvStream out(d, XDR_ENCODE);
        string s(text);
        ASSERT_TRUE(out.route(s));
        // XDR fills the body up to a multiple of four: "a" takes 4 + 4 = 8 bytes, the 23
        // characters take 4 + 24 = 28 and the empty text just the 4 of its length word.
        EXPECT_EQ(xdr_getpos(out.xdrs()), 4 + ((std::strlen(text) + 3) & ~3u));
        ZvStream in(d, XDR_DECODE);
        // Not empty at first, so that reading the empty text has to replace something.
        string got("old");
        ASSERT_TRUE(in.route(got));
        EXPECT_STREQ(got.c_str(), text);
    }
}

TEST(BoundedString, RefusesALengthAboveTheLimitWithoutAllocating) {
    auto buf = lengthPrefixed(ZV_MAX_STRING_LENGTH + 1, 16);
    datum d{buf.data(), static_cast<int>(buf.size())};
    ZvStream in(d, XDR_DECODE);
    string got("kept");
    // The counter runs on across tests, so only its change over the call means anything.
    int before = big_allocations;
    EXPECT_FALSE(in.route(got));
    EXPECT_EQ(big_allocations, before);
    EXPECT_STREQ(got.c_str(), "kept");

    // All bits set would be -1 in a signed int; a limit compared with signed numbers would let it
    // through.
    auto huge = lengthPrefixed(0xFFFFFFFFu, 16);
    datum h{huge.data(), static_cast<int>(huge.size())};
    ZvStream in2(h, XDR_DECODE);
    EXPECT_FALSE(in2.route(got));
    EXPECT_EQ(big_allocations, before);
}

TEST(BoundedString, TakesATextOfExactlyTheLimit) {
    // The limit itself is allowed. That the count of big allocations grows here also shows that
    // the counter notices such a read, which is what gives its standing still in the refusal test
    // a meaning.
    auto buf = lengthPrefixed(ZV_MAX_STRING_LENGTH, ZV_MAX_STRING_LENGTH);
    datum d{buf.data(), static_cast<int>(buf.size())};
    ZvStream in(d, XDR_DECODE);
    string got;
    int before = big_allocations;
    ASSERT_TRUE(in.route(got));
    EXPECT_EQ(got.length(), static_cast<int>(ZV_MAX_STRING_LENGTH));
    EXPECT_GT(big_allocations, before);
}

TEST(BoundedString, FailsOnAShortBody) {
    // Each body is one byte shorter than its length word says. 40 and 256 are read by way of the
    // stack, 257 and 4000 by way of the heap, and neither way may touch the target before the
    // whole text is there.
    for (unsigned int length : {40u, 256u, 257u, 4000u}) {
        auto buf = lengthPrefixed(length, length - 1);
        datum d{buf.data(), static_cast<int>(buf.size())};
        ZvStream in(d, XDR_DECODE);
        string got("kept");
        EXPECT_FALSE(in.route(got)) << length;
        EXPECT_STREQ(got.c_str(), "kept") << length;
    }
}

// The padding after a text or buffer is read too: what follows it comes
// right, and bytes cut off inside the padding fail the read.
TEST(Padding, IsReadAfterEveryFormAndItsLossFailsTheRead) {
    struct Case {
        const char *what;
        // Reads one value and tells whether it is "abcde"; used on the whole buffer and on the cut
        // one.
        std::function<bool(ZvStream &)> read;
    };
    const Case cases[] = {
        {"text",
         [](ZvStream &in) {
             string s;
             return in.route(s) && s == string("abcde");
         }},
        {"heap text",
         [](ZvStream &in) {
             char *s = nullptr;
             bool ok = in.route(s) && std::strcmp(s, "abcde") == 0;
             // Decoding into a null pointer allocates the text and the caller owns it. When the
             // read fails s may still be null, which std::free accepts.
             std::free(s);
             return ok;
         }},
        {"buffer",
         [](ZvStream &in) {
             datum got;
             bool ok = in.route(got) && got.dsize == 5 && std::memcmp(got.dptr, "abcde", 5) == 0;
             std::free(got.dptr);
             return ok;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> buf(64);
        datum d{buf.data(), static_cast<int>(buf.size())};
        ZvStream out(d, XDR_ENCODE);
        string text("abcde");
        int after = 7;
        // The text takes 4 + 5 + 3 = 12 bytes, so the int starts at offset 12. A reader that left
        // the padding unread would look for it at offset 9 and not get 7.
        ASSERT_TRUE(out.route(text) && out.route(after));
        ZvStream in(d, XDR_DECODE);
        EXPECT_TRUE(c.read(in));
        int got_after = 0;
        EXPECT_TRUE(in.route(got_after));
        EXPECT_EQ(got_after, 7);
        // The length word, the five bytes and one byte of the padding.
        datum cut{buf.data(), 10};
        ZvStream short_in(cut, XDR_DECODE);
        EXPECT_FALSE(c.read(short_in));
    }
}

// Decodes on several threads at once share no scratch bytes (the thread
// sanitizer build checks it).
TEST(Padding, ThreadsDecodingAtOnceEachGetTheirOwnTexts) {
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; t++) {
        // t is captured by value because the loop changes it while the threads run.
        readers.emplace_back([t, &wrong] {
            std::string mine = "reader" + std::to_string(t) + "xy";  // 9 bytes and padding
            for (int i = 0; i < 500; i++) {
                std::vector<char> buf(64);
                datum d{buf.data(), static_cast<int>(buf.size())};
                ZvStream out(d, XDR_ENCODE);
                string s(mine.c_str());
                out.route(s);
                ZvStream in(d, XDR_DECODE);
                string got;
                // Workers only count their failures; the one check comes after the joins.
                if (!in.route(got) || std::string(got.c_str()) != mine) wrong++;
            }
        });
    }
    for (std::thread &r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(HeapText, RoundTripsAndFrees) {
    char buf[64] = {};
    datum d{buf, sizeof(buf)};
    ZvStream out(d, XDR_ENCODE);
    char *text = const_cast<char *>("hello");
    ASSERT_TRUE(out.route(text));
    char *null_text = nullptr;
    ASSERT_TRUE(out.route(null_text));  // travels as the empty text

    ZvStream in(d, XDR_DECODE);
    char *got = nullptr;
    ASSERT_TRUE(in.route(got));
    EXPECT_STREQ(got, "hello");
    ASSERT_TRUE(in.route(got));  // replaces (and frees) the first
    EXPECT_STREQ(got, "");
    // From here route releases what the pointer holds and sets it to null instead of reading. The
    // empty text was an allocated one too, so it needs this.
    in.free();
    ASSERT_TRUE(in.route(got));
    EXPECT_EQ(got, nullptr);
}

TEST(HeapText, RefusesALengthAboveTheLimit) {
    auto buf = lengthPrefixed(ZV_MAX_STRING_LENGTH + 1, 16);
    datum d{buf.data(), static_cast<int>(buf.size())};
    ZvStream in(d, XDR_DECODE);
    char *got = nullptr;
    EXPECT_FALSE(in.route(got));
    EXPECT_EQ(got, nullptr);
}

TEST(Datum, RoundTripsIntoANewBuffer) {
    char buf[32] = {};
    datum d{buf, sizeof(buf)};
    ZvStream out(d, XDR_ENCODE);
    // The zero bytes inside show that the size decides how much travels, not a terminator.
    char bytes[] = {1, 0, 2, 0, 3};
    datum value{bytes, 5};
    ASSERT_TRUE(out.route(value));
    EXPECT_EQ(xdr_getpos(out.xdrs()), 12u);

    ZvStream in(d, XDR_DECODE);
    // Without a buffer of its own the datum is given a new one, released further down by the
    // freeing pass.
    datum got;
    ASSERT_TRUE(in.route(got));
    ASSERT_EQ(got.dsize, 5);
    EXPECT_EQ(std::memcmp(got.dptr, bytes, 5), 0);
    in.free();
    ASSERT_TRUE(in.route(got));
    EXPECT_EQ(got.dptr, nullptr);
    EXPECT_EQ(got.dsize, 0);
}

TEST(Datum, RefusesALengthAboveTheLimit) {
    auto buf = lengthPrefixed(ZV_MAX_DATUM_LENGTH + 1, 16);
    datum d{buf.data(), static_cast<int>(buf.size())};
    ZvStream in(d, XDR_DECODE);
    datum got;
    EXPECT_FALSE(in.route(got));
    EXPECT_EQ(got.dptr, nullptr);
    EXPECT_EQ(got.dsize, 0);
}

TEST(Datum, NeverWritesPastAGivenBuffer) {
    auto buf = lengthPrefixed(8, 8);
    datum d{buf.data(), static_cast<int>(buf.size())};
    ZvStream in(d, XDR_DECODE);
    // A datum that already has a buffer states its capacity in dsize: 8 bytes do not go into 4,
    // and the read is refused before any of them is copied.
    char small[4] = {'a', 'b', 'c', 'd'};
    datum into{small, sizeof(small)};
    EXPECT_FALSE(in.route(into));
    EXPECT_EQ(std::string(small, 4), "abcd");
    EXPECT_EQ(into.dsize, 4);
}

TEST(Datum, RefusesToSendANegativeSize) {
    char buf[16] = {};
    datum d{buf, sizeof(buf)};
    ZvStream out(d, XDR_ENCODE);
    // Sent as an unsigned length word, -1 would announce 4294967295 bytes.
    datum bad{buf, -1};
    EXPECT_FALSE(out.route(bad));
}

TEST(I64ToI32, Saturates) {
    EXPECT_EQ(i64toi32(0), 0);
    EXPECT_EQ(i64toi32(-5), -5);
    // The low 32 bits of 2^40 are all zero, so a plain cast would give 0 instead of the largest
    // int.
    EXPECT_EQ(i64toi32(int64_t{1} << 40), 2147483647);
    // The smallest int is written as a difference because 2147483648 does not fit an int, even
    // with a minus in front.
    EXPECT_EQ(i64toi32(-(int64_t{1} << 40)), -2147483647 - 1);
}

}  // namespace
