// A hold and its release on the local cluster: the real central manager and
// the two stand-ins, the requests sent as a tool sends them, over TCP with
// the owner's credential. A job held while it waits for a slot stays idle
// once the slots are free, and runs and completes once it is released.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "lib/config/ZvHoldParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "tests/e2e/CredentialedRequest.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/support/RunGate.h"
#include "tests/support/TestMunged.h"

namespace {

// Where the log's first line of a state change of the step to the state
// ends; npos before there is one.
size_t changedTo(const std::string &log, const std::string &step, const std::string &state) {
    const std::string mark = "ZV: Step " + step + ": state change ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        size_t eol = log.find('\n', at);
        if (eol == std::string::npos) return std::string::npos;
        if (log.substr(at, eol - at).find("->" + state + "(new)") != std::string::npos) return eol;
    }
    return std::string::npos;
}

// The request's answer; -100 when none came.
int holdRequest(int port, const char *owner, int type, const char *step) {
    ZvHoldParms p(CmdParms::CMD_FROM_USER);
    p.type = type;
    p.step_list.insert(string(step));
    return credentialedRequest(port, owner, HoldCmd, p);
}

TEST(HoldRelease, AHeldJobWaitsPastFreeSlotsAndRunsOnceReleased) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    if (getuid() != 0) GTEST_SKIP() << "the jobs' owner's credential needs root";
    StandinCluster c(TestMunged::configLine() +
                     "CM_DEBUG = D_ALWAYS D_DETAIL D_JOBQUEUE D_SCHEDULE\n");
    RunGate gate(c.tmp / "gate");
    ASSERT_TRUE(gate.ok());
    std::string jobs;
    for (int i = 0; i < 2; i++) {
        jobs += "small";
        for (const std::string &a : gate.behind({"/bin/true"})) jobs += " \"" + a + "\"";
        jobs += "\n";
    }
    jobs += "small /bin/true\n";
    ASSERT_TRUE(c.startMachine()) << c.report();
    ASSERT_TRUE(c.startSchedd(jobs));
    // Both slots are taken by the jobs at the gate; the third waits.
    ASSERT_TRUE(c.scheddShows("step 127.0.0.1.1.0 runs as pid")) << c.report();
    ASSERT_TRUE(c.scheddShows("step 127.0.0.1.2.0 runs as pid")) << c.report();
    ASSERT_TRUE(c.logShows("enqueue_step 127.0.0.1.3.0.\n")) << c.report();

    const char *third = "127.0.0.1.3.0";
    EXPECT_EQ(holdRequest(c.negotiator_port, c.user.c_str(), ZvHoldParms::HOLD_USER, third), 0)
        << c.report();
    ASSERT_TRUE(c.scheddShows("order JobFlagsCmd (4) taken and answered 1.")) << c.report();
    ASSERT_TRUE(c.logShows("Step 127.0.0.1.3.0 enqueued HOLD\n")) << c.report();

    gate.openUp();
    ASSERT_TRUE(c.scheddShows("reported JobCompletedCmd (10) for step 127.0.0.1.1.0"))
        << c.report();
    ASSERT_TRUE(c.scheddShows("reported JobCompletedCmd (10) for step 127.0.0.1.2.0"))
        << c.report();
    // A dispatch after both completions found the slots free and left it.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::string log = c.logText();
            size_t one = changedTo(log, "127.0.0.1.1.0", "COMPLETED");
            size_t two = changedTo(log, "127.0.0.1.2.0", "COMPLETED");
            if (one == std::string::npos || two == std::string::npos) return false;
            // The pass that took the later completion has ended when the
            // next one begins.
            size_t next = log.find("Dispatching.\n", std::max(one, two));
            return next != std::string::npos &&
                   log.find("Dispatching.\n", next + 1) != std::string::npos;
        },
        StandinCluster::DEADLINE))
        << c.report();
    EXPECT_EQ(changedTo(c.logText(), third, "PENDING"), std::string::npos) << c.report();

    EXPECT_EQ(holdRequest(c.negotiator_port, c.user.c_str(), ZvHoldParms::HOLD_RELEASE, third), 0)
        << c.report();
    ASSERT_TRUE(c.scheddShows("reported JobCompletedCmd (10) for step 127.0.0.1.3.0"))
        << c.report();
    EXPECT_NE(changedTo(c.logText(), third, "PENDING"), std::string::npos) << c.report();

    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

}  // namespace
