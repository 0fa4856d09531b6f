// The execution stand-in runs what it is asked the safe way: the argument
// vector as sent with no shell, a minimal environment, a folder of the
// run's own with the output and error there, the wait status back, a time
// limit that kills only its own child, and refusals of root, of step ids
// that would leave the runs folder and of programs that are no absolute
// path. A run's folder and files are new and private, never reached
// through a link. Its first report goes out at start. It runs as many at
// once as it has slots, and a request past them waits for a slot and then
// runs, or is answered not run once its time limit passed, and never run
// when its sender gave it up. Its threads and address space stay the same
// over any number of runs. A signal order stops or continues the whole
// process group of a run under way, and names no other process.
#include "standins/ExecutionStandin.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/util/String.h"
#include "standins/RunClient.h"
#include "standins/StandinWire.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/peers/FakePeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunGate.h"
#include "tests/support/WaitFor.h"

namespace {

class ExecutionStandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        // The run's user must reach its folder under the test's own.
        chmod(tmp.path().c_str(), 0711);
        ASSERT_TRUE(collector.ok());
        startWith(ExecutionStandin::Options{}.max_runs);
    }
    void startWith(size_t max_runs) {
        if (standin) standin->stop();
        ExecutionStandin::Options o;
        o.machines = {"m1", "m2"};
        o.folder = tmp.path();
        o.collector_port = collector.port();
        o.update_interval = 0;
        o.max_runs = max_runs;
        standin = std::make_unique<ExecutionStandin>(o);
        ASSERT_TRUE(standin->start());
    }

    RunOutcome run(const std::string &step, std::vector<std::string> argv, int limit = 30) {
        bool told = false;
        RunOutcome out = requestRun(standin->runPort(), RunRequest{step, user, argv, limit},
                                    [&](const RunStarted &) { told = true; });
        EXPECT_EQ(told, out.started.pid > 0);
        return out;
    }
    std::string runFile(const std::string &dir, const char *name) {
        return readFile(tmp / ("runs/" + dir + "/" + name));
    }

    bool ranIn(const std::string &dir) {
        struct stat st;
        return lstat((tmp / ("runs/" + dir)).c_str(), &st) == 0;
    }

    // Outlives the stand-in, whose threads log until it stopped.
    LogCapture log{DBG_ALWAYS};
    TempDir tmp;
    FakePeer collector;
    std::string user = getuid() == 0 ? "nobody" : ownUserName();
    std::unique_ptr<ExecutionStandin> standin;
};

TEST_F(ExecutionStandinTest, RunsTheArgumentVectorWithNoShellInAFolderOfItsOwn) {
    ASSERT_TRUE(collector.waitForCode(ForwardStartdInfoTransaction));

    RunOutcome echo = run("h.1.0", {"/bin/echo", "a b", "x;y", "$HOME", "`id`"});
    ASSERT_GT(echo.started.pid, 0) << echo.started.message;
    EXPECT_EQ(echo.wait_status, 0);
    EXPECT_EQ(runFile("h.1.0", "output"), "a b x;y $HOME `id`\n");

    RunOutcome env = run("h.2.0", {"/usr/bin/env"});
    ASSERT_GT(env.started.pid, 0) << env.started.message;
    RunUser u;
    std::string why;
    ASSERT_TRUE(resolveRunUser(user, getuid(), u, why)) << why;
    EXPECT_EQ(runFile("h.2.0", "output"),
              "PATH=/usr/bin:/bin\nHOME=" + u.home + "\nUSER=" + user + "\nLOGNAME=" + user + "\n");

    RunOutcome where = run("h.3.0", {"/bin/sh", "-c", "pwd; id -u; echo oops >&2; exit 3"});
    ASSERT_GT(where.started.pid, 0) << where.started.message;
    ASSERT_TRUE(WIFEXITED(where.wait_status));
    EXPECT_EQ(WEXITSTATUS(where.wait_status), 3);
    EXPECT_EQ(runFile("h.3.0", "output"), tmp / "runs/h.3.0" + "\n" + std::to_string(u.uid) + "\n");
    EXPECT_EQ(runFile("h.3.0", "error"), "oops\n");

    // The same step again gets a folder of its own.
    RunOutcome again = run("h.1.0", {"/bin/false"});
    ASSERT_GT(again.started.pid, 0) << again.started.message;
    ASSERT_TRUE(WIFEXITED(again.wait_status));
    EXPECT_EQ(WEXITSTATUS(again.wait_status), 1);
    EXPECT_EQ(runFile("h.1.0", "output"), "a b x;y $HOME `id`\n");
    EXPECT_EQ(runFile("h.1.0.2", "output"), "");
}

