/*
 * Starts real child processes and checks how their end is reported to the parent. A TestProcess
 * goes through the process manager's spawn or fork and learns of its end in its terminated
 * override; a Plain goes through spawnl, and its wait status arrives as the code of a posted
 * Event. Waits for either are bounded by LIMIT, so a lost notification fails a test instead of
 * hanging it. The spawn and fork tests need ProcessQueuedInterrupt::process_manager to be set
 * beforehand, and signal handlers are process-wide, so a test that replaces one has to put it
 * back.
 */
#include "lib/thread/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "lib/thread/Event.h"

namespace {

constexpr auto LIMIT = std::chrono::seconds(10);  // a safety net, not a timing

class TestProcess : public Process {
public:
    // args points into this object, so arguments added to list before spawn are seen, and the
    // object must stay in place while args is in use.
    explicit TestProcess(const char *program) : list(program) { args = &list; }
    void terminated(int st) override {
        std::lock_guard<std::mutex> g(m);
        ended_status = st;
        ended = true;
        // Notified with m still held: a woken waitEnd cannot return, and the test cannot destroy
        // c, before this call is done.
        c.notify_all();
    }
    bool waitEnd() {
        std::unique_lock<std::mutex> g(m);
        return c.wait_for(g, LIMIT, [&] { return ended; });
    }
    ArgList list;
    std::mutex m;
    std::condition_variable c;
    bool ended = false;
    int ended_status = -1;
};

TEST(Process, ASpawnedProgramReportsItsExitStatus) {
    struct Case {
        const char *program;
        int exit_status;
    };
    // A program that cannot be executed still yields a pid; the failure shows up only as exit
    // status 127.
    const Case cases[] = {{"/bin/true", 0}, {"/bin/false", 1}, {"/nonexistent/program", 127}};
    for (const Case &k : cases) {
        TestProcess p(k.program);
        EXPECT_EQ(p.code, 0);
        int pid = ProcessQueuedInterrupt::process_manager->spawn(&p);
        ASSERT_GT(pid, 0) << k.program;
        ASSERT_TRUE(p.waitEnd()) << k.program;
        ASSERT_TRUE(WIFEXITED(p.ended_status)) << k.program;
        EXPECT_EQ(WEXITSTATUS(p.ended_status), k.exit_status) << k.program;
        EXPECT_EQ(p.pid, -1);
        EXPECT_EQ(p.status, p.ended_status);
    }
}

TEST(Process, TheArgumentsReachTheProgramUnchangedWithoutAShell) {
    TestProcess p("/bin/sh");
    p.list.add("-c");
    // The operand after the command string becomes $0. Had a shell parsed it on the way, the
    // semicolon and $(x) would be gone, the comparison would fail and the status would not be 5.
    p.list.add("test \"$0\" = 'a;b $(x)' && exit 5");
    p.list.add("a;b $(x)");
    ASSERT_GT(ProcessQueuedInterrupt::process_manager->spawn(&p), 0);
    ASSERT_TRUE(p.waitEnd());
    EXPECT_EQ(WEXITSTATUS(p.ended_status), 5);
}

TEST(Process, AForkedChildsEndReachesTerminated) {
    TestProcess p("unused");
    int pid = ProcessQueuedInterrupt::process_manager->fork(&p);
    // _exit keeps the child from running the test program's exit handlers and flushing its copied
    // stdio buffers.
    if (pid == 0) _exit(3);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(p.waitEnd());
    EXPECT_EQ(WEXITSTATUS(p.ended_status), 3);
}

class FailingInit : public TestProcess {
public:
    FailingInit() : TestProcess("/bin/true") {}
    int initialize() override { return -1; }
};

TEST(Process, AFailedInitializeEndsTheChildWithoutRunningTheProgram) {
    FailingInit p;
    ASSERT_GT(ProcessQueuedInterrupt::process_manager->spawn(&p), 0);
    ASSERT_TRUE(p.waitEnd());
    // /bin/true would give 0, so 126 shows that the program was not reached.
    EXPECT_EQ(WEXITSTATUS(p.ended_status), 126);
}

std::mutex seen_m;
std::condition_variable seen_c;
bool seen = false;
void test_handler(int) {
    std::lock_guard<std::mutex> g(seen_m);
    seen = true;
    seen_c.notify_all();
}

// The event's code, or -1000 when it was not posted within the limit.
int waitPosted(Event &ev) {
    auto f = std::async(std::launch::async, [&] { return ev.wait(); });
    if (f.wait_for(LIMIT) != std::future_status::ready) {
        // Releases the thread still blocked in wait; otherwise get would never return. As a wait
        // status, -1000 has 24 in its low seven bits, so WIFEXITED is false and a WTERMSIG
        // comparison with SIGTERM (15) fails.
        ev.post(-1000);
        return f.get();
    }
    return f.get();
}

class Plain : public Process {};

TEST(Process, SpawnlPostsTheDeathEventWithTheWaitStatus) {
    Plain p;
    Event ev;
    ev.reset();
    int pid = p.spawnl(&ev, -1, nullptr, "/bin/sh", "sh", "-c", "exit 7", nullptr);
    ASSERT_GT(pid, 0);
    int st = waitPosted(ev);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 7);
    EXPECT_EQ(p.status, st);
}

