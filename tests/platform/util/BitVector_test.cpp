/*
 * Checks what happens to the size and the set positions of a bit vector when it is resized, or-ed
 * with another or moved from. Operands come from vec, and setBits reads the result back as an
 * ascending list, so stray and lost bits both show up in one comparison.
 */
#include "lib/util/BitVector.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

BitVector vec(int size, std::initializer_list<int> set) {
    BitVector v(size);
    for (int b : set) v.set(b);
    return v;
}

std::vector<int> setBits(const BitVector &v) {
    std::vector<int> out;
    for (int i = 0; i < v.size(); ++i)
        if (v.isSet(i)) out.push_back(i);
    return out;
}

}  // namespace

TEST(BitVector, ResizeKeepsTheBitsBelowAndClearsTheRest) {
    struct Case {
        const char *name;
        BitVector v;
        int to;
        std::vector<int> kept;
    } cases[] = {
        {"a word more", vec(32, {0, 31}), 64, {0, 31}},
        {"within the last word", vec(5, {4}), 30, {4}},
        // Bits cut off must not come back when the vector grows again.
        {"shrink inside a word", vec(40, {3, 35, 39}), 36, {3, 35}},
        {"shrink to nothing", vec(10, {1}), 0, {}},
    };
    for (Case &c : cases) {
        c.v.resize(c.to);
        EXPECT_EQ(c.v.size(), c.to) << c.name;
        EXPECT_EQ(setBits(c.v), c.kept) << c.name;
        EXPECT_EQ(c.v.count(), static_cast<int>(c.kept.size())) << c.name;
        // Growing brings cut-off positions back into range: 40 bits cut to 36 and grown to 100
        // would list 39 again if shrinking had only lowered the size.
        c.v.resize(c.to + 64);
        EXPECT_EQ(setBits(c.v), c.kept) << c.name << " grown again";
        // The highest position of the grown vector, to show that its last word can be written.
        c.v.set(c.to + 63);
        EXPECT_TRUE(c.v.isSet(c.to + 63)) << c.name;
    }
}

TEST(BitVector, OrGrowsToTheLargerOperand) {
    struct Case {
        const char *name;
        BitVector a, b;
        std::vector<int> bits;
        int size;
    } cases[] = {
        {"same size", vec(32, {1}), vec(32, {1, 30}), {1, 30}, 32},
        {"larger operand", vec(4, {2}), vec(70, {65}), {2, 65}, 70},
        {"smaller operand", vec(70, {64}), vec(3, {0}), {0, 64}, 70},
        {"empty operand", vec(8, {7}), BitVector(0), {7}, 8},
    };
    for (Case &c : cases) {
        c.a |= c.b;
        EXPECT_EQ(setBits(c.a), c.bits) << c.name;
        EXPECT_EQ(c.a.size(), c.size) << c.name;
    }
}

// Moves hand the words over: the vector moved from is empty, and both stay
// usable.
TEST(BitVector, AMoveTakesTheBitsAndLeavesTheSourceEmpty) {
    BitVector from = vec(70, {0, 33, 69});
    BitVector to(std::move(from));
    EXPECT_EQ(setBits(to), (std::vector<int>{0, 33, 69}));
    EXPECT_EQ(to.size(), 70);
    EXPECT_EQ(from.size(), 0);  // NOLINT(bugprone-use-after-move)
    // Position 0 lies past the end of an empty vector and reads as clear.
    EXPECT_EQ(from.isSet(0), 0);
    from.resize(40);
    from.set(39);
    EXPECT_EQ(setBits(from), std::vector<int>{39});

    BitVector other = vec(5, {1});
    // The target already holds bit 1, which must not survive the assignment.
    other = std::move(to);
    EXPECT_EQ(setBits(other), (std::vector<int>{0, 33, 69}));
    EXPECT_EQ(to.size(), 0);  // NOLINT(bugprone-use-after-move)
    // Size is 0 here, so setting position 1 must leave no bit behind.
    to.set(1);
    EXPECT_TRUE(to.none());
}