TEST_F(ExecutionStandinTest, ARunPastItsTimeLimitIsKilled) {
    RunOutcome slow = run("h.4.0", {"/bin/sleep", "60"}, 1);
    ASSERT_GT(slow.started.pid, 0) << slow.started.message;
    ASSERT_TRUE(WIFSIGNALED(slow.wait_status));
    EXPECT_EQ(WTERMSIG(slow.wait_status), SIGKILL);
}

TEST_F(ExecutionStandinTest, RootStepIdsThatLeaveTheFolderAndMissingProgramsAreRefused) {
    user = getuid() == 0 ? "root" : "nobody";
    RunOutcome other = run("h.5.0", {"/bin/true"});
    EXPECT_EQ(other.started.pid, 0);
    EXPECT_FALSE(other.started.message.empty());

    user = getuid() == 0 ? "nobody" : ownUserName();
    for (const char *step : {"../h.6.0", "h/6", ".h"}) {
        RunOutcome bad = run(step, {"/bin/true"});
        EXPECT_EQ(bad.started.pid, 0) << step;
        EXPECT_NE(bad.started.message.find("cannot name a folder"), std::string::npos)
            << bad.started.message;
    }
    struct stat st;
    EXPECT_NE(lstat((tmp / "h.6.0").c_str(), &st), 0);

    // A program that cannot be run ends the child with 127.
    RunOutcome missing = run("h.7.0", {"/nonexistent/program"});
    ASSERT_GT(missing.started.pid, 0);
    ASSERT_TRUE(WIFEXITED(missing.wait_status));
    EXPECT_EQ(WEXITSTATUS(missing.wait_status), 127);
}

TEST_F(ExecutionStandinTest, ARequestWithARelativeProgramIsRefusedAndRunsNothing) {
    ZvStream s(ZvSocket::connectInet("127.0.0.1", standin->runPort(), 10000));
    boundWaits(s.get_fd(), 30);
    int mark = RUN_REQUEST_MARK, count = 1, limit = 30;
    string step("h.r.0"), who(user.c_str()), program("true");
    s.encode();
    ASSERT_TRUE(s.route(mark) > 0 && s.route(step) > 0 && s.route(who) > 0 && s.route(count) > 0 &&
                s.route(program) > 0 && s.route(limit) > 0 && s.endofrecord(TRUE));
    s.decode();
    RunStarted none;
    EXPECT_FALSE(routeRunStarted(s, none));
    EXPECT_TRUE(log->contains("a run request could not be read; it is refused."));
    EXPECT_FALSE(ranIn("h.r.0"));
}

TEST_F(ExecutionStandinTest, ARunFolderIsNewAndPrivateAndNoLinkIsFollowed) {
    // Links where the step's folders would go: one to a folder outside,
    // one to nothing.
    ASSERT_EQ(mkdir((tmp / "outside").c_str(), 0777), 0);
    ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "runs/h.s.0").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "nowhere").c_str(), (tmp / "runs/h.s.0.2").c_str()), 0);

    RunOutcome out = run("h.s.0", {"/bin/echo", "here"});
    ASSERT_GT(out.started.pid, 0) << out.started.message;
    EXPECT_EQ(out.wait_status, 0);
    EXPECT_EQ(runFile("h.s.0.3", "output"), "here\n");
    RunUser u;
    std::string why;
    ASSERT_TRUE(resolveRunUser(user, getuid(), u, why)) << why;
    for (const char *path : {"runs/h.s.0.3", "runs/h.s.0.3/output", "runs/h.s.0.3/error"}) {
        SCOPED_TRACE(path);
        struct stat st;
        ASSERT_EQ(lstat((tmp / path).c_str(), &st), 0);
        EXPECT_FALSE(S_ISLNK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u);
        EXPECT_EQ(st.st_uid, u.uid);
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "outside"));
    struct stat st;
    EXPECT_NE(lstat((tmp / "nowhere").c_str(), &st), 0);
}

