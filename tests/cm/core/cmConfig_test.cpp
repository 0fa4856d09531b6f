/*
 * Feeds configuration text to a cm and checks what its config step logs, indexes and stores on the
 * machines. Most tests go through the fixture's configure, which reads the text, empties the log
 * and runs the step under the read lock, so their log checks see the step alone. The last test
 * does these steps itself because it needs the log of the reading too. The topology tests look at
 * the global path tables under their own lock, and a configuration that ends the process is tried
 * in a death test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/ZvCluster.h"
#include "lib/thread/SemaphoreGuard.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// The text of a line after its time-stamp header.
std::string body(const std::string &line) {
    // Finds the header field that starts with T and cuts after the blank that ends it: "a Tb c"
    // has " T" at 1 and the next blank at 4, which leaves "c". A line without such a field comes
    // back whole.
    size_t t = line.find(" T");
    size_t blank = t == std::string::npos ? std::string::npos : line.find(' ', t + 1);
    return blank == std::string::npos ? line : line.substr(blank + 1);
}

class cmConfigTest : public ::testing::Test {
protected:
    // Declared before process, so it captures from the construction of the cm on and is destroyed
    // after it.
    LogCapture log{DBG_DETAIL};
    std::unique_ptr<cm> process = std::make_unique<cm>();
    cmTestConfig config;
    // The value -1 means configure has not got as far as counting; a real count replaces it.
    int shared_after = -1;

    // As the framework calls it: with the Configuration Lock held for read.
    void configure(const std::string &text) {
        // A fatal failure here leaves only configure, not the test that called it; the test goes
        // on with whatever state there is.
        ASSERT_EQ(0, config.read(text));
        // Drops what the reading logged, so later counts cover process->config() alone.
        log->clear();
        ZvNetProcess::lockConfigRead();
        process->config();
        // Must be taken before the unlock, which would give up the very hold being counted.
        shared_after = ZvNetProcess::sharedCount();
        ZvNetProcess::unlockConfig();
    }
    std::vector<std::string> bodies() {
        std::vector<std::string> out;
        for (const std::string &l : log->lines()) out.push_back(body(l));
        return out;
    }
};

TEST_F(cmConfigTest, BannerFollowsTheRuntimeValues) {
    configure("SCHEDULER_TYPE = BACKFILL\n");
    std::vector<std::string> lines = bodies();
    // Fatal because the sizes are unsigned: with fewer than four lines, n - 4 would wrap to a huge
    // index.
    ASSERT_LE(4u, lines.size());
    size_t n = lines.size();
    EXPECT_EQ("*************************************************\n", lines[n - 4]);
    EXPECT_EQ("***       ZORVA_NEGOTIATOR STARTING UP        ***\n", lines[n - 3]);
    EXPECT_EQ("*************************************************\n", lines[n - 2]);
    EXPECT_EQ("\n", lines[n - 1]);
    EXPECT_EQ(1u, log->count("ZORVA_NEGOTIATOR STARTING UP"));
    // The text does not set this value, so the line shows the default of 5.
    EXPECT_EQ(1u, log->count("Min_CM_cycle_delay = 5\n"));
    EXPECT_EQ(1u, log->count("The BACKFILL scheduler will be used"));
    ASSERT_NE(nullptr, process->the_scheduler);
    EXPECT_EQ(1, shared_after);  // the caller's read hold is back
}

TEST_F(cmConfigTest, NoTopologyIndicesIndexNothing) {
    configure("machine node1 {\n    MAX_JOBS_SCHEDULED = 4\n}\n");
    // Held to the end of the test, so the path tables are read under their lock.
    SemaphoreReadGuard topology(process->globalTopologyPath_lock);
    EXPECT_EQ(0, ZvConfig::this_cluster->supportTopologyScheduling());
    EXPECT_EQ(0u, log->count("has been enqueued"));
    EXPECT_TRUE(process->globalSuperNodePath.empty());
    EXPECT_TRUE(process->globalSectorPath.empty());
}

TEST_F(cmConfigTest, MachinesOfOneSuperNodeShareAManager) {
    configure(
        "machine tnode1 {\n    SUPER_NODE = 7\n    SECTOR = 2\n}\n"
        "machine tnode2 {\n    SUPER_NODE = 7\n}\n");
    SemaphoreReadGuard topology(process->globalTopologyPath_lock);
    EXPECT_EQ(1, ZvConfig::this_cluster->supportTopologyScheduling());
    // Both machines name super node 7, so they share one entry, yet each is enqueued and logs its
    // own line. Only tnode1 names a sector, which gives one sector entry and one sector line.
    EXPECT_EQ(1u, process->globalSuperNodePath.size());
    EXPECT_EQ(1u, process->globalSectorPath.size());
    EXPECT_TRUE(process->globalSuperSegmentPath.empty());
    EXPECT_EQ(
        1u,
        log->count("CM supernode: cm::reconfig: tnode1 has been enqueued to BTreeManager (OK).\n"));
    EXPECT_EQ(
        1u,
        log->count("CM supernode: cm::reconfig: tnode2 has been enqueued to BTreeManager (OK).\n"));
    EXPECT_EQ(1u, log->count(
                      "CM sector: cm::reconfig: tnode1 has been enqueued to BTreeManager (OK).\n"));
}

TEST_F(cmConfigTest, EveryCurrentMachineTakesItsLimitAndExclusiveMark) {
    configure(
        "machine lim1 {\n    MAX_JOBS_SCHEDULED = 4\n    MASTER_NODE_EXCLUSIVE = true\n}\n"
        "machine lim2 {\n}\n");
    struct Case {
        const char *name;
        int max_steps_scheduled;
        bool exclusive;
    };
    // lim2 states neither keyword and so shows the defaults: -1 for the limit and no mark.
    for (const Case &c : {Case{"lim1", 4, true}, Case{"lim2", -1, false}}) {
        // The cast gives null both for an unknown name and for a Machine that is not a cmMachine;
        // the next check stops the test in either case.
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(c.name));
        ASSERT_NE(nullptr, m) << c.name;
        EXPECT_EQ(c.max_steps_scheduled, m->max_steps_scheduled) << c.name;
        EXPECT_EQ(c.exclusive, (m->machine_flags & CONFIG_MARK) != 0) << c.name;
        // Gives back the reference taken by the lookup; "test" is its label.
        m->rel_ref("test");
    }
}

TEST_F(cmConfigTest, TopologyWithoutSuperNodeEndsTheProcess) {
    // The block runs in a child process, so neither the exit nor the changed default printer
    // touches the test run. EXPECT_DEATH matches only what the child writes to stderr, hence the
    // printer set there.
    EXPECT_DEATH(
        {
            PrinterToStderr err;
            Printer::setDefPrinter(&err);
            configure("machine tnode3 {\n    SUPER_SEGMENT = 2\n}\n");
        },
        "The super node index for the CM machine is -1");
}

// Each warning of the reading shows once from the reading to the banner, the
// first parameter step included; a warning of a value derived from several
// statements is not repeated for the statements after it.
TEST_F(cmConfigTest, EachReadingWarningShowsOnceAtStartUp) {
    struct Case {
        const char *statement;
        const char *warning;  // after "FILE, line N: " when at_line
        // False for FLOATING_RESOURCES, whose warning is expected without a file and line in
        // front.
        bool at_line;
    };
    const Case cases[] = {
        {"MIN_CM_CYCLE_DELAY = abc",
         "the value \"abc\" of MIN_CM_CYCLE_DELAY is not valid; the default 5 is used.\n", true},
        {"MAX_CONNECTIONS = -5x",
         "the value \"-5x\" of MAX_CONNECTIONS is not valid; the default 256 is used.\n", true},
        {"CONNECTION_TIMEOUT = zz",
         "the value \"zz\" of CONNECTION_TIMEOUT is not valid; the default 30 is used.\n", true},
        {"SYSPRIO = (QDate - 1",
         "the expression \"(QDate - 1\" of SYSPRIO does not parse; the built-in expression \"0\" "
         "is used.\n",
         true},
        {"MACHPRIO = (1 +",
         "the expression \"(1 +\" of MACHPRIO does not parse; the built-in expression \"0 - "
         "(LoadAvg)\" is used.\n",
         true},
        {"MAX_CM_LOG = huge",
         "the value \"huge\" of MAX_CM_LOG is not valid; the default 67108864 is used.\n", true},
        {"FLOATING_RESOURCES = bad",
         "FLOATING_RESOURCES: \"bad\" is not of the form name(amount); it is ignored.\n", false},
        {"NO_SUCH_KEYWORD = 1", "NO_SUCH_KEYWORD is not a cluster-wide keyword; it is ignored.\n",
         true},
    };
    std::string text;
    for (const Case &c : cases) text += std::string(c.statement) + "\n";
    // Statements after the bad ones, which derive the values again if
    // anything does.
    text += "MAX_CM_CYCLE_DELAY = 60\nMAX_TOP_DOGS = 2\n";
    // Read directly and not through configure, which would clear the log and with it the warnings
    // under test.
    ASSERT_EQ(0, config.read(text));
    ZvNetProcess::lockConfigRead();
    process->config();
    ZvNetProcess::unlockConfig();
    int line = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        std::string expected = c.warning;
        if (c.at_line)
            expected =
                config.folder() + "/Zorva_config, line " + std::to_string(line) + ": " + expected;
        EXPECT_EQ(1u, log->count(expected)) << log->text();
        line++;
    }
    // The values in force are the defaults and the good statements'.
    EXPECT_EQ(5, ZvConfig::this_cluster->get_min_cm_cycle_delay());
    EXPECT_EQ(60, ZvConfig::this_cluster->get_max_cm_cycle_delay());
    EXPECT_EQ(2, ZvConfig::this_cluster->get_max_top_dogs());
}

}  // namespace
