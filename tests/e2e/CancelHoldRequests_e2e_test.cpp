// The cancel and hold command objects against the real central manager of
// the local cluster, the stand-ins behind it: a request proves its sender
// by the credential of the caller's real uid, so the jobs' owner is
// accepted and another user refused, and a cancelled running step is ended
// by the stand-ins and reported removed, never completed.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "lib/api/ApiProcess.h"
#include "lib/api/ZvCommands.h"
#include "lib/config/ZvConfig.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/support/RunGate.h"
#include "tests/support/TestMunged.h"

namespace {

// The result of send in a child running as user; -100 when the child did
// not end with one.
int sendAs(const char *user, const std::function<int()> &send) {
    struct passwd *pw = getpwnam(user);
    if (pw == nullptr) return -100;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    pid_t child = fork();
    if (child == 0) {
        if (setgid(gid) != 0 || setuid(uid) != 0) _exit(1);
        _exit(send() + 10);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -100;
    return WEXITSTATUS(status) - 10;
}

int cancel(const char *step) {
    ZvCancelCommand command("zvcancel");
    ZvCancelParms p(CmdParms::CMD_FROM_USER);
    p.step_list.insert(string(step));
    return command.sendTransaction(&p, ZV_CM, nullptr);
}

int hold(const char *step, int type) {
    ZvHoldCommand command("zvhold");
    ZvHoldParms p(CmdParms::CMD_FROM_USER);
    p.type = type;
    p.step_list.insert(string(step));
    return command.sendTransaction(&p, ZV_CM, nullptr);
}

TEST(CancelHoldRequests, TheOwnerIsAcceptedAnotherUserRefusedAndACancelledRunIsRemoved) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    if (getuid() != 0) GTEST_SKIP() << "acting as the jobs' owner needs root";
    StandinCluster c(TestMunged::configLine() + "CENTRAL_MANAGER_LIST = 127.0.0.1\n");
    RunGate gate(c.tmp / "gate");
    ASSERT_TRUE(gate.ok());
    std::string jobs = "small";
    for (const std::string &a : gate.behind({"/bin/true"})) jobs += " \"" + a + "\"";
    jobs += "\nbig /bin/true\n";
    ASSERT_TRUE(c.startMachine()) << c.report();
    ASSERT_TRUE(c.startSchedd(jobs));
    ASSERT_TRUE(c.scheddShows("step 127.0.0.1.1.0 runs as pid")) << c.report();

    setenv("ZORVA_MASTER_CONFIG", (c.tmp / "Zorva.cfg").c_str(), 1);
    ApiProcess::create(1);
    ASSERT_EQ(ZvConfig::read_config(), 0);
    const char *running = "127.0.0.1.1.0";
    // The second job's class has no starter here: it stays idle.
    const char *waiting = "127.0.0.1.2.0";
    EXPECT_EQ(cancel(running), ZvApiCommand::SENT_REFUSED) << c.report();
    EXPECT_TRUE(c.logShows("User root cannot remove step 127.0.0.1.1.0")) << c.report();
    EXPECT_EQ(cancel("127.0.0.1.99.0"), ZvApiCommand::SENT_NOTHING_MATCHED) << c.report();
    EXPECT_EQ(hold(waiting, ZvHoldParms::HOLD_USER), ZvApiCommand::SENT_REFUSED) << c.report();

    EXPECT_EQ(sendAs(c.user.c_str(), [&] { return hold(waiting, ZvHoldParms::HOLD_USER); }),
              ZvApiCommand::SENT_ACCEPTED)
        << c.report();
    EXPECT_TRUE(c.scheddShows("JobFlags (4) for step 127.0.0.1.2.0 with flags")) << c.report();
    EXPECT_EQ(sendAs(c.user.c_str(), [&] { return cancel(running); }), ZvApiCommand::SENT_ACCEPTED)
        << c.report();
    ASSERT_TRUE(c.scheddShows("JobTerminate (133) for step 127.0.0.1.1.0")) << c.report();
    ASSERT_TRUE(c.scheddShows("reported JobRemovedCmd (8) for step 127.0.0.1.1.0: answered 1."))
        << c.report();
    EXPECT_EQ(c.scheddText().find("reported JobCompletedCmd (10) for step 127.0.0.1.1.0"),
              std::string::npos)
        << c.report();
    unsetenv("ZORVA_MASTER_CONFIG");

    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

}  // namespace