// A value of /proc/self/status ("Threads", "VmSize" in kB); -1 without it.
long procStatus(const std::string &key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

TEST_F(ExecutionStandinTest, ThreadsAndAddressSpaceStayTheSameOverManyRuns) {
    // Short runs from a few senders at once, in rounds; each round's
    // senders are gone when the figures are taken.
    constexpr int SENDERS = 8, WARM_UP = 100, RUNS = 1900;
    std::atomic<int> done{0}, failed{0};
    auto round = [&](int first, int count) {
        std::vector<std::thread> senders;
        for (int t = 0; t < SENDERS; t++)
            senders.emplace_back([&, t] {
                for (int i = first + t; i < first + count; i += SENDERS) {
                    RunOutcome out =
                        requestRun(standin->runPort(),
                                   RunRequest{"h.f" + std::to_string(i), user, {"/bin/true"}, 30},
                                   [](const RunStarted &) {});
                    if (out.started.pid > 0 && out.wait_status == 0)
                        done++;
                    else
                        failed++;
                }
            });
        for (std::thread &t : senders) t.join();
    };
    round(0, WARM_UP);
    const long threads = procStatus("Threads"), vm_kb = procStatus("VmSize");
    ASSERT_GT(threads, 0);
    ASSERT_GT(vm_kb, 0);
    round(WARM_UP, RUNS);
    EXPECT_EQ(done.load(), WARM_UP + RUNS);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(procStatus("Threads"), threads);
    // Room for the allocator's own growth; a thread's stack kept per run
    // would take 8 MiB each.
    EXPECT_LT(procStatus("VmSize") - vm_kb, 256 * 1024) << "kB at first: " << vm_kb;
}

// The state letter of each process of the group, from /proc.
std::vector<char> groupStates(pid_t group) {
    std::vector<char> states;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const size_t end = line.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream rest(line.substr(end + 1));
        char state = 0;
        long parent = 0, pgrp = 0;
        if (rest >> state >> parent >> pgrp && pgrp == group) states.push_back(state);
    }
    return states;
}

TEST_F(ExecutionStandinTest, ASignalOrderStopsAndContinuesTheRunsWholeGroup) {
    RunGate gate(tmp / "gate");
    ASSERT_TRUE(gate.ok());
    std::atomic<pid_t> pid{0};
    RunOutcome out;
    // The shell and the child it waits for.
    std::thread a([&] {
        out = requestRun(standin->runPort(),
                         RunRequest{"h.20.0",
                                    user,
                                    {"/bin/sh", "-c",
                                     "/usr/bin/flock -s " + (tmp / "gate") + " /bin/true & wait"},
                                    30},
                         [&](const RunStarted &started) { pid = started.pid; });
    });
    ASSERT_TRUE(waitFor([&] { return pid.load() > 0 && groupStates(pid).size() == 2; }));
    auto all = [&](bool stopped) {
        for (char c : groupStates(pid))
            if ((c == 'T') != stopped) return false;
        return true;
    };
    std::string why;
    ASSERT_TRUE(signalRun(standin->runPort(), "h.20.0", RUN_STOP, why)) << why;
    EXPECT_TRUE(waitFor([&] { return all(true); }));
    ASSERT_TRUE(signalRun(standin->runPort(), "h.20.0", RUN_CONTINUE, why)) << why;
    EXPECT_TRUE(waitFor([&] { return all(false); }));
    EXPECT_TRUE(log->contains("step h.20.0 (pid " + std::to_string(pid.load()) +
                              "): its process group is stopped."));

    EXPECT_FALSE(signalRun(standin->runPort(), "h.21.0", RUN_STOP, why));
    EXPECT_EQ(why, "no run of step h.21.0 is under way");
    gate.openUp();
    a.join();
    EXPECT_EQ(out.wait_status, 0);
    // An ended run is signalled no more.
    EXPECT_FALSE(signalRun(standin->runPort(), "h.20.0", RUN_CONTINUE, why));
    EXPECT_EQ(why, "no run of step h.20.0 is under way");
}

TEST_F(ExecutionStandinTest, ARunPastItsSlotsWaitsForOneAndRunsThen) {
    startWith(1);
    RunGate gate(tmp / "gate");
    ASSERT_TRUE(gate.ok());
    std::atomic<bool> first_runs{false};
    RunOutcome first, second;
    std::thread a([&] {
        first = requestRun(standin->runPort(),
                           RunRequest{"h.8.0", user, gate.behind({"/bin/true"}), 30},
                           [&](const RunStarted &) { first_runs = true; });
    });
    ASSERT_TRUE(waitFor([&] { return first_runs.load(); }));
    std::thread b([&] { second = run("h.9.0", {"/bin/sh", "-c", "exit 7"}); });
    ASSERT_TRUE(
        waitFor([&] { return log->contains("step h.9.0 waits for a free slot of the 1."); }));
    EXPECT_FALSE(ranIn("h.9.0"));

    gate.openUp();
    a.join();
    b.join();
    ASSERT_GT(first.started.pid, 0) << first.started.message;
    EXPECT_EQ(first.wait_status, 0);
    ASSERT_GT(second.started.pid, 0) << second.started.message;
    ASSERT_TRUE(WIFEXITED(second.wait_status));
    EXPECT_EQ(WEXITSTATUS(second.wait_status), 7);
}

