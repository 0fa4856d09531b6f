// The inline layer of Thread: start hands its arguments to the
// factory unchanged and reports the result; getThread asks the factory. A
// fake factory stands in for origin_thread.
#include "lib/thread/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/thread/Event.h"
#include "tests/lib/thread/TraceLines.h"
#include "tests/support/LogCapture.h"

namespace {

// Answers every start with a chosen result and remembers what it was given.
class FakeFactory : public Thread {
public:
    FakeFactory() : Thread(0, "fake") {}
    // The three overloads differ just in the entry's signature. Casting the entry to void * lets
    // one remember() serve them all, with null for arguments the form lacks.
    int start_thread(ThreadAttrs &attrs, void (*fn)(), int option, const char *name) override {
        return remember(attrs, reinterpret_cast<void *>(fn), nullptr, nullptr, option, name);
    }
    int start_thread(ThreadAttrs &attrs, void (*fn)(void *), void *arg, int option,
                     const char *name) override {
        return remember(attrs, reinterpret_cast<void *>(fn), arg, nullptr, option, name);
    }
    int start_thread(ThreadAttrs &attrs, void (*fn)(void *, void *), void *arg1, void *arg2,
                     int option, const char *name) override {
        return remember(attrs, reinterpret_cast<void *>(fn), arg1, arg2, option, name);
    }
    Thread *current_thread() override { return this; }

    // What every start answers; a test sets it before calling Thread::start.
    int result = 0;
    // The recorded values are the pointers themselves, so a test can tell by address that nothing
    // was copied on the way. Option starts at -1, a value no test passes.
    ThreadAttrs *attrs = nullptr;
    void *fn = nullptr, *arg1 = nullptr, *arg2 = nullptr;
    int option = -1;
    const char *name = nullptr;

private:
    int remember(ThreadAttrs &a, void *f, void *x, void *y, int o, const char *n) {
        attrs = &a;
        fn = f;
        arg1 = x;
        arg2 = y;
        option = o;
        name = n;
        return result;
    }
};

void entry0() {}
void entry1(void *) {}
void entry2(void *, void *) {}

// Puts the fake in place of the process-wide origin_thread for one test. TearDown must restore the
// saved pointer: the fake dies with the fixture, and later tests need the real origin again.
class ThreadStart : public ::testing::Test {
protected:
    void SetUp() override {
        saved = Thread::origin_thread;
        Thread::origin_thread = &fake;
    }
    void TearDown() override { Thread::origin_thread = saved; }
    FakeFactory fake;
    Thread *saved = nullptr;
};

// A log line begins with the full signature of the start form that wrote it. These texts must
// match it to the letter, spaces included, so a change to a parameter list of Thread::start has to
// be repeated here.
const char *const START0 = "static int Thread::start(ThreadAttrs&, void (*)(), int, const char*)";
const char *const START1 =
    "static int Thread::start(ThreadAttrs&, void (*)(void*), void*, int, const char*)";
const char *const START2 =
    "static int Thread::start(ThreadAttrs&, void (*)(void*, void*), void*, void*, int, const "
    "char*)";

}  // namespace

TEST_F(ThreadStart, EachFormHandsItsArgumentsUnchanged) {
    // Two locals give two different addresses, so swapped arguments would show.
    int a = 0, b = 0;
    fake.result = 4;
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry0, 0, "cm::negotiateThread"), 4);
    EXPECT_EQ(fake.attrs, &Thread::default_attrs);
    EXPECT_EQ(fake.fn, reinterpret_cast<void *>(entry0));
    EXPECT_STREQ(fake.name, "cm::negotiateThread");
    EXPECT_EQ(fake.option, 0);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry1, &a, 2,
                            "cmReservation::reservationNotifyThread"),
              4);
    EXPECT_EQ(fake.fn, reinterpret_cast<void *>(entry1));
    EXPECT_EQ(fake.arg1, &a);
    EXPECT_EQ(fake.option, 2);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry2, &a, &b, 0, "two"), 4);
    EXPECT_EQ(fake.fn, reinterpret_cast<void *>(entry2));
    EXPECT_EQ(fake.arg1, &a);
    EXPECT_EQ(fake.arg2, &b);
    EXPECT_STREQ(fake.name, "two");
}

