/*
 * Checks when a Timer posts its event, in which order, and what stops it, mostly on a fake clock
 * that starts at 1000 seconds and is moved in milliseconds. RecordingEvent replaces the wake-up
 * with an entry in a shared Recorder, so posts of several events can be compared as one sequence.
 * Timer flags and the manager's static state are read under the timer list's mutex. The last test
 * uses the system clock and a real Event.
 */
#include "lib/thread/Timer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "lib/thread/Event.h"

namespace {

// Records the order of posts across several events.
struct Recorder {
    std::mutex mtx;
    std::vector<std::string> posts;
};

class RecordingEvent : public SynchronizationEvent {
public:
    RecordingEvent(Recorder &r, const char *name) : rec(r), name(name) {}
    void post_ready() override {
        std::lock_guard<std::mutex> g(rec.mtx);
        rec.posts.push_back(name);
    }
    // A reference, so the Recorder must outlive the event; the fixture declares rec before a, b
    // and c for that reason.
    Recorder &rec;
    std::string name;
};

// A timer's state, read as the manager reads it.
Timer::Status flagOf(Timer &t) {
    StdMutexLock g(TimerMgr::list_mtx);
    return t.flag;
}

class TimerTest : public ::testing::Test {
protected:
    std::vector<std::string> posts() {
        std::lock_guard<std::mutex> g(rec.mtx);
        return rec.posts;
    }
    FakeClock clock{1000};
    Recorder rec;
    RecordingEvent a{rec, "a"}, b{rec, "b"}, c{rec, "c"};
};

TEST_F(TimerTest, ArmingResults) {
    struct Case {
        int ms;
        bool with_event;
        int rc;
    };
    // A positive delay arms and gives 1, zero or a negative delay gives 0, and a missing event
    // gives -1; after the last three the flag stays NOTSET.
    const Case cases[] = {{10, true, 1}, {0, true, 0}, {-5, true, 0}, {10, false, -1}};
    for (const Case &k : cases) {
        Timer t;
        EXPECT_EQ(t.enable(k.ms, k.with_event ? &a : nullptr), k.rc) << k.ms;
        EXPECT_EQ(flagOf(t), k.rc == 1 ? Timer::TIMER_ACTIVE : Timer::NOTSET) << k.ms;
    }
    // The timer armed for 10 ms was destroyed at the end of its loop pass, so nothing posts.
    clock.advance(100);
    EXPECT_TRUE(posts().empty());
}

TEST_F(TimerTest, PostsOnceWhenItsDelayHasRunOut) {
    Timer t;
    ASSERT_EQ(t.enable(1000, &a), 1);
    clock.advance(999);
    EXPECT_TRUE(posts().empty());
    clock.advance(1);
    EXPECT_EQ(posts(), std::vector<std::string>{"a"});
    EXPECT_EQ(flagOf(t), Timer::EXPIRED);
    clock.advance(5000);
    EXPECT_EQ(posts().size(), 1u);
}

TEST_F(TimerTest, PostsInExpiryOrderAndArmingOrderWithinOneTime) {
    Timer t1, t2, t3;
    t1.enable(300, &a);
    t2.enable(100, &b);
    t3.enable(300, &c);
    // One step passes both times: b is due at 100, then a and c share 300 and follow the order in
    // which they were armed.
    clock.advance(1000);
    EXPECT_EQ(posts(), (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(TimerTest, CancelAndRearmingAndDestructionStopThePost) {
    Timer canceled, rearmed;
    canceled.enable(100, &a);
    EXPECT_EQ(canceled.cancel(), 0);
    EXPECT_EQ(flagOf(canceled), Timer::CANCELED);
    rearmed.enable(100, &b);
    // Replaces the arming for b at 100 ms, so b must not post and c is due at 500.
    rearmed.enable(500, &c);
    {
        Timer destroyed;
        destroyed.enable(100, &a);
    }
    // All the 100 ms deadlines have passed here, while c still has 100 ms to go.
    clock.advance(400);
    EXPECT_TRUE(posts().empty());
    clock.advance(100);
    EXPECT_EQ(posts(), std::vector<std::string>{"c"});
}

TEST_F(TimerTest, ArmedTimersAreCounted) {
    Timer t1, t2;
    t1.enable(100, &a);
    t2.enable(200, &b);
    EXPECT_TRUE(clock.waitForArmedTimers(2));
    EXPECT_FALSE(clock.waitForArmedTimers(3, 0));
    // t1 has posted at 100 and no longer counts, which leaves t2 alone.
    clock.advance(150);
    EXPECT_FALSE(clock.waitForArmedTimers(2, 0));
}

TEST_F(TimerTest, ArmedUntilItPostsOrIsCanceledWithTheTimeLeft) {
    Timer t, canceled;
    EXPECT_FALSE(t.isArmed());
    EXPECT_EQ(t.remaining(), 0);
    t.enable(1500, &a);
    canceled.enable(1500, &b);
    canceled.cancel();
    EXPECT_TRUE(t.isArmed());
    EXPECT_EQ(t.remaining(), 1500);
    EXPECT_FALSE(canceled.isArmed());
    EXPECT_EQ(canceled.remaining(), 0);
    clock.advance(1499);
    EXPECT_TRUE(t.isArmed());
    // 1500 armed less 1499 passed leaves 1 ms.
    EXPECT_EQ(t.remaining(), 1);
    clock.advance(1);
    EXPECT_FALSE(t.isArmed());
    EXPECT_EQ(t.remaining(), 0);
}

TEST_F(TimerTest, ManagerDefaults) {
    clock.advance(0);  // orders this thread after the timer list's users
    TimerMgr m;
    StdMutexLock g(TimerMgr::list_mtx);
    // Cleared first, so that the check below can succeed only through ready().
    Timer::select_timer = nullptr;
    m.ready();
    EXPECT_EQ(Timer::select_timer, &Timer::window_time);
    m.refetchTod();
    EXPECT_EQ(Timer::tod.tv_sec, 1000);
}

// By the system clock the timer thread posts; the event is woken with code 0.
TEST(TimerSystemClock, TheTimerThreadPostsAnEventWithCodeZero) {
    // Declared before the timer and so destroyed after it: the timer never outlives the event it
    // points to.
    Event e;
    Timer t;
    ASSERT_EQ(t.enable(1, &e), 1);
    EXPECT_EQ(e.wait(), 0);
}

}  // namespace
