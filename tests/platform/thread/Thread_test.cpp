// The stand-in thread factory: numbers, names, the three start forms, joins,
// the configured maximum (-99: queued, runs later), thread objects for
// foreign threads, the remote machine, and the process-wide thread control.
#include "lib/thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/thread/Event.h"
#include "tests/lib/thread/TraceLines.h"
#include "tests/support/LogCapture.h"

namespace {

// Set up during static initialization, so the thread that runs the tests is the origin, number 0.
Thread *const origin = Thread::setup();

// What a started thread saw of itself. body1 and body2 store number last, so a test that sees it
// leave -1 finds the other members written. body0 stores it first, so its results may be read only
// after waitForThread().
struct Seen {
    std::atomic<int> number{-1};
    std::string name;  // written by the thread before it ends
    std::atomic<void *> a{nullptr}, b{nullptr};
    std::atomic<Machine *> machine{nullptr};
};

// body0 takes no argument, so it has to leave its results in a global.
Seen seen0;
void body0() {
    seen0.number = Thread::getThread()->number();
    seen0.name = Thread::getThread()->name();
}
void body1(void *p) {
    Seen *s = static_cast<Seen *>(p);
    Thread *me = Thread::getThread();
    s->name = me->name();
    s->machine = me->getRemoteMachine();
    s->a = p;
    s->number = me->number();
}
void body2(void *p, void *q) {
    Seen *s = static_cast<Seen *>(p);
    s->name = Thread::getThread()->name();
    s->a = p;
    s->b = q;
    s->number = Thread::getThread()->number();
}

}  // namespace

TEST(ThreadFactory, OriginIsTheSettingUpThread) {
    EXPECT_NE(origin, nullptr);
    EXPECT_EQ(Thread::setup(), origin);  // idempotent
    EXPECT_EQ(Thread::getThread(), origin);
    EXPECT_EQ(origin->number(), 0);
    EXPECT_TRUE(pthread_equal(origin->handle(), pthread_self()));
}

TEST(ThreadFactory, TheThreeFormsRunTheirEntries) {
    int n0 = Thread::start(Thread::default_attrs, body0, 0, "zero");
    // Number 0 is the origin's, so a started thread has 1 or more; the negative -99 means queued.
    ASSERT_GE(n0, 1);
    ASSERT_EQ(Thread::waitForThread(n0, 10000), 0);
    EXPECT_EQ(seen0.number, n0);
    EXPECT_EQ(seen0.name, "zero");

    Seen s1;
    int n1 = Thread::start(Thread::default_attrs, body1, &s1, 2, "one");
    ASSERT_GE(n1, 1);
    ASSERT_EQ(Thread::waitForThread(n1, 10000), 0);
    EXPECT_EQ(s1.number, n1);
    EXPECT_EQ(s1.name, "one");
    EXPECT_EQ(s1.a, &s1);
    EXPECT_EQ(s1.machine, nullptr);  // a new thread runs no transaction yet

    Seen s2;
    int other = 0;
    int n2 = Thread::start(Thread::default_attrs, body2, &s2, &other, 0, "two");
    ASSERT_GE(n2, 1);
    ASSERT_EQ(Thread::waitForThread(n2, 10000), 0);
    EXPECT_EQ(s2.number, n2);
    EXPECT_EQ(s2.b, &other);
    // A set drops duplicates, so a size of 3 shows that an ended thread's number was not given to
    // the next one.
    std::set<int> numbers{n0, n1, n2};
    EXPECT_EQ(numbers.size(), 3u);
}

TEST(ThreadFactory, StackSizeAttribute) {
    ThreadAttrs attrs;
    // Marks the stack size below as given; 1 << 20 is 1048576 bytes.
    attrs.flags = ThreadAttrs::ZV_THREAD_STACKSIZE;
    attrs.u.stacksize = 1 << 20;
    Seen s;
    int n = Thread::start(attrs, body1, &s, 0, "small stack");
    ASSERT_GE(n, 1);
    ASSERT_EQ(Thread::waitForThread(n, 10000), 0);
    EXPECT_EQ(s.number, n);
}