TEST(Process, KillSignalsTheRunningChildAndNeverAReapedOne) {
    Plain p;
    EXPECT_EQ(p.kill(SIGTERM), -1);  // nothing started
    Event ev;
    ev.reset();
    ASSERT_GT(p.spawnl(&ev, -1, nullptr, "/bin/sleep", "sleep", "30", nullptr), 0);
    EXPECT_EQ(p.kill(SIGTERM), 0);
    int st = waitPosted(ev);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGTERM);
    // The child is reaped by now and its pid may be reused, so no signal may be sent to it.
    EXPECT_EQ(p.kill(SIGTERM), -1);
}

TEST(Process, AChildStartsWithNoBlockedOrIgnoredSignalAndNoInheritedDescriptor) {
    // The framework's threads block the asynchronous signals and SIGPIPE is
    // ignored: make both true here whatever the test main did.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &block, &old);
    struct sigaction ign {
    }, old_pipe{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old_pipe);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // without close-on-exec
    std::string fd = std::to_string(fds[0]);

    Plain p;
    Event ev;
    ev.reset();
    // Blocked and ignored signals survive exec, so grep reads in its own status what the shell
    // inherited. SIGTERM and SIGHUP left blocked would show as 0000000000004001 in SigBlk. The
    // descriptor number arrives as $0.
    const char *script =
        "for f in SigBlk SigIgn; do"
        "  v=$(grep \"^$f:\" /proc/self/status | cut -f2);"
        "  [ \"$v\" = 0000000000000000 ] || exit 9;"
        " done;"
        " [ -e /proc/$$/fd/$0 ] && exit 8;"
        " [ \"$(ps -o pgid= -p $$ | tr -d ' ')\" = $$ ] || exit 6;"
        " exit 0";
    ASSERT_GT(p.spawnl(&ev, -1, nullptr, "/bin/sh", "sh", "-c", script, fd.c_str(), nullptr), 0);
    int st = waitPosted(ev);
    close(fds[0]);
    close(fds[1]);
    // Restored before the next ASSERT, which could leave the test early with the changes still in
    // force.
    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "9: a signal blocked or ignored, 8: a descriptor inherited, "
                                     "6: not its own process group";
}

TEST(Process, SpawnlRefusesADescriptorTable) {
    Plain p;
    int table[1] = {0};
    EXPECT_EQ(p.spawnl(nullptr, 1, table, "/bin/true", "true", nullptr), -1);
    EXPECT_EQ(p.pid, -1);
}

TEST(ProcessMgr, ASecondInitRegistersNoSecondHandler) {
    ProcessMgr m;
    m.init();
    EXPECT_EQ(m.did_init, 1);
    Thread::register_signal_handler(SIGCHLD, test_handler);
    m.init();  // would put Process::handle back in place of test_handler
    m.lock();
    kill(getpid(), SIGCHLD);
    {
        std::unique_lock<std::mutex> g(seen_m);
        // EXPECT rather than ASSERT, so that a failure still reaches the line that restores the
        // handler.
        EXPECT_TRUE(seen_c.wait_for(g, LIMIT, [] { return seen; }));
    }
    Thread::register_signal_handler(SIGCHLD, Process::handle);
}

TEST(ProcessMgr, Defaults) {
    ProcessMgr m;
    EXPECT_EQ(m.did_init, 0);
    EXPECT_EQ(m.initial_code(), 0);
}

TEST(ProcessDeathTest, InitialCodeRequiresAProcessManager) {
    // The statement runs in a child process, so clearing process_manager does not affect the other
    // tests.
    EXPECT_DEATH(
        {
            ProcessQueuedInterrupt::process_manager = nullptr;
            ProcessQueuedInterrupt::initial_code();
        },
        "lib/thread/Process:125: .*Assertion `process_manager' failed");
}

}  // namespace
