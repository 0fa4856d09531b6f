// The hand-over of a fetch's jobs from the decoding thread to the refresh
// thread: every job added comes out once, in the order added, whether or
// not it filled a batch, and take says no more only after the end.
#include "cm/qryhelper/FetchedJobs.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(FetchedJobs, EveryJobComesOutOnceInOrderAndTheEndLast) {
    // Around the batch of 64: none, a part, one whole, one and a part.
    for (int count : {0, 1, 63, 64, 65, 200}) {
        SCOPED_TRACE(count);
        // Never read through: the hand-over only passes them on.
        std::vector<char> storage(static_cast<size_t>(count) + 1);
        std::vector<Job *> added;
        for (int i = 0; i < count; i++) added.push_back(reinterpret_cast<Job *>(&storage[i]));
        FetchedJobs jobs;
        std::thread decoder([&] {
            for (Job *job : added) jobs.add(job);
            jobs.end();
        });
        std::vector<Job *> taken;
        int takes = 0;
        while (jobs.take(taken)) takes++;
        decoder.join();
        EXPECT_EQ(taken, added);
        EXPECT_LE(takes, count);
        // Ended: no wait, nothing more.
        std::vector<Job *> after;
        EXPECT_FALSE(jobs.take(after));
        EXPECT_TRUE(after.empty());
    }
}

}  // namespace