TEST(ThreadFactory, RunningCountAndAllocationLine) {
    LogCapture log(0x10);
    // Keeps both threads running while the count is checked; in tells how many have entered their
    // body.
    Event release;
    std::atomic<int> in{0};
    int before = Thread::active_thread_list.count();
    auto body = [](void *p, void *q) {
        ++*static_cast<std::atomic<int> *>(q);
        static_cast<Event *>(p)->wait();
    };
    int a = Thread::start(Thread::default_attrs, body, &release, &in, 0, "held");
    int b = Thread::start(Thread::default_attrs, body, &release, &in, 0, "held");
    ASSERT_GE(a, 1);
    ASSERT_GE(b, 1);
    // Read without waiting for the bodies to begin: a thread counts as running as soon as start()
    // has returned.
    EXPECT_EQ(Thread::active_thread_list.count(), before + 2);
    auto lines = bodies(log.printer());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "static int Thread::start(ThreadAttrs&, void (*)(void*, void*), void*, "
              "void*, int, const char*): Allocated new thread, running thread count = " +
                  std::to_string(before + 2) + "\n");
    ASSERT_TRUE(eventually([&] { return in == 2; }));
    // One post lets both threads go, even one that has raised in but not yet reached wait().
    release.post(0);
    // Both threads use release and in by address, so they must end before these go out of scope.
    EXPECT_EQ(Thread::waitForThread(a, 10000), 0);
    EXPECT_EQ(Thread::waitForThread(b, 10000), 0);
    // Polled, because the count may drop a moment after waitForThread() returns.
    EXPECT_TRUE(eventually([&] { return Thread::active_thread_list.count() == before; }));
}

// -99: the configured maximum is reached; the start is queued, logs nothing,
// and runs once a running thread ends.
TEST(ThreadFactory, MaximumReachedQueuesTheStart) {
    LogCapture log(~0ULL);
    // The maximum counts every running thread, so those of earlier tests must be gone, or even the
    // first start would be queued.
    ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
    Thread::setMaxThreads(1);
    Event release;
    std::atomic<int> ran{0};
    int first = Thread::start(
        Thread::default_attrs,
        [](void *p, void *q) {
            static_cast<Event *>(p)->wait();
            ++*static_cast<std::atomic<int> *>(q);
        },
        &release, &ran, 0, "first");
    ASSERT_GE(first, 1);
    Seen queued;
    // Drops what the first start logged, so a line found below could come only from the queued
    // one.
    log->clear();
    EXPECT_EQ(Thread::start(Thread::default_attrs, body1, &queued, 0, "queued"), -99);
    EXPECT_TRUE(log->lines().empty());
    settle();
    EXPECT_EQ(queued.number, -1);  // not yet
    EXPECT_EQ(Thread::active_thread_list.count(), 1);
    release.post(0);
    // Covers the queued thread too, which starts when the first one ends; its results are read
    // right after this.
    ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
    EXPECT_EQ(ran, 1);
    EXPECT_GT(queued.number, first);
    EXPECT_EQ(queued.name, "queued");
    EXPECT_EQ(Thread::active_thread_list.count(), 0);

    // Raising the maximum starts what waits.
    Event hold;
    Thread::start(
        Thread::default_attrs, [](void *p) { static_cast<Event *>(p)->wait(); }, &hold, 0,
        "holder");
    Seen later;
    EXPECT_EQ(Thread::start(Thread::default_attrs, body1, &later, 0, "later"), -99);
    // 0 means no maximum. The waiting start then runs beside the holder, which is still blocked,
    // and the tests that follow are not limited either.
    Thread::setMaxThreads(0);
    ASSERT_TRUE(eventually([&] { return later.number >= 0; }));
    hold.post(0);
    ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
}

