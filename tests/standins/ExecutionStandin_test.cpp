// The execution stand-in runs what it is asked the safe way: the argument
// vector as sent with no shell, a minimal environment, a folder of the
// run's own with the output and error there, the wait status back, a time
// limit that kills only its own child, and refusals of root and of step
// ids that would leave the runs folder. Its first report goes out at
// start.
#include "standins/ExecutionStandin.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "lib/fwork/AllCommands.h"
#include "standins/RunClient.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/peers/FakePeer.h"

namespace {

class ExecutionStandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        // The run's user must reach its folder under the test's own.
        chmod(tmp.path().c_str(), 0711);
        ASSERT_TRUE(collector.ok());
        ExecutionStandin::Options o;
        o.machines = {"m1", "m2"};
        o.folder = tmp.path();
        o.collector_port = collector.port();
        o.update_interval = 0;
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

}  // namespace
