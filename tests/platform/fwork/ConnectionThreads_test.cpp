#include "lib/fwork/ConnectionThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

// Work that stays until the test opens the gate.
struct Gate {
    std::mutex mtx;
    std::condition_variable cv;
    bool open = false;
    int inside = 0;
    void pass() {
        std::unique_lock<std::mutex> hold(mtx);
        ++inside;
        cv.notify_all();
        cv.wait(hold, [this] { return open; });
    }
    bool waitInside(int n) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::seconds(10), [&] { return inside >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(mtx);
        open = true;
        cv.notify_all();
    }
};

// Polls the log until the line shows; false after ten seconds.
bool waitForLine(LogCapture &log, const std::string &text) {
    return waitFor([&] { return log->contains(text); });
}

class ConnectionThreadsTest : public ::testing::Test {
protected:
    void SetUp() override { Thread::setup(); }
};

TEST_F(ConnectionThreadsTest, AtTheBoundReservingWaitsAndResumesWhenOneEnds) {
    LogCapture log(DBG_ALWAYS);
    ConnectionThreads pool("negotiator", 2);
    Gate gate;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pool.reserve());
        ASSERT_TRUE(pool.run([&] { gate.pass(); }));
    }
    ASSERT_TRUE(gate.waitInside(2));
    EXPECT_EQ(pool.threads(), 2);
    std::atomic<bool> third{false};
    std::thread listener([&] { third = pool.reserve(); });
    ASSERT_TRUE(waitForLine(log, "The negotiator listener serves 2 connections, its limit"));
    EXPECT_FALSE(third.load());
    gate.release();
    listener.join();
    EXPECT_TRUE(third.load());
    EXPECT_EQ(log->count("The negotiator listener accepts connections again.\n"), 1u);
    pool.unreserve();
}

TEST_F(ConnectionThreadsTest, ThreadsAreReusedAndNeverExceedTheBound) {
    ConnectionThreads pool("collector", 4);
    std::atomic<int> done{0};
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(pool.reserve());
        ASSERT_TRUE(pool.run([&] { ++done; }));
        EXPECT_LE(pool.threads(), 4);
    }
    // Every place comes back once its work is done.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.reserve());
    EXPECT_EQ(done.load(), 200);
    EXPECT_EQ(pool.busy(), 4);
    EXPECT_LE(pool.threads(), 4);
    for (int i = 0; i < 4; ++i) pool.unreserve();
}

TEST_F(ConnectionThreadsTest, StopWakesAWaitingListenerAndJoinWaitsForBusyThreads) {
    ConnectionThreads pool("Unix", 1);
    Gate gate;
    ASSERT_TRUE(pool.reserve());
    std::atomic<bool> finished{false};
    ASSERT_TRUE(pool.run([&] {
        gate.pass();
        finished = true;
    }));
    ASSERT_TRUE(gate.waitInside(1));
    std::atomic<int> reserved{-1};
    std::thread listener([&] { reserved = pool.reserve() ? 1 : 0; });
    pool.stop();
    listener.join();
    EXPECT_EQ(reserved.load(), 0);
    gate.release();
    pool.join();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(pool.threads(), 0);
}

}  // namespace
