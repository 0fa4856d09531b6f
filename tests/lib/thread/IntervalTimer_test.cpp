/*
 * Checks a timer that runs its action on a thread of its own, driven by a fake clock so that no
 * test depends on real delays. Small subclasses count the runs, hold an action open or set a new
 * interval from inside it. A test starts the timer with update_interval(), moves the clock or
 * calls wakeup(), and waits on a condition variable for the action. Other tests read the log and
 * the lock history to check the traced releases of the timer's synch lock.
 */
#include "lib/thread/IntervalTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "tests/support/LogCapture.h"

namespace {

constexpr auto LIMIT = std::chrono::seconds(10);  // a safety net, not a timing

class CountingTimer : public IntervalTimer {
public:
    explicit CountingTimer(int needs_lock = 0) : needs_lock(needs_lock) {}
    ~CountingTimer() override {
        // The derived class must stop the thread itself: once this destructor has finished, mtx,
        // cv and the override are gone, and a pass still running would use them.
        update_interval(0);
        wait_till_inactive();
    }
    int lock_needed() override { return needs_lock; }
    void IntervalAction() override {
        std::lock_guard<std::mutex> g(mtx);
        ++runs;
        // Recorded from inside the action, the only place where the timer's handling of its lock
        // around the call can be seen.
        lock_held_in_action = lock.lockedExclusive();
        cv.notify_all();
    }
    bool waitRuns(int n) {
        std::unique_lock<std::mutex> g(mtx);
        // Waits in real time, not on the fake clock, and returns false if the runs do not come
        // within LIMIT.
        return cv.wait_for(g, LIMIT, [&] { return runs >= n; });
    }
    int count() {
        std::lock_guard<std::mutex> g(mtx);
        return runs;
    }
    bool lockHeld() {
        std::lock_guard<std::mutex> g(mtx);
        return lock_held_in_action;
    }
    int intervalNow() const { return interval; }

private:
    int needs_lock;
    std::mutex mtx;
    std::condition_variable cv;
    int runs = 0;
    bool lock_held_in_action = false;
};

TEST(IntervalTimer, RunsItsActionOncePerInterval) {
    // Declared before the timer so that it is destroyed after it; the timer's thread may use the
    // clock until the timer has stopped.
    FakeClock clock;
    CountingTimer t;
    t.update_interval(1000);
    ASSERT_TRUE(clock.waitForArmedTimers(1));
    for (int pass = 1; pass <= 3; ++pass) {
        // One millisecond short of the interval must not run the action; the next one completes
        // the 1000.
        clock.advance(999);
        EXPECT_EQ(t.count(), pass - 1);
        clock.advance(1);
        ASSERT_TRUE(t.waitRuns(pass));
        ASSERT_TRUE(clock.waitForArmedTimers(1));  // the pass has ended
        EXPECT_EQ(t.count(), pass);
    }
    EXPECT_EQ(t.intervalNow(), 1000);
}

TEST(IntervalTimer, ANewIntervalCountsFromNow) {
    FakeClock clock;
    CountingTimer t;
    t.update_interval(10000);
    clock.advance(9000);
    // Set at 9000, so the next run is due at 11000. The advance to 10999 passes the old deadline
    // of 10000 without a run.
    t.update_interval(2000);
    clock.advance(1999);
    EXPECT_EQ(t.count(), 0);
    clock.advance(1);
    EXPECT_TRUE(t.waitRuns(1));
}

TEST(IntervalTimer, WakeupRunsTheActionAtOnce) {
    FakeClock clock;
    CountingTimer t;
    t.update_interval(60000);
    // The clock never moves in this test, so the run can come only from the wake-up.
    t.wakeup();
    EXPECT_TRUE(t.waitRuns(1));
}

TEST(IntervalTimer, IntervalZeroStopsTheTimerAndItsThread) {
    FakeClock clock;
    CountingTimer t;
    t.update_interval(1000);
    clock.advance(1000);
    ASSERT_TRUE(t.waitRuns(1));
    t.update_interval(0);
    t.wait_till_inactive();  // the thread has ended
    EXPECT_FALSE(clock.waitForArmedTimers(1, 0));
    clock.advance(5000);
    // With the thread gone, five more intervals of clock time add no run. The later restart goes
    // on counting from here, hence the wait for run 2.
    EXPECT_EQ(t.count(), 1);
    t.update_interval(1000);  // a new thread
    clock.advance(1000);
    EXPECT_TRUE(t.waitRuns(2));
}

TEST(IntervalTimer, TheFirstLockIsHeldAroundTheActionOnlyWhenNeeded) {
    for (int needed : {0, 1}) {
        FakeClock clock;
        CountingTimer t(needed);
        t.update_interval(1000);
        t.wakeup();
        ASSERT_TRUE(t.waitRuns(1));
        EXPECT_EQ(t.lockHeld(), needed == 1);
    }
}

// The synch lock's traced releases, as "LOCK: (function, line) ..." lines.
std::vector<std::string> synchReleases(LogCapture &log) {
    std::vector<std::string> found;
    for (const std::string &l : log->lines())
        if (l.find("Releasing lock on interval timer synch.") != std::string::npos)
            found.push_back(l);
    return found;
}

int historyReleases(const char *name) {
    int n = 0;
    // Compares the text of the name, not the pointer, and counts only releases recorded with mode
    // 18.
    for (const LockRecord &r : lockHistory())
        if (std::string(r.name) == name && r.state == LOCK_RELEASE && r.mode == 18) ++n;
    return n;
}

TEST(IntervalTimer, DestroyingANeverStartedTimerReleasesTheSynchLockOnce) {
    LogCapture log(DBG_LOCKING | DBG_LOCKLOG);
    clearLockHistory();
    { CountingTimer t; }
    std::vector<std::string> lines = synchReleases(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_search(
        lines[0],
        std::regex(R"(LOCK: \(virtual IntervalTimer::~IntervalTimer\(\), \d+\) )"
                   R"(Releasing lock on interval timer synch\.  state = \S.*, 0 shared locks)")))
        << lines[0];
    EXPECT_EQ(historyReleases("interval timer synch"), 1);
}

TEST(IntervalTimer, PostReadyIsATracedReleaseWithModeEighteen) {
    CountingTimer t;
    // Capture starts after the timer is built, and the lines are read before it is destroyed, so
    // only the release by post_ready() is counted.
    LogCapture log(DBG_LOCKING | DBG_LOCKLOG);
    clearLockHistory();
    t.post_ready();
    std::vector<std::string> lines = synchReleases(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("LOCK: (virtual void IntervalTimer::post_ready(), "), std::string::npos)
        << lines[0];
    EXPECT_EQ(historyReleases("interval timer synch"), 1);
}

// An action that waits until the test lets it go.
class BlockingTimer : public IntervalTimer {
public:
    ~BlockingTimer() override {
        // Tells the test that deletion has begun. It is atomic because the test polls it without
        // holding mtx.
        destructor_entered = true;
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override {
        std::unique_lock<std::mutex> g(mtx);
        entered = true;
        cv.notify_all();
        // Waiting gives up mtx, which lets the test take it to look at entered and set released.
        cv.wait(g, [&] { return released; });
        deleted_while_running = deleted.load();
    }
    std::mutex mtx;
    std::condition_variable cv;
    bool entered = false, released = false;
    std::atomic<bool> destructor_entered{false};
    // Static because the test reads the results after the timer is gone. deleted_while_running
    // starts out true, so an action that never reached its end would fail the test.
    static inline std::atomic<bool> deleted{false};
    static inline std::atomic<bool> deleted_while_running{true};
};

TEST(IntervalTimer, DestructionWaitsForARunningAction) {
    BlockingTimer::deleted = false;
    BlockingTimer::deleted_while_running = true;
    FakeClock clock;
    BlockingTimer *t = new BlockingTimer;
    t->update_interval(1000);
    t->wakeup();
    {
        std::unique_lock<std::mutex> g(t->mtx);
        ASSERT_TRUE(t->cv.wait_for(g, LIMIT, [&] { return t->entered; }));
    }
    // Deletion blocks until the action ends, and the action waits for this test, so deleting on
    // the test's own thread would hang.
    std::thread deleter([t] {
        delete t;
        BlockingTimer::deleted = true;
    });
    while (!t->destructor_entered) std::this_thread::yield();
    {
        std::lock_guard<std::mutex> g(t->mtx);
        t->released = true;
        // Notifying under mtx holds back the action, and with it the deletion, so t still exists
        // during the call.
        t->cv.notify_all();
    }
    deleter.join();
    EXPECT_TRUE(BlockingTimer::deleted);
    EXPECT_FALSE(BlockingTimer::deleted_while_running);
}

}  // namespace

namespace {

// An action that waits to be let go and then sets a new interval, as a
// time-delay queue's pass does.
class RearmingTimer : public IntervalTimer {
public:
    ~RearmingTimer() override {
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override {
        std::unique_lock<std::mutex> g(mtx);
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return released; });
        // Called on the timer's own thread in the middle of a pass, so update_interval() must not
        // wait for that pass to end.
        update_interval(500);
    }
    std::mutex mtx;
    std::condition_variable cv;
    bool entered = false, released = false;
};

TEST(IntervalTimer, AStopAskedDuringAPassWinsOverTheIntervalThePassSets) {
    FakeClock clock;
    RearmingTimer t;
    t.update_interval(1000);
    t.wakeup();
    {
        std::unique_lock<std::mutex> g(t.mtx);
        ASSERT_TRUE(t.cv.wait_for(g, LIMIT, [&] { return t.entered; }));
    }
    // Has to return while the action is still blocked, as released is set only afterwards. The
    // action then asks for 500, but the earlier 0 must prevail; otherwise the timer would arm
    // again and the wait below would not end.
    t.update_interval(0);
    {
        std::lock_guard<std::mutex> g(t.mtx);
        t.released = true;
        t.cv.notify_all();
    }
    t.wait_till_inactive();  // the thread has ended
    EXPECT_FALSE(clock.waitForArmedTimers(1, 0));
}

}  // namespace
