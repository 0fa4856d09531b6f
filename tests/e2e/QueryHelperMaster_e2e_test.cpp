// The query helper under the real master, as root: with QRYHELPER_ENABLED
// 1 the master starts the real central manager and the helper beside it;
// the helper writes its banner to the central manager's log name followed
// by ".qryhelper" and refreshes its mirror; killed, it is started again;
// the master's SIGTERM ends it ("Killed by SIGTERM") and the master ends
// with status 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "tests/e2e/MasterFolder.h"

namespace {

constexpr std::chrono::milliseconds DEADLINE{60000};

size_t countOf(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The pid of the last "NAME started, pid = N" line; 0 when none.
pid_t lastStarted(const std::string &text, const std::string &name) {
    const std::string mark = name + " started, pid = ";
    size_t at = text.rfind(mark);
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + mark.size()));
}

class QueryHelperMaster : public MasterFolder {};

TEST_F(QueryHelperMaster, TheMasterStartsRestartsAndStopsTheHelper) {
    const std::string log = dir / "NegotiatorLog";
    configure("CENTRAL_MANAGER_LIST = " + localHostName() +
              "\nNEGOTIATOR = " + builtProgram("Zorva_negotiator") + "\nCM_LOG = " + log +
              "\nLOG_DIRECTORY = " + dir.path() +
              "\nCM_DEBUG = D_ALWAYS\nRESTARTS_PER_HOUR = 3\nmachine " + localHostName() +
              " {\n  STARTD_RUNS_HERE = false\n  SCHEDD_RUNS_HERE = false\n}\n");
    auto m = start({"-f"}, {"QRYHELPER_ENABLED=1", "QRYHELPER_INTERVAL=1"});
    ASSERT_TRUE(m->started());
    auto helperLog = [&] { return readFile(log + ".qryhelper"); };
    ASSERT_TRUE(waitUntil([&] { return countOf(helperLog(), "Get updated jobs from CM.\n") >= 2; },
                          DEADLINE))
        << output() << helperLog();
    std::string text = output();
    EXPECT_EQ(countOf(text, "Zorva_qryhelper started, pid = "), 1u) << text;
    EXPECT_EQ(countOf(helperLog(), "***       ZORVA_QRYHELPER STARTING UP         ***\n"), 1u);
    EXPECT_EQ(countOf(readFile(log), "ZORVA_NEGOTIATOR STARTING UP"), 1u);

    pid_t first = lastStarted(text, "Zorva_qryhelper");
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return countOf(output(), "Zorva_qryhelper started, pid = ") >= 2; },
                          DEADLINE))
        << output();
    EXPECT_NE(lastStarted(output(), "Zorva_qryhelper"), first);
    ASSERT_TRUE(waitUntil(
        [&] {
            return countOf(helperLog(), "***       ZORVA_QRYHELPER STARTING UP         ***\n") >= 2;
        },
        DEADLINE))
        << helperLog();

    ASSERT_TRUE(m->signal(SIGTERM));
    ASSERT_TRUE(m->waitExit(DEADLINE)) << output();
    EXPECT_TRUE(m->exitedNormally());
    EXPECT_EQ(m->exitCode(), 0) << output();
    EXPECT_EQ(countOf(helperLog(), "Killed by SIGTERM\n"), 1u) << helperLog();
    EXPECT_EQ(countOf(readFile(log), "Killed by SIGTERM\n"), 1u);
}

}  // namespace
