#include "lib/util/BitArray.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "lib/fwork/ZvStream.h"
#include "tests/support/BitArrays.h"

TEST(BitArray, ConstructsEmptyOrFilled) {
    BitArray none(0, 0);
    EXPECT_EQ(none.size(), 0);
    BitArray all(40, 1);
    EXPECT_EQ(all.size(), 40);
    EXPECT_EQ(setBits(all).size(), 40u);
    EXPECT_EQ(setBits(BitArray(40, 0)).size(), 0u);
}

TEST(BitArray, CopiesAreIndependent) {
    BitArray a = bits(10, {1, 8});
    BitArray copy(a);
    BitArray assigned(3, 1);
    assigned = a;
    a.clear(1);
    EXPECT_EQ(setBits(copy), (std::vector<int>{1, 8}));
    EXPECT_EQ(setBits(assigned), (std::vector<int>{1, 8}));
    EXPECT_EQ(assigned.size(), 10);
}

TEST(BitArray, SetOperators) {
    struct Case {
        const char *name;
        BitArray a, b;
        std::vector<int> orBits;
        int orSize;
        std::vector<int> clearedBits;  // a &= ~b
    } cases[] = {
        {"same size", bits(8, {0, 3, 5}), bits(8, {3, 6}), {0, 3, 5, 6}, 8, {0, 5}},
        {"larger operand", bits(4, {1}), bits(70, {1, 65}), {1, 65}, 70, {}},
        // ~b has only b's size: the bits beyond it read as clear and go.
        {"smaller operand", bits(70, {2, 64}), bits(4, {2}), {2, 64}, 70, {}},
        {"empty operand", bits(5, {4}), BitArray(0, 0), {4}, 5, {}},
    };
    for (const Case &c : cases) {
        BitArray ored(c.a);
        ored |= c.b;
        EXPECT_EQ(setBits(ored), c.orBits) << c.name;
        EXPECT_EQ(ored.size(), c.orSize) << c.name;

        BitArray cleared(c.a);
        cleared &= ~c.b;
        EXPECT_EQ(setBits(cleared), c.clearedBits) << c.name;
        EXPECT_EQ(cleared.size(), c.a.size()) << c.name;
    }
}

// Two sets meet exactly when they share a bit both hold, wherever it lies
// (in a full block of words, in the words after the last block, past the
// shorter one's end), and do not for sets apart.
TEST(BitArray, MeetsOnlyOnASharedBit) {
    for (int size : {1, 31, 32, 255, 256, 257, 300, 2000}) {
        for (int bit = 0; bit < size; bit++) {
            SCOPED_TRACE("size " + std::to_string(size) + ", bit " + std::to_string(bit));
            BitArray a(size, 0), b(size + 40, 0);
            a.set(bit);
            // Neighbours on one side only, apart.
            if (bit + 1 < size) b.set(bit + 1);
            if (bit > 0) a.set(bit - 1);
            ASSERT_FALSE(a.meets(b));
            b.set(bit);
            ASSERT_TRUE(a.meets(b));
            ASSERT_TRUE(b.meets(a));
        }
        // Bits the shorter set lacks meet nothing.
        EXPECT_FALSE(BitArray(size, 0).meets(bits(size + 40, {size, size + 39})));
    }
}

TEST(BitArray, ComplementFlipsEveryBitOfItsSize) {
    BitArray flipped = ~bits(5, {0, 2});
    EXPECT_EQ(flipped.size(), 5);
    EXPECT_EQ(setBits(flipped), (std::vector<int>{1, 3, 4}));
}

TEST(BitArray, ResizeKeepsLowBitsAndClearsNewOnes) {
    BitArray a(6, 1);
    a.resize(40);
    EXPECT_EQ(a.size(), 40);
    EXPECT_EQ(setBits(a), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    a.resize(3);
    EXPECT_EQ(setBits(a), (std::vector<int>{0, 1, 2}));
    a.resize(8);
    EXPECT_EQ(setBits(a), (std::vector<int>{0, 1, 2}));  // bits cut off do not come back
}

TEST(BitArray, RoundTripsOverAStream) {
    for (int size : {0, 1, 32, 33, 100}) {
        BitArray a(size, 0);
        for (int i = 0; i < size; i += 3) a.set(i);
        char buf[256];
        datum d{buf, sizeof buf};
        ZvStream out(d, XDR_ENCODE);
        ASSERT_EQ(a.route(out), 1) << size;

        ZvStream in(d, XDR_DECODE);
        BitArray b(7, 1);
        ASSERT_EQ(b.route(in), 1) << size;
        EXPECT_EQ(b.size(), size);
        EXPECT_EQ(setBits(b), setBits(a)) << size;
    }
}

TEST(BitArray, RefusesANegativeOrHugeCount) {
    for (int announced : {-1, ZV_MAX_BITARRAY_BITS + 1}) {
        char buf[16];
        datum d{buf, sizeof buf};
        ZvStream out(d, XDR_ENCODE);
        ASSERT_TRUE(out.route(announced));
        ZvStream in(d, XDR_DECODE);
        BitArray b(3, 1);
        EXPECT_EQ(b.route(in), 0) << announced;
    }
}

TEST(BitArray, FailsOnATruncatedStream) {
    BitArray a(64, 1);
    char buf[8];  // the count and one of two words
    datum d{buf, sizeof buf};
    ZvStream out(d, XDR_ENCODE);
    EXPECT_EQ(a.route(out), 0);
}
