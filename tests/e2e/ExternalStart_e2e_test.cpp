// The external scheduler's start request end to end: the real central
// manager under SCHEDULER_TYPE "API", the request sent as a tool sends it,
// over TCP with a MUNGE credential, on the local cluster (the two
// stand-ins). The handed-in jobs stay idle; another user's request is
// refused with -7 before the step is looked up and starts nothing; an
// administrator's starts the step of one node on the stand-ins' machine,
// which runs there and completes with its program's code; a step without
// a node is refused with -13 and starts nothing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "tests/e2e/CredentialedRequest.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/support/TestMunged.h"

namespace {

// The request's answer; -100 when none came.
int startRequest(int port, const char *requester, const char *step) {
    StartParms p(CmdParms::CMD_FROM_USER);
    p.step_id = step;
    p.node_list.insert(string("127.0.0.1"));
    return credentialedRequest(port, requester, StartCmd, p);
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The states the log shows the step changing to, in order.
std::vector<std::string> stateChanges(const std::string &log, const std::string &step) {
    std::vector<std::string> states;
    const std::string head = "ZV: Step " + step + ": state change ";
    for (size_t p = log.find(head); p != std::string::npos; p = log.find(head, p + 1)) {
        const size_t to = log.find("(cur)->", p) + 7;
        states.push_back(log.substr(to, log.find("(new)", to) - to));
    }
    return states;
}

TEST(ExternalStart, OnTheLocalClusterAnAdministratorsRequestRunsTheStepToItsEnd) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    if (getuid() != 0) GTEST_SKIP() << "a credential of another user needs root";
    if (getpwnam("daemon") == nullptr) GTEST_SKIP() << "no user daemon to refuse";
    // The jobs' owner (nobody) administers the cluster; daemon does not.
    StandinCluster c(TestMunged::configLine() + "SCHEDULER_TYPE = API\nZORVA_ADMIN = nobody\n");
    ASSERT_TRUE(c.startMachine()) << c.report();
    ASSERT_TRUE(c.startSchedd("small nodes=1 /bin/sh -c \"exit 3\"\nsmall /bin/true\n"));
    const std::string first = "127.0.0.1.1.0", second = "127.0.0.1.2.0";
    ASSERT_TRUE(c.logShows("enqueue_step " + second + ".\n")) << c.report();

    EXPECT_EQ(startRequest(c.negotiator_port, "daemon", first.c_str()), -7) << c.report();
    ASSERT_TRUE(c.logShows("daemon not an adminstrator, job start command rejected.\n"))
        << c.report();
    // The refusal comes before the step is looked up: no start order went
    // and neither job was made pending.
    EXPECT_EQ(occurrences(c.scheddText(), "JobStart (3) for step"), 0u) << c.scheddText();
    EXPECT_EQ(c.logText().find("Received Start Command for step"), std::string::npos) << c.report();
    EXPECT_EQ(c.logText().find("->PENDING(new)"), std::string::npos) << c.report();

    // The administrator's request starts the step on the stand-ins'
    // machine; it runs there and completes with its program's wait status.
    EXPECT_EQ(startRequest(c.negotiator_port, "nobody", first.c_str()), 0) << c.report();
    ASSERT_TRUE(c.scheddShows("reported JobCompletedCmd (10) for step " + first +
                              " with completion code " + std::to_string(3 << 8) +
                              ": answered 1.\n"))
        << c.report();
    EXPECT_EQ(occurrences(c.scheddText(), "JobStart (3) for step " + first), 1u) << c.report();
    // The central manager applies a report after answering it.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::string> s = stateChanges(c.logText(), first);
            return !s.empty() && s.back() == "COMPLETED";
        },
        StandinCluster::DEADLINE))
        << c.report();
    EXPECT_EQ(stateChanges(c.logText(), first),
              (std::vector<std::string>{"PENDING", "STARTING", "RUNNING", "COMPLETED"}))
        << c.report();

    // A step without a node would start nothing: it is refused and stays idle.
    EXPECT_EQ(startRequest(c.negotiator_port, "nobody", second.c_str()), -13) << c.report();
    EXPECT_TRUE(stateChanges(c.logText(), second).empty()) << c.report();
    EXPECT_EQ(occurrences(c.scheddText(), "JobStart (3) for step " + second), 0u) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

}  // namespace
