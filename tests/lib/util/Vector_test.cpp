/*
 * Checks how Vector travels over a ZvStream and how it copies. On the wire come the count, the
 * increment and then the elements, so a decoding vector takes over both size and growth behaviour
 * from the sender. The helpers build or read such buffers as plain XDR ints, which lets the tests
 * forge counts. A refused count must leave the receiver untouched, whereas a stream that ends
 * among the elements leaves it partly filled.
 */
#include "lib/util/Vector.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "lib/fwork/ZvStream.h"
#include "lib/util/String.h"
#include "tests/support/BigAllocations.h"

namespace {

template <class T>
class Probe : public Vector<T> {
public:
    using Vector<T>::Vector;
    int capacity() const { return this->max; }
    int growth() const { return this->increment; }
};

// XDR ints in a buffer, and the ints a buffer holds.
std::vector<char> xdrInts(std::vector<int> values) {
    // An XDR int takes four bytes; an empty list gives an empty buffer, from which even the count
    // cannot be read.
    std::vector<char> buf(values.size() * 4);
    datum d{buf.data(), static_cast<int>(buf.size())};
    ZvStream out(d, XDR_ENCODE);
    for (int &v : values) EXPECT_TRUE(out.route(v));
    return buf;
}
std::vector<int> readInts(std::vector<char> &buf, size_t n) {
    datum d{buf.data(), static_cast<int>(buf.size())};
    ZvStream in(d, XDR_DECODE);
    std::vector<int> out(n);
    for (int &v : out) EXPECT_TRUE(in.route(v));
    return out;
}

TEST(VectorRoute, SendsCountIncrementAndElements) {
    Vector<int> v(0, 5);
    v.insert(7);
    v.insert(8);
    std::vector<char> buf(64);
    datum d{buf.data(), static_cast<int>(buf.size())};
    ZvStream out(d, XDR_ENCODE);
    ASSERT_EQ(out.route(static_cast<GenericVector &>(v)), 1);
    // Two header ints and two elements: 4 * 4 = 16 bytes.
    EXPECT_EQ(xdr_getpos(out.xdrs()), 16u);
    EXPECT_EQ(readInts(buf, 4), (std::vector<int>{2, 5, 7, 8}));

    // Starts with capacity 10 and increment 1 to show that decoding replaces them with 2 and 5.
    Probe<int> got(10, 1);
    ZvStream in(d, XDR_DECODE);
    ASSERT_EQ(got.route(in), 1);
    EXPECT_EQ(got.capacity(), 2);
    EXPECT_EQ(got.size(), 2);
    EXPECT_EQ(got.growth(), 5);
    EXPECT_EQ(got[0], 7);
    EXPECT_EQ(got[1], 8);
}

TEST(VectorRoute, ACountOfZeroEmptiesTheVectorAndStillReadsTheIncrement) {
    auto buf = xdrInts({0, 0});
    Probe<int> got(4, 5);
    got.insert(1);
    datum d{buf.data(), static_cast<int>(buf.size())};
    ZvStream in(d, XDR_DECODE);
    ASSERT_EQ(got.route(in), 1);
    EXPECT_EQ(got.size(), 0);
    EXPECT_EQ(got.capacity(), 0);
    EXPECT_EQ(got.growth(), 0);  // arrives fixed-size
    // Both header ints were consumed, so whatever follows in the stream stays aligned.
    EXPECT_EQ(xdr_getpos(in.xdrs()), 8u);
}

struct HostileCase {
    std::vector<int> ints;
};

class VectorHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(VectorHostile, IsRefusedBeforeAnythingIsAllocated) {
    auto buf = xdrInts(GetParam().ints);
    Probe<int> got(3, 5);
    got.insert(42);
    datum d{buf.data(), static_cast<int>(buf.size())};
    ZvStream in(d, XDR_DECODE);
    // Compared after the call: a bad count has to be rejected before it sizes an allocation.
    int before = big_allocations;
    EXPECT_EQ(got.route(in), 0);
    EXPECT_EQ(big_allocations, before);
    EXPECT_EQ(got.size(), 1);
    EXPECT_EQ(got.capacity(), 3);
    EXPECT_EQ(got[0], 42);
}

// The largest int, one above the limit, a negative count, and a stream too short to hold a count.
INSTANTIATE_TEST_SUITE_P(Counts, VectorHostile,
                         ::testing::Values(HostileCase{{0x7FFFFFFF, 5, 1}},
                                           HostileCase{{ZV_MAX_ROUTE_COUNT + 1, 5}},
                                           HostileCase{{-1, 5}}, HostileCase{{}}));

TEST(VectorRoute, FailsWhenTheElementsRunOut) {
    auto buf = xdrInts({3, 5, 1, 2});
    Probe<int> got(0, 5);
    // Cuts off the last int, so the stream announces three elements and holds just the 1.
    datum d{buf.data(), static_cast<int>(buf.size() - 4)};
    ZvStream in(d, XDR_DECODE);
    EXPECT_EQ(got.route(in), 0);
    EXPECT_EQ(got.size(), 3);
    // What arrived stays; the rest holds fresh (zeroed) elements.
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], 0);
    EXPECT_EQ(got[2], 0);
}

