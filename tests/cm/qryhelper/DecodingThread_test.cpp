// The decoding thread: every run's work on one thread, never the caller's,
// from whichever thread it is given; run returns once the work is done.
#include "cm/qryhelper/DecodingThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(DecodingThreadTest, EveryRunIsDoneOnOneThreadOfItsOwn) {
    DecodingThread decoder;
    std::set<std::thread::id> callers, ran_on;
    std::vector<int> done;
    // From the test's thread and from new threads, as each fetch's
    // transaction runs on a thread of its own.
    for (int i = 0; i < 6; i++) {
        auto give = [&] {
            callers.insert(std::this_thread::get_id());
            decoder.run([&] {
                ran_on.insert(std::this_thread::get_id());
                done.push_back(i);
            });
            // The work's effects are there when run returns.
            EXPECT_EQ(done.size(), static_cast<size_t>(i + 1));
        };
        if (i % 2 == 0)
            give();
        else
            std::thread(give).join();
    }
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(ran_on.size(), 1u);
    EXPECT_EQ(callers.count(*ran_on.begin()), 0u);
}

// The work holds until a watcher lets it go: once run has returned, or
// after a while when it has not. run must not have returned by then.
TEST(DecodingThreadTest, RunReturnsOnlyOnceItsWorkHas) {
    DecodingThread decoder;
    std::mutex m;
    std::condition_variable changed;
    bool started = false, returned = false, let_go = false, returned_when_let_go = false;
    std::thread watcher([&] {
        std::unique_lock<std::mutex> hold(m);
        changed.wait(hold, [&] { return started; });
        changed.wait_for(hold, std::chrono::milliseconds(200), [&] { return returned; });
        returned_when_let_go = returned;
        let_go = true;
        changed.notify_all();
    });
    decoder.run([&] {
        std::unique_lock<std::mutex> hold(m);
        started = true;
        changed.notify_all();
        changed.wait(hold, [&] { return let_go; });
    });
    {
        std::lock_guard<std::mutex> hold(m);
        returned = true;
        changed.notify_all();
    }
    watcher.join();
    EXPECT_FALSE(returned_when_let_go);
}

TEST(DecodingThreadTest, EndsWhetherOrNotItRan) {
    for (bool ran : {false, true}) {
        SCOPED_TRACE(ran);
        int runs = 0;
        {
            DecodingThread decoder;
            if (ran) decoder.run([&] { runs++; });
        }
        EXPECT_EQ(runs, ran ? 1 : 0);
    }
}

}  // namespace
