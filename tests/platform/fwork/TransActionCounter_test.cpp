/*
 * Checks that TransActionCounter keeps its kinds of count apart: under increments from several
 * threads, for a kind that does not exist, and when whole counters are added into a sum.
 */
#include "lib/fwork/TransActionCounter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Many connection threads count on one machine's counter at once: no count
// is lost and no count touches another.
TEST(TransActionCounter, CountsFromManyThreadsAtOnceAreExact) {
    TransActionCounter c;
    const int threads = 8, each = 5000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&c, t] {
            // Only the even threads add a failure, 4 of 8, so 20000 failures are expected beside
            // 40000 connections.
            for (int i = 0; i < each; ++i) {
                c.incrData(TransActionCounter::TOTAL_CONNECTIONS);
                if (t % 2 == 0) c.incrData(TransActionCounter::FAILED_IN_TRANSACTIONS);
            }
        });
    // The totals are exact only once all the threads have ended.
    for (std::thread &t : pool) t.join();
    EXPECT_EQ(c.getData(TransActionCounter::TOTAL_CONNECTIONS), threads * each);
    EXPECT_EQ(c.getData(TransActionCounter::FAILED_IN_TRANSACTIONS), threads / 2 * each);
    for (auto other :
         {TransActionCounter::FAILED_CONNECTIONS, TransActionCounter::TOTAL_IN_TRANSACTIONS,
          TransActionCounter::TOTAL_OUT_TRANSACTIONS, TransActionCounter::FAILED_OUT_TRANSACTIONS})
        EXPECT_EQ(c.getData(other), 0) << other;
}

TEST(TransActionCounter, AnUnknownTypeCountsNothing) {
    TransActionCounter c;
    // The kinds run from 0 to 5. For 6 the increment is dropped, and reading gives -1, which no
    // real count can be mistaken for.
    c.incrData(static_cast<TransActionCounter::countType>(6));
    EXPECT_EQ(c.getData(static_cast<TransActionCounter::countType>(6)), -1);
    for (int k = 0; k <= TransActionCounter::FAILED_OUT_TRANSACTIONS; ++k)
        EXPECT_EQ(c.getData(static_cast<TransActionCounter::countType>(k)), 0);
}

// Each kind adds into its own kind only, and the source is left as it was.
TEST(TransActionCounter, AccumDataAddsEachKindIntoTheSameKind) {
    TransActionCounter sum, a, b;
    for (int k = 0; k <= TransActionCounter::FAILED_OUT_TRANSACTIONS; ++k) {
        auto type = static_cast<TransActionCounter::countType>(k);
        // Each kind gets its own sum, so a mix-up of two would show: kind 2 has 3 in a and 20 in
        // b, together 11 * 2 + 1 = 23.
        for (int i = 0; i < k + 1; ++i) a.incrData(type);
        for (int i = 0; i < 10 * k; ++i) b.incrData(type);
    }
    sum.accumData(&a);
    sum.accumData(&b);
    for (int k = 0; k <= TransActionCounter::FAILED_OUT_TRANSACTIONS; ++k) {
        auto type = static_cast<TransActionCounter::countType>(k);
        EXPECT_EQ(sum.getData(type), 11 * k + 1) << k;
        // The source must keep its k + 1 after being added.
        EXPECT_EQ(a.getData(type), k + 1) << k;
    }
}

}  // namespace