TEST_F(ExecutionStandinTest, ARunWithNoSlotInItsTimeIsNotRunNorOneItsSenderGaveUp) {
    startWith(1);
    RunGate gate(tmp / "gate");
    ASSERT_TRUE(gate.ok());
    std::atomic<bool> first_runs{false};
    RunOutcome first;
    std::thread a([&] {
        first = requestRun(standin->runPort(),
                           RunRequest{"h.10.0", user, gate.behind({"/bin/true"}), 30},
                           [&](const RunStarted &) { first_runs = true; });
    });
    ASSERT_TRUE(waitFor([&] { return first_runs.load(); }));

    // A request whose sender closes its connection while it waits.
    {
        ZvStream s(ZvSocket::connectInet("127.0.0.1", standin->runPort(), 10000));
        RunRequest given_up{"h.11.0", user, {"/bin/true"}, 30};
        s.encode();
        ASSERT_TRUE(routeRunRequest(s, given_up) && s.endofrecord(TRUE));
        ASSERT_TRUE(waitFor([&] { return log->contains("step h.11.0 waits for a free slot"); }));
    }
    ASSERT_TRUE(waitFor(
        [&] { return log->contains("step h.11.0 is not run: its request was given up."); }));

    RunOutcome late = run("h.12.0", {"/bin/true"}, 1);
    EXPECT_EQ(late.started.pid, 0);
    EXPECT_EQ(late.started.message, "no slot came free in 1 s");
    EXPECT_EQ(late.wait_status, -1);

    gate.openUp();
    a.join();
    EXPECT_EQ(first.wait_status, 0);
    // The slot is free again and neither ran.
    RunOutcome after = run("h.13.0", {"/bin/true"});
    EXPECT_EQ(after.wait_status, 0);
    EXPECT_FALSE(ranIn("h.11.0"));
    EXPECT_FALSE(ranIn("h.12.0"));
}

TEST_F(ExecutionStandinTest, AThousandRunsAtOnceAllRunAndEndWithTheirStatus) {
    constexpr int RUNS = 1000;
    rlimit nofile{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &nofile), 0);
    // Both ends of each connection and each run's process descriptor.
    const rlim_t need = RUNS * 3 + 256;
    if (nofile.rlim_cur < need) {
        ASSERT_GE(nofile.rlim_max, need) << "too few descriptors allowed";
        nofile.rlim_cur = need;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &nofile), 0);
    }
    startWith(RUNS);
    RunGate gate(tmp / "gate");
    ASSERT_TRUE(gate.ok());
    // Every request goes out before any answer is read; each run holds at
    // the gate, so all of them run at once.
    std::vector<std::unique_ptr<ZvStream>> runs;
    for (int i = 0; i < RUNS; i++) {
        FileDesc *fd = ZvSocket::connectInet("127.0.0.1", standin->runPort(), 10000);
        ASSERT_NE(fd, nullptr) << i;
        boundWaits(fd->fd(), 60);
        runs.push_back(std::make_unique<ZvStream>(fd));
        RunRequest r{"h.t" + std::to_string(i), user,
                     gate.behind({"/bin/sh", "-c", "exit " + std::to_string(i % 4)}), 60};
        runs.back()->encode();
        ASSERT_TRUE(routeRunRequest(*runs.back(), r) && runs.back()->endofrecord(TRUE)) << i;
    }
    int started = 0;
    for (auto &s : runs) {
        RunStarted st;
        s->decode();
        if (routeRunStarted(*s, st) && s->skiprecord() && st.pid > 0) started++;
    }
    EXPECT_EQ(started, RUNS);
    gate.openUp();
    int ended_right = 0;
    for (int i = 0; i < RUNS; i++) {
        int status = -1;
        if (routeRunEnded(*runs[i], status) && runs[i]->skiprecord() && WIFEXITED(status) &&
            WEXITSTATUS(status) == i % 4)
            ended_right++;
    }
    EXPECT_EQ(ended_right, RUNS);
}

}  // namespace