TEST(ThreadFactory, ForeignThreadsGetObjectsOfTheirOwn) {
    Thread *a = nullptr, *b = nullptr;
    int na = -1;
    std::thread ta([&] {
        a = Thread::getThread();
        // The number is taken inside the thread. After join() the pointers are only compared,
        // never followed, so the test does not need the objects to outlive their threads.
        na = a->number();
        EXPECT_EQ(Thread::getThread(), a);  // the same object each time
        EXPECT_TRUE(pthread_equal(a->handle(), pthread_self()));
    });
    ta.join();
    std::thread tb([&] { b = Thread::getThread(); });
    tb.join();
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(a, origin);
    EXPECT_GE(na, 1);
}

TEST(ThreadFactory, RemoteMachineBelongsToOneThread) {
    // An address that is only stored and compared, never followed.
    Machine *m = reinterpret_cast<Machine *>(0x1234);
    Thread::getThread()->setRemoteMachine(m);
    Seen s;
    int n = Thread::start(Thread::default_attrs, body1, &s, 0, "peerless");
    ASSERT_EQ(Thread::waitForThread(n, 10000), 0);
    EXPECT_EQ(s.machine, nullptr);
    EXPECT_EQ(Thread::getThread()->getRemoteMachine(), m);
    // The origin goes on to run the other tests, so its machine is put back to null.
    Thread::getThread()->setRemoteMachine(nullptr);
}

TEST(ThreadControl, IsExclusive) {
    std::atomic<int> inside{0};
    std::atomic<bool> broken{false};
    long counter = 0;  // guarded by the thread control
    std::vector<std::thread> ts;
    for (int i = 0; i < 6; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 300; ++k) {
                EXPECT_FALSE(Thread::holdsControl());
                Thread::gainControl();
                Thread::gainControl();  // already held: nothing
                EXPECT_TRUE(Thread::holdsControl());
                // Two threads inside at once would bring the count to 2. It is atomic so that it
                // stays reliable even when the control fails to keep them apart.
                if (++inside != 1) broken = true;
                ++counter;
                --inside;
                // Holding is not counted: this one call undoes both gains above.
                Thread::loseControl();
                Thread::loseControl();  // not held: nothing
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_FALSE(broken);
    // The counter is a plain long, so increments that overlapped could be lost and leave it below
    // 1800.
    EXPECT_EQ(counter, 6 * 300);
}

TEST(ThreadControl, AnotherThreadWaitsWhileItIsHeld) {
    Thread::gainControl();
    std::atomic<bool> got{false};
    std::thread t([&] {
        Thread::gainControl();
        got = true;
        Thread::loseControl();
    });
    settle();
    EXPECT_FALSE(got);
    // Must come before join(): the other thread cannot end until it has had the control.
    Thread::loseControl();
    t.join();
    EXPECT_TRUE(got);
}

TEST(ThreadControl, AThreadThatEndsHoldingItGivesItUp) {
    int n = Thread::start(
        Thread::default_attrs, [] { Thread::gainControl(); }, 0, "holder");
    ASSERT_EQ(Thread::waitForThread(n, 10000), 0);
    std::thread foreign([] { Thread::gainControl(); });  // a foreign thread, too
    foreign.join();
    // Tried on a thread of its own, so that a control never given up shows as a timeout at
    // wait_for() and does not block the test here.
    auto f = std::async(std::launch::async, [] {
        Thread::gainControl();
        Thread::loseControl();
    });
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ThreadFactory, WaitForAnUnknownOrEndedThreadReturnsAtOnce) {
    // A number that names no running thread counts as ended, so the answer is 0 even with no time
    // to wait.
    EXPECT_EQ(Thread::waitForThread(1000000, 0), 0);
    Event hold;
    int n = Thread::start(
        Thread::default_attrs, [](void *p) { static_cast<Event *>(p)->wait(); }, &hold, 0, "held");
    // The thread cannot end before hold is posted, so the wait runs out and answers -1; the same
    // call succeeds once it is posted.
    EXPECT_EQ(Thread::waitForThread(n, 20), -1);  // still running
    hold.post(0);
    EXPECT_EQ(Thread::waitForThread(n, 10000), 0);
}
