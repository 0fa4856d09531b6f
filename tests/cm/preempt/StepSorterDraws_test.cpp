// The merge's generator: word for word the library's 32-bit Mersenne
// twister from the same seed, across several refills of its state and
// after a reseed in the middle of a sequence.
#include "cm/preempt/StepSorterDraws.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

TEST(StepSorterDrawsTest, EveryWordIsTheLibraryTwistersFromTheSameSeed) {
    for (const uint32_t seed : {0u, 1u, 5489u, 7u, 0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE(seed);
        StepSorterDraws own(seed);
        std::mt19937 library(seed);
        // Past four refills, so that both halves of each refill are read.
        for (int i = 0; i < 4 * 624 + 5; i++) {
            const uint32_t expected = static_cast<uint32_t>(library());
            ASSERT_EQ(own(), expected) << "word " << i;
        }
        // A reseed part way through a state starts the sequence again.
        own.seed(seed ^ 0x5a5a5a5au);
        library.seed(seed ^ 0x5a5a5a5au);
        for (int i = 0; i < 700; i++) {
            const uint32_t expected = static_cast<uint32_t>(library());
            ASSERT_EQ(own(), expected) << "word " << i << " after the reseed";
        }
    }
}

TEST(StepSorterDrawsTest, TheDefaultSeedIsTheLibrarys) {
    StepSorterDraws own;
    std::mt19937 library;
    for (int i = 0; i < 1000; i++) ASSERT_EQ(own(), static_cast<uint32_t>(library())) << i;
}

}  // namespace