TEST(VectorRoute, ACountAtTheLimitIsTaken) {
    std::vector<int> ints{ZV_MAX_ROUTE_COUNT, 5};
    // Pads the list with 9s behind the count and the increment, one for each announced element.
    ints.resize(2 + ZV_MAX_ROUTE_COUNT, 9);
    auto buf = xdrInts(ints);
    Probe<int> got(0, 5);
    datum d{buf.data(), static_cast<int>(buf.size())};
    ZvStream in(d, XDR_DECODE);
    ASSERT_EQ(got.route(in), 1);
    EXPECT_EQ(got.size(), ZV_MAX_ROUTE_COUNT);
    EXPECT_EQ(got[ZV_MAX_ROUTE_COUNT - 1], 9);
}

TEST(VectorRoute, AllElementFormsRoundTrip) {
    Vector<string> texts(0, 5);
    texts.insert(string("short"));
    texts.insert(string("a text longer than twenty-three characters"));
    Vector<long> longs(0, 5);
    // This value and the next two need the full width of their types: 32 bits would lose -(2^40)
    // and 2^63, and a signed int cannot hold 4000000000.
    longs.insert(-(1L << 40));
    Vector<unsigned long> ulongs(0, 5);
    ulongs.insert(1UL << 63);
    Vector<unsigned int> uints(0, 5);
    uints.insert(4000000000u);
    Vector<std::pair<string, int>> pairs(0, 5);
    pairs.insert(std::make_pair(string("cpu"), 4));

    std::vector<char> buf(512);
    datum d{buf.data(), static_cast<int>(buf.size())};
    ZvStream out(d, XDR_ENCODE);
    ASSERT_TRUE(texts.route(out) && longs.route(out) && ulongs.route(out) && uints.route(out) &&
                pairs.route(out));

    ZvStream in(d, XDR_DECODE);
    Vector<string> t2;
    Vector<long> l2;
    Vector<unsigned long> u2;
    Vector<unsigned int> ui2;
    Vector<std::pair<string, int>> p2;
    // Nothing in the calls names what comes next, so the vectors must be read in the order they
    // were written.
    ASSERT_TRUE(t2.route(in) && l2.route(in) && u2.route(in) && ui2.route(in) && p2.route(in));
    ASSERT_EQ(t2.size(), 2);
    EXPECT_STREQ(t2[1].c_str(), "a text longer than twenty-three characters");
    EXPECT_EQ(l2[0], -(1L << 40));
    EXPECT_EQ(u2[0], 1UL << 63);
    EXPECT_EQ(ui2[0], 4000000000u);
    EXPECT_STREQ(p2[0].first.c_str(), "cpu");
    EXPECT_EQ(p2[0].second, 4);
}

TEST(VectorRoute, APlainSimpleVectorRoutesAsNothing) {
    SimpleVector<int> plain(0, 5);
    plain.insert(3);
    char buf[16] = {};
    datum d{buf, sizeof(buf)};
    ZvStream out(d, XDR_ENCODE);
    // Routing the plain vector writes nothing yet counts as success; a null pointer is a failure.
    EXPECT_EQ(out.route(static_cast<GenericVector *>(&plain)), 1);
    EXPECT_EQ(xdr_getpos(out.xdrs()), 0u);
    EXPECT_EQ(out.route(static_cast<GenericVector *>(nullptr)), 0);
}

TEST(VectorCopy, CopyConstructionCopiesDeeply) {
    Probe<int> a(4, 3);
    a.insert(1);
    a.insert(2);
    // Unlike SimpleVector, whose copy constructor empties its source, Vector leaves a intact, and
    // the write to b[0] does not reach it.
    Probe<int> b(a);
    EXPECT_EQ(a.size(), 2);
    EXPECT_EQ(b.size(), 2);
    EXPECT_EQ(b.capacity(), 4);
    EXPECT_EQ(b.growth(), 3);
    b[0] = 9;
    EXPECT_EQ(a[0], 1);
    Probe<int> c(0, 5);
    c = a;
    EXPECT_EQ(c.size(), 2);
    EXPECT_EQ(c[1], 2);
    EXPECT_EQ(a.size(), 2);
}

}  // namespace