TEST_F(ThreadStart, MinusNinetyNineIsReturnedSilently) {
    // With every debug bit on, an empty log means that start wrote nothing, not that a line was
    // filtered out.
    LogCapture log(~0ULL);
    fake.result = -99;
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry0, 0, "a"), -99);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry1, nullptr, 0, "b"), -99);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry2, nullptr, nullptr, 0, "c"), -99);
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(ThreadStart, OtherNegativeResultsAreLoggedWithTheErrorText) {
    // No debug bit is set, yet the three failure lines are expected: they do not depend on the
    // printer's mask.
    LogCapture log(0);
    fake.result = -EAGAIN;
    // Read once for all three lines, since the fake starts no thread and the count stays as it is.
    int count = Thread::active_thread_list.count();
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry0, 0, "a"), -EAGAIN);
    fake.result = -ENOMEM;
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry1, nullptr, 0, "b"), -ENOMEM);
    fake.result = -EPERM;
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry2, nullptr, nullptr, 0, "c"), -EPERM);
    auto lines = bodies(log.printer());
    ASSERT_EQ(lines.size(), 3u);
    // Builds the expected line: signature, running count, then the system's text for the errno
    // value whose negative was returned. So -EAGAIN ends in "Resource temporarily unavailable".
    auto want = [&](const char *f, const char *reason) {
        return std::string(f) +
               ": Unable to allocate thread, running thread count = " + std::to_string(count) +
               ".  Reason is " + reason + "\n";
    };
    EXPECT_EQ(lines[0], want(START0, "Resource temporarily unavailable"));
    EXPECT_EQ(lines[1], want(START1, "Cannot allocate memory"));
    EXPECT_EQ(lines[2], want(START2, "Operation not permitted"));
}

TEST_F(ThreadStart, SuccessIsLoggedOnlyWithBitFourOfTheDefaultPrinter) {
    // Other debug bits are on, but not 0x10 (bit four, 1 << 4 = 16), so the first successful start
    // must stay silent.
    LogCapture log(DBG_LOCKING | DBG_STREAM);
    fake.result = 7;
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry1, nullptr, 0, "a"), 7);
    EXPECT_TRUE(log->lines().empty());
    // From here the same call does log. One line is expected for each of the two starts that
    // follow, in call order.
    log->setEnabled(0x10);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry1, nullptr, 0, "a"), 7);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry0, 0, "a"), 7);
    auto lines = bodies(log.printer());
    ASSERT_EQ(lines.size(), 2u);
    std::string count = std::to_string(Thread::active_thread_list.count());
    EXPECT_EQ(lines[0], std::string(START1) +
                            ": Allocated new thread, running thread count = " + count + "\n");
    EXPECT_EQ(lines[1], std::string(START0) +
                            ": Allocated new thread, running thread count = " + count + "\n");
}

TEST_F(ThreadStart, SuccessIsNotLoggedWithoutADefaultPrinter) {
    // The previous printer is kept and put back before the last check, because the default printer
    // is shared by the whole process.
    Printer *previous = Printer::setDefPrinter(nullptr);
    fake.result = 1;
    // No printer is left to look at, so stderr is watched in case the line falls through to it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry0, 0, "a"), 1);
    std::string err = testing::internal::GetCapturedStderr();
    Printer::setDefPrinter(previous);
    EXPECT_EQ(err, "");
}

// Covers the time before any setup: without an origin, getThread answers null and start reports
// -ENOSYS instead of calling through a null pointer. The saved origin must go back at the end, as
// the local fake is about to be destroyed.
TEST(ThreadGetThread, NullWithoutOriginAndAskedOfItOtherwise) {
    Thread *saved = Thread::origin_thread;
    Thread::origin_thread = nullptr;
    EXPECT_EQ(Thread::getThread(), nullptr);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry0, 0, "x"), -ENOSYS);
    FakeFactory fake;
    Thread::origin_thread = &fake;
    EXPECT_EQ(Thread::getThread(), &fake);
    Thread::origin_thread = saved;
}

