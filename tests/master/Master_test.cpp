// The values the master derives from its configuration: the restart limit
// and interval, and each manager role's heartbeat and timeout; and the
// command table its initialisation makes.
#include "master/Master.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "lib/config/ZvConfig.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandTable.h"
#include "lib/fwork/Debug.h"
#include "tests/support/LogCapture.h"

namespace {

// A configuration that passes every fatal check, plus the test's lines.
class MasterParams : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zvmasterXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        previous = getenv("ZORVA_MASTER_CONFIG") != nullptr ? getenv("ZORVA_MASTER_CONFIG") : "";
        setenv("ZORVA_MASTER_CONFIG", (dir + "/Zorva.cfg").c_str(), 1);
        std::ofstream(dir + "/Zorva.cfg") << "ZorvaUserid = nobody\nZorvaConfig = Zorva_config\n";
    }
    void TearDown() override {
        master.reset();
        unlink((dir + "/Zorva.cfg").c_str());
        unlink((dir + "/Zorva_config").c_str());
        rmdir(dir.c_str());
        if (previous.empty())
            unsetenv("ZORVA_MASTER_CONFIG");
        else
            setenv("ZORVA_MASTER_CONFIG", previous.c_str(), 1);
    }
    // Reads the configuration through the master's own step.
    Master &readWith(const std::string &lines) {
        std::ofstream(dir + "/Zorva_config") << "MASTER = /bin/true\n"
                                                "MASTER_LOG = "
                                             << dir
                                             << "/MasterLog\n"
                                                "ZORVA_ADMIN = root\n"
                                             << lines;
        master = std::make_unique<Master>(1);
        master->init_params();
        return *master;
    }

    std::string dir;
    std::string previous;
    std::unique_ptr<Master> master;
};

struct RestartCase {
    int configured;
    int per_hour;
    int interval_ms;
    bool reduced;
};

class MasterRestarts : public MasterParams, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(MasterRestarts, TheLimitIsAtMost120AndGivesTheInterval) {
    const RestartCase &c = GetParam();
    LogCapture log(DBG_ALWAYS);
    Master &m = readWith("RESTARTS_PER_HOUR = " + std::to_string(c.configured) + "\n");
    EXPECT_EQ(m.RestartsPerHour, c.per_hour);
    EXPECT_EQ(m.RestartInterval, c.interval_ms);
    EXPECT_EQ(log->contains("Reduced RESTARTS_PER_HOUR to 120\n"), c.reduced) << log->text();
    EXPECT_FALSE(m.shuttingDownMaster());
}

INSTANTIATE_TEST_SUITE_P(Values, MasterRestarts,
                         ::testing::Values(RestartCase{200, 120, 30000, true},
                                           RestartCase{120, 120, 30000, false},
                                           RestartCase{7, 7, 514285, false},
                                           RestartCase{0, 0, 32767, false}),
                         [](const ::testing::TestParamInfo<RestartCase> &i) {
                             return "Configured" + std::to_string(i.param.configured);
                         });

struct HeartbeatCase {
    const char *lines;
    int cm_heartbeat, cm_timeout;
    int resd_heartbeat, resd_timeout;
    int regmgr_heartbeat, regmgr_timeout;
};

class MasterHeartbeats : public MasterParams,
                         public ::testing::WithParamInterface<HeartbeatCase> {};

TEST_P(MasterHeartbeats, EachRoleTakesItsOwnPairWithTheDefaultsBelowOne) {
    const HeartbeatCase &c = GetParam();
    Master &m = readWith(c.lines);
    EXPECT_EQ(m.CM_heartbeat, c.cm_heartbeat);
    EXPECT_EQ(m.CM_timeout, c.cm_timeout);
    EXPECT_EQ(m.cmrInterval, c.cm_heartbeat);
    EXPECT_EQ(m.RESD_heartbeat, c.resd_heartbeat);
    EXPECT_EQ(m.RESD_timeout, c.resd_timeout);
    EXPECT_EQ(m.resdrInterval, c.resd_heartbeat);
    EXPECT_EQ(m.RegMgr_heartbeat, c.regmgr_heartbeat);
    EXPECT_EQ(m.RegMgr_timeout, c.regmgr_timeout);
    EXPECT_EQ(m.regmgrrInterval, c.regmgr_heartbeat);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MasterHeartbeats,
    ::testing::Values(
        HeartbeatCase{"CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 0\nCENTRAL_MANAGER_TIMEOUT = 0\n", 300,
                      1800, 300, 1800, 300, 1800},
        HeartbeatCase{"CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 60\nCENTRAL_MANAGER_TIMEOUT = 3\n"
                      "RESOURCE_MANAGER_HEARTBEAT_INTERVAL = 0\nRESOURCE_MANAGER_TIMEOUT = 2\n"
                      "FAILOVER_HEARTBEAT_INTERVAL = 10\nFAILOVER_HEARTBEAT_RETRIES = 0\n",
                      60, 180, 300, 600, 10, 60}),
    [](const ::testing::TestParamInfo<HeartbeatCase> &i) {
        return std::string(i.index == 0 ? "AllZero" : "EachItsOwn");
    });

TEST_F(MasterParams, TheWarningsOfAZeroHeartbeatNameTheKeywordAndTheDefault) {
    LogCapture log(DBG_ALWAYS);
    readWith("CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 0\nCENTRAL_MANAGER_TIMEOUT = 0\n");
    EXPECT_TRUE(log->contains("WARNING: Value specified for CENTRAL_MANAGER_HEARTBEAT_INTERVAL\n"));
    EXPECT_TRUE(log->contains("WARNING: Value specified for CENTRAL_MANAGER_TIMEOUT (0) \n"));
    EXPECT_TRUE(log->contains("is invalid. Default value (1800) will be used.\n\n")) << log->text();
}

// The table the master serves with: one entry per code up to 266.
TEST(MasterInitialize, TheCommandTableHasAnEntryPerCodeUpTo266) {
    Master m(1);
    char program[] = "Zorva_master";
    char foreground[] = "-f";
    char *argv[] = {program, foreground, nullptr};
    m.initialize(2, argv);
    ASSERT_NE(m.commandTable(), nullptr);
    EXPECT_EQ(m.commandTable()->table_size(), 267);
    EXPECT_TRUE(m.commandTable()->is_valid(CMnotifyCmd));
    EXPECT_FALSE(m.commandTable()->is_valid(267));
}

}  // namespace
