// Signal delivery on one thread: every asynchronous signal is blocked in
// every thread and handled by the signal thread; SIGPIPE is ignored; a signal
// without a handler keeps its default action.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>

#include "lib/thread/Thread.h"
#include "tests/lib/thread/TraceLines.h"

namespace {

// Set up before any test starts a thread. A new thread inherits the signal mask of its creator, so
// what is blocked here is blocked in the threads started later.
Thread *const origin = Thread::setup();

std::atomic<int> usr1_count{0};
std::atomic<pthread_t> usr1_thread{};
void onUsr1(int sig) {
    EXPECT_EQ(sig, SIGUSR1);
    // Stored before the count goes up: the test waits for the count and then reads the thread.
    usr1_thread = pthread_self();
    ++usr1_count;
}

bool blockedHere(int sig) {
    sigset_t now;
    // Without a new set the call changes nothing and only reports the calling thread's mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, sig) == 1;
}

// Stays -1 until checkMask() has run, which tells a thread that never ran from one that found a
// signal unblocked (0).
std::atomic<int> started_thread_blocked{-1};
void checkMask() {
    started_thread_blocked = blockedHere(SIGUSR1) && blockedHere(SIGTERM);
}

}  // namespace

TEST(Signals, HandlersRunOnTheSignalThread) {
    Thread::register_signal_handler(SIGUSR1, onUsr1);
    const int before = usr1_count;
    kill(getpid(), SIGUSR1);
    ASSERT_TRUE(eventually([&] { return usr1_count == before + 1; }));
    pthread_t first = usr1_thread;
    EXPECT_FALSE(pthread_equal(first, pthread_self()));
    // Sent only once the first signal was counted. A second SIGUSR1 sent while one is still
    // pending would merge with it, and the count would stop at before + 1.
    kill(getpid(), SIGUSR1);
    ASSERT_TRUE(eventually([&] { return usr1_count == before + 2; }));
    EXPECT_TRUE(pthread_equal(usr1_thread.load(), first));  // one signal thread
}

TEST(Signals, BlockedInTheOriginAndInStartedThreads) {
    EXPECT_TRUE(blockedHere(SIGUSR1));
    EXPECT_TRUE(blockedHere(SIGINT));
    EXPECT_FALSE(blockedHere(SIGSEGV));  // faults keep their delivery
    int n = Thread::start(Thread::default_attrs, checkMask, 0, "mask");
    ASSERT_EQ(Thread::waitForThread(n, 10000), 0);
    EXPECT_EQ(started_thread_blocked, 1);
}

TEST(Signals, SigpipeDoesNotEndTheProcess) {
    kill(getpid(), SIGPIPE);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With no reader left, a write to the pipe raises SIGPIPE; as that is ignored, write() returns
    // -1 with EPIPE instead.
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
    settle();
    SUCCEED();  // still alive
}

TEST(Signals, TheOriginsSignalOperationAndIgnoredSignals) {
    EXPECT_EQ(Thread::origin_thread->signal(SIGPIPE, SIG_IGN), 0);
    Thread::register_signal_handler(SIGUSR2, SIG_IGN);
    kill(getpid(), SIGUSR2);
    settle();
    SUCCEED();
}

TEST(SignalsDeathTest, AnUnhandledTerminatingSignalKeepsItsDefaultAction) {
    // The threadsafe style starts the test program anew for the child. A plain fork would copy
    // only the calling thread, and the child would have no signal thread to deal with the signal.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sleep bounds the wait: if the signal did nothing, the child would come to the end of the
    // block after 30 seconds and the test would fail, not hang.
    EXPECT_EXIT(
        {
            kill(getpid(), SIGTERM);
            sleep(30);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

TEST(SignalsDeathTest, SigtermGoesToItsHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handler leaves with a code of its own, 3, so its run is told apart from a death by
    // SIGTERM.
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
    const char *what;
    int sig;
    // Runs in the child, so the changed disposition does not reach the tests that follow.
    void (*prepare)(int sig);
    // Judges the child's exit status: code 5 comes from the foreign handler, code 6 from the
    // SIGPWR marker and so means the signal was passed over, and a kill means the default action
    // was taken.
    std::function<bool(int)> ends;
};

// Sets the handler without register_signal_handler(), so only the process's disposition tells of
// it.
void installForeignHandler(int sig) {
    struct sigaction sa {};
    sa.sa_handler = [](int) { _exit(5); };
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void ignoreWithSigaction(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

}  // namespace

TEST(SignalsDeathTest, AnUnregisteredSignalFollowsTheProcessDisposition) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DispositionCase cases[] = {
        {"a handler installed with sigaction (as a fuzzing harness does)", SIGALRM,
         installForeignHandler, ::testing::ExitedWithCode(5)},
        {"ignored before, as under nohup", SIGHUP, ignoreWithSigaction,
         ::testing::ExitedWithCode(6)},
        {"ignored by default", SIGWINCH, [](int) {}, ::testing::ExitedWithCode(6)},
        {"ending by default", SIGUSR1, [](int) {}, ::testing::KilledBySignal(SIGUSR1)},
        {"registered SIG_DFL over a foreign handler", SIGALRM,
         [](int sig) {
             installForeignHandler(sig);
             // The later registration wins over the handler just installed: the child dies of
             // SIGALRM and does not leave with code 5.
             Thread::register_signal_handler(sig, SIG_DFL);
         },
         ::testing::KilledBySignal(SIGALRM)},
    };
    for (const DispositionCase &c : cases) {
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