TEST(ThreadObject, CarriesItsRemoteMachine) {
    Thread t(12, "worker", 2);
    EXPECT_EQ(t.number(), 12);
    EXPECT_STREQ(t.name(), "worker");
    EXPECT_EQ(t.option(), 2);
    EXPECT_EQ(t.getRemoteMachine(), nullptr);
    Machine *m = reinterpret_cast<Machine *>(&t);  // any address will do
    t.setRemoteMachine(m);
    EXPECT_EQ(t.getRemoteMachine(), m);
    ThreadAttrs a;
    EXPECT_EQ(t.start_thread(a, entry0, 0, "x"), -ENOSYS);  // a plain thread is no factory
}

namespace part2 {

namespace {

// Runs during static initialization, before main and therefore before any test, on the thread that
// will run the tests. That makes the test thread the origin, and it is the pointer ThreadStart
// saves and restores.
Thread *const origin = Thread::setup();

// What a started thread reports about itself. The body gets a pointer to it, so the object has to
// outlive the thread; -1 in number means that the body has not reported yet.
struct Seen {
    std::atomic<int> number{-1};
    std::string name;  // written by the thread before it ends
    std::atomic<void *> a{nullptr}, b{nullptr};
    std::atomic<Machine *> machine{nullptr};
};

// Global because body0 takes no argument through which it could be given one.
Seen seen0;
void body0() {
    seen0.number = Thread::getThread()->number();
    seen0.name = Thread::getThread()->name();
}
// Stores number last. The name is a plain string, and a reader that sees number set through the
// atomic also sees the name complete, even while the thread is still running.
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
    // Checks that the origin's handle is the running thread, not merely that some object exists.
    EXPECT_TRUE(pthread_equal(origin->handle(), pthread_self()));
}

TEST(ThreadFactory, TheThreeFormsRunTheirEntries) {
    int n0 = Thread::start(Thread::default_attrs, body0, 0, "zero");
    // A start that ran returns the new thread's number, which is at least 1 because 0 is the
    // origin's.
    ASSERT_GE(n0, 1);
    // A return of 0 means the thread has ended, so the plain string in seen0 can be read without a
    // race.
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
    // A set drops duplicates, so a size of 3 proves that the three numbers differ.
    std::set<int> numbers{n0, n1, n2};
    EXPECT_EQ(numbers.size(), 3u);
}

TEST(ThreadFactory, StackSizeAttribute) {
    ThreadAttrs attrs;
    // The flag goes together with u.stacksize; here 1 << 20 is 1048576 bytes, or 1 MiB. The test
    // checks that a thread started this way runs, not how large its stack is.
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
    Event release;
    std::atomic<int> in{0};
    int before = Thread::active_thread_list.count();
    // Counts itself in through q, then blocks on the event in p, which keeps both threads running
    // while the test reads the running count.
    auto body = [](void *p, void *q) {
        ++*static_cast<std::atomic<int> *>(q);
        static_cast<Event *>(p)->wait();
    };
    int a = Thread::start(Thread::default_attrs, body, &release, &in, 0, "held");
    int b = Thread::start(Thread::default_attrs, body, &release, &in, 0, "held");
    ASSERT_GE(a, 1);
    ASSERT_GE(b, 1);
    // Checked right after the starts, without waiting: a thread is counted by the time start
    // returns.
    EXPECT_EQ(Thread::active_thread_list.count(), before + 2);
    auto lines = bodies(log.printer());
    ASSERT_EQ(lines.size(), 2u);
    // The second start reports the count with both threads in it; with none running before, its
    // line ends in 2.
    EXPECT_EQ(lines[1],
              "static int Thread::start(ThreadAttrs&, void (*)(void*, void*), void*, "
              "void*, int, const char*): Allocated new thread, running thread count = " +
                  std::to_string(before + 2) + "\n");
    ASSERT_TRUE(eventually([&] { return in == 2; }));
    // One post has to let both threads go. Each raised the counter before calling wait, so the
    // post may also come before a wait and must not be lost.
    release.post(0);
    EXPECT_EQ(Thread::waitForThread(a, 10000), 0);
    EXPECT_EQ(Thread::waitForThread(b, 10000), 0);
    // Polled rather than read once, so the count may drop slightly after waitForThread has
    // returned.
    EXPECT_TRUE(eventually([&] { return Thread::active_thread_list.count() == before; }));
}

// -99: the configured maximum is reached; the start is queued, logs nothing,
// and runs once a running thread ends.
TEST(ThreadFactory, MaximumReachedQueuesTheStart) {
    LogCapture log(~0ULL);
    // Threads left from earlier tests would use up the maximum of 1, and then even the first start
    // would be queued.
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
    // Drops the line that the first start wrote, so the log speaks for the queued start alone.
    log->clear();
    EXPECT_EQ(Thread::start(Thread::default_attrs, body1, &queued, 0, "queued"), -99);
    EXPECT_TRUE(log->lines().empty());
    // A start that ran would have been counted before start returned.
    EXPECT_EQ(Thread::active_thread_list.count(), 1);
    EXPECT_EQ(queued.number, -1);  // not yet
    release.post(0);
    // Covers the queued start as well: it runs once first has ended, and both are gone when this
    // returns.
    ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
    EXPECT_EQ(ran, 1);
    // The queued thread got its number after first did, so it is the higher one.
    EXPECT_GT(queued.number, first);
    EXPECT_EQ(queued.name, "queued");
    EXPECT_EQ(Thread::active_thread_list.count(), 0);

    // Raising the maximum starts what waits.
    Event hold;
    // Takes the single place and keeps it until hold is posted, so the next start has to queue.
    Thread::start(
        Thread::default_attrs, [](void *p) { static_cast<Event *>(p)->wait(); }, &hold, 0,
        "holder");
    Seen later;
    EXPECT_EQ(Thread::start(Thread::default_attrs, body1, &later, 0, "later"), -99);
    // 0 lifts the limit. The holder is still blocked at this point, so the queued start can run
    // just because the maximum changed, not because a place became free.
    Thread::setMaxThreads(0);
    ASSERT_TRUE(eventually([&] { return later.number >= 0; }));
    hold.post(0);
    ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
}

// synchronize waits for the threads started before it, not for a start
// the maximum holds back (it might wait for ever), nor for the thread that
// calls it.
TEST(ThreadFactory, SynchronizeWaitsForNeitherAQueuedStartNorItsCaller) {
    ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
    Thread::setMaxThreads(1);
    Event release;
    int first = Thread::start(
        Thread::default_attrs, [](void *p) { static_cast<Event *>(p)->wait(); }, &release, 0,
        "first");
    ASSERT_GE(first, 1);
    Seen queued;
    ASSERT_EQ(Thread::start(Thread::default_attrs, body1, &queued, 0, "queued"), -99);
    // Runs on a thread of its own so that a synchronize that hangs shows up as a timeout instead
    // of stopping the test. Thread first stays blocked on release throughout, so synchronize must
    // not wait for running threads to end either.
    auto synchronized = std::async(std::launch::async, [] { Thread::synchronize(); });
    const bool returned =
        synchronized.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.post(0);  // also ends a wait that should not have been
    ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
    // The limit is lifted before the results are checked, so a failed check cannot leave it set
    // for later tests.
    Thread::setMaxThreads(0);
    EXPECT_TRUE(returned);
    EXPECT_GT(queued.number, first);

    std::atomic<bool> done{false};
    // Here the caller is itself a started thread; if synchronize waited for it, done would stay
    // false and waitForThread would time out.
    int caller = Thread::start(
        Thread::default_attrs,
        [](void *p) {
            Thread::synchronize();
            *static_cast<std::atomic<bool> *>(p) = true;
        },
        &done, 0, "caller");
    ASSERT_GE(caller, 1);
    EXPECT_EQ(Thread::waitForThread(caller, 10000), 0);
    EXPECT_TRUE(done);
}

// A thread not made by Thread::start gets its Thread object when it first calls getThread. The
// number is read inside the thread, while the object is in use; after the join the test compares
// just the pointers and does not follow them.
TEST(ThreadFactory, ForeignThreadsGetObjectsOfTheirOwn) {
    Thread *a = nullptr, *b = nullptr;
    int na = -1;
    std::thread ta([&] {
        a = Thread::getThread();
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
    // An arbitrary address that the test compares but does not dereference.
    Machine *m = reinterpret_cast<Machine *>(0x1234);
    Thread::getThread()->setRemoteMachine(m);
    Seen s;
    int n = Thread::start(Thread::default_attrs, body1, &s, 0, "peerless");
    ASSERT_EQ(Thread::waitForThread(n, 10000), 0);
    EXPECT_EQ(s.machine, nullptr);
    EXPECT_EQ(Thread::getThread()->getRemoteMachine(), m);
    // The origin's Thread object lives on through the other tests, so the made-up pointer must not
    // stay in it.
    Thread::getThread()->setRemoteMachine(nullptr);
}

TEST(ThreadControl, IsExclusive) {
    std::atomic<int> inside{0};
    std::atomic<bool> broken{false};
    // Deliberately not atomic: without mutual exclusion, increments would be lost and the total
    // would fall short of 6 * 300 = 1800.
    long counter = 0;  // guarded by the thread control
    std::vector<std::thread> ts;
    for (int i = 0; i < 6; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 300; ++k) {
                // The answer is about the calling thread, so it is false here even while one of
                // the other five holds the control.
                EXPECT_FALSE(Thread::holdsControl());
                Thread::gainControl();
                // Gains are not counted: after two of them a single loseControl gives the control
                // up, and the second one below finds nothing to release.
                Thread::gainControl();  // already held: nothing
                EXPECT_TRUE(Thread::holdsControl());
                // Must go from 0 to 1. Any other value means that two threads are inside together.
                if (++inside != 1) broken = true;
                ++counter;
                --inside;
                Thread::loseControl();
                Thread::loseControl();  // not held: nothing
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_FALSE(broken);
    EXPECT_EQ(counter, 6 * 300);
}

TEST(ThreadControl, AnotherThreadWaitsWhileItIsHeld) {
    Thread::gainControl();
    std::atomic<bool> got{false};
    std::atomic<pid_t> tid{0};
    std::thread t([&] {
        // Stored just before the call that should block, so the test thread knows whose sleep to
        // look for.
        tid = kernelThreadId();
        Thread::gainControl();
        got = true;
        Thread::loseControl();
    });
    // Asleep in gainControl, the only call between its id and got.
    ASSERT_TRUE(eventually([&] { return got || (tid != 0 && sleepingInKernel(tid)); }));
    EXPECT_FALSE(got);
    Thread::loseControl();
    t.join();
    EXPECT_TRUE(got);
}

TEST(ThreadControl, AThreadThatEndsHoldingItGivesItUp) {
    // The entry returns without loseControl, so the control must be given up as the thread ends.
    // Otherwise the async task below could not gain it within its 10 seconds.
    int n = Thread::start(
        Thread::default_attrs, [] { Thread::gainControl(); }, 0, "holder");
    ASSERT_EQ(Thread::waitForThread(n, 10000), 0);
    std::thread foreign([] { Thread::gainControl(); });  // a foreign thread, too
    foreign.join();
    auto f = std::async(std::launch::async, [] {
        Thread::gainControl();
        Thread::loseControl();
    });
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ThreadFactory, WaitForAnUnknownOrEndedThreadReturnsAtOnce) {
    // An unknown number gives the same 0 as a thread that has ended, even with no time to wait.
    EXPECT_EQ(Thread::waitForThread(1000000, 0), 0);
    Event hold;
    int n = Thread::start(
        Thread::default_attrs, [](void *p) { static_cast<Event *>(p)->wait(); }, &hold, 0, "held");
    // A timeout is reported as -1 and leaves the thread running, so it can be waited for again
    // after the post.
    EXPECT_EQ(Thread::waitForThread(n, 20), -1);  // still running
    hold.post(0);
    EXPECT_EQ(Thread::waitForThread(n, 10000), 0);
}

}  // namespace part2

namespace part3 {

namespace {

// Setup was already called for part2 and is idempotent, so both names refer to the same origin.
Thread *const origin = Thread::setup();

std::atomic<int> usr1_count{0};
std::atomic<pthread_t> usr1_thread{};
// Stores the thread before raising the count. Tests poll the count, so once it has moved,
// usr1_thread is the thread of that delivery.
void onUsr1(int sig) {
    EXPECT_EQ(sig, SIGUSR1);
    usr1_thread = pthread_self();
    ++usr1_count;
}

bool blockedHere(int sig) {
    // With a null new set, pthread_sigmask changes nothing and just fills in the calling thread's
    // current mask.
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, sig) == 1;
}

std::atomic<int> pwr_count{0};
void onPwr(int) {
    ++pwr_count;
}

// Sends SIGPWR after sig (a lower number) was sent, and waits until its
// handler ran: the signal thread takes the lowest pending signal first and
// handles one at a time, so sig has been dealt with by then.
bool handledAfter(int sig) {
    // Guards the precondition of the ordering argument: a signal numbered above SIGPWR could still
    // be pending when its handler runs.
    EXPECT_LT(sig, SIGPWR);
    Thread::register_signal_handler(SIGPWR, onPwr);
    // Read before the kill; afterwards the handler might already have run, and the wait would look
    // for a further increase.
    const int before = pwr_count;
    kill(getpid(), SIGPWR);
    return eventually([&] { return pwr_count > before; });
}

// -1 until checkMask has run, then 1 if both signals were blocked in the started thread, or 0 if
// not.
std::atomic<int> started_thread_blocked{-1};
void checkMask() {
    started_thread_blocked = blockedHere(SIGUSR1) && blockedHere(SIGTERM);
}

}  // namespace

TEST(Signals, HandlersRunOnTheSignalThread) {
    Thread::register_signal_handler(SIGUSR1, onUsr1);
    const int before = usr1_count;
    kill(getpid(), SIGUSR1);
    // The second signal must not be sent earlier: ordinary signals do not queue, so two SIGUSR1
    // pending together would be delivered as one.
    ASSERT_TRUE(eventually([&] { return usr1_count == before + 1; }));
    pthread_t first = usr1_thread;
    EXPECT_FALSE(pthread_equal(first, pthread_self()));
    kill(getpid(), SIGUSR1);
    ASSERT_TRUE(eventually([&] { return usr1_count == before + 2; }));
    EXPECT_TRUE(pthread_equal(usr1_thread.load(), first));  // one signal thread
}

TEST(Signals, BlockedInTheOriginAndInStartedThreads) {
    EXPECT_TRUE(blockedHere(SIGUSR1));
    EXPECT_TRUE(blockedHere(SIGINT));
    // A SIGSEGV raised by a fault belongs to the thread that caused it, so it must not be held
    // back for the signal thread.
    EXPECT_FALSE(blockedHere(SIGSEGV));  // faults keep their delivery
    // A new thread inherits its creator's mask, so what is blocked in the origin should be blocked
    // in this thread too.
    int n = Thread::start(Thread::default_attrs, checkMask, 0, "mask");
    ASSERT_EQ(Thread::waitForThread(n, 10000), 0);
    EXPECT_EQ(started_thread_blocked, 1);
}

TEST(Signals, SigpipeDoesNotEndTheProcess) {
    // First a SIGPIPE sent to the process, then one raised by a write, which goes to the writing
    // thread.
    kill(getpid(), SIGPIPE);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the read end closed, the write below raises SIGPIPE and fails with EPIPE. The error
    // code can be seen only if the signal does not end the process.
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
    EXPECT_TRUE(handledAfter(SIGPIPE));  // and still alive
}

TEST(Signals, TheOriginsSignalOperationAndIgnoredSignals) {
    EXPECT_EQ(Thread::origin_thread->signal(SIGPIPE, SIG_IGN), 0);
    // The default action of SIGUSR2 ends the process, so surviving the kill shows that SIG_IGN
    // took effect.
    Thread::register_signal_handler(SIGUSR2, SIG_IGN);
    kill(getpid(), SIGUSR2);
    EXPECT_TRUE(handledAfter(SIGUSR2));  // and still alive
}

TEST(SignalsDeathTest, AnUnhandledTerminatingSignalKeepsItsDefaultAction) {
    // The threadsafe style runs the test binary again for the child instead of just forking. This
    // matters because a fork copies just the calling thread, and the child needs a signal thread
    // of its own, which setup provides during its static initialization.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sleep gives the signal time to act and also bounds the wait: a child that survives 30
    // seconds leaves the block, and the test fails.
    EXPECT_EXIT(
        {
            kill(getpid(), SIGTERM);
            sleep(30);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

TEST(SignalsDeathTest, SigtermGoesToItsHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 3 can come only from the handler, so it tells a handled SIGTERM from the default
    // action, which would show as death by signal.
    EXPECT_EXIT(
        {
            Thread::register_signal_handler(SIGTERM, [](int) { _exit(3); });
            kill(getpid(), SIGTERM);
            sleep(30);
        },
        ::testing::ExitedWithCode(3), "");
}

namespace {

// A signal nobody registered does what the process's disposition says, as
// if it were not blocked. SIGPWR, registered, marks that the signals sent
// before it (all of lower number, so read first) were dealt with.
struct DispositionCase {
    // Printed when the case fails, since all cases share one EXPECT_EXIT.
    const char *what;
    int sig;
    void (*prepare)(int sig);
    // A std::function because the expected endings are of two different predicate types,
    // ExitedWithCode and KilledBySignal.
    std::function<bool(int)> ends;
};

// Calls sigaction directly, so Thread is not told of the handler. Exit code 5 proves that it ran.
void installForeignHandler(int sig) {
    struct sigaction sa {};
    sa.sa_handler = [](int) { _exit(5); };
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// Sets the disposition behind Thread's back, much as a process inherits an ignored signal from its
// parent.
void ignoreWithSigaction(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

}  // namespace

TEST(SignalsDeathTest, AnUnregisteredSignalFollowsTheProcessDisposition) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // How the child ends tells what became of the signal: 5 means the foreign handler ran, 6 that
    // the signal was passed over and the SIGPWR marker was reached, and a death by signal that the
    // default action was taken. For SIGWINCH nothing is prepared, its default is to be ignored,
    // and so SIGPWR ends the child with 6.
    const DispositionCase cases[] = {
        {"a handler installed with sigaction (as a fuzzing harness does)", SIGALRM,
         installForeignHandler, ::testing::ExitedWithCode(5)},
        {"ignored before, as under nohup", SIGHUP, ignoreWithSigaction,
         ::testing::ExitedWithCode(6)},
        {"ignored by default", SIGWINCH, [](int) {}, ::testing::ExitedWithCode(6)},
        {"ending by default", SIGUSR1, [](int) {}, ::testing::KilledBySignal(SIGUSR1)},
        {"registered SIG_DFL over a foreign handler", SIGALRM,
         [](int sig) {
             // The foreign handler goes in first, so that SIG_DFL has something to override. If it
             // were still in force the child would exit with 5 instead of dying from SIGALRM.
             installForeignHandler(sig);
             Thread::register_signal_handler(sig, SIG_DFL);
         },
         ::testing::KilledBySignal(SIGALRM)},
    };
    for (const DispositionCase &c : cases) {
        // The child registers the marker before sending anything, then sends the signal under test
        // and SIGPWR in that order. The endless pause leaves the ending to one of the two signals.
        EXPECT_EXIT(
            {
                c.prepare(c.sig);
                Thread::register_signal_handler(SIGPWR, [](int) { _exit(6); });
                kill(getpid(), c.sig);
                kill(getpid(), SIGPWR);
                for (;;) pause();
            },
            c.ends, "")
            << c.what;
    }
}

}  // namespace part3
