// The values the master derives from its configuration: the restart limit
// and interval, and each manager role's heartbeat and timeout; what its
// initialisation takes from the command line and the command table it
// stores; and what its destructor gives back.
#include "master/Master.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/config/ZvConfig.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandTable.h"
#include "lib/fwork/Debug.h"
#include "master/DaemonProcess.h"
#include "master/MasterCommands.h"
#include "tests/support/LogCapture.h"

namespace {

// A configuration that passes every fatal check, plus the test's lines.
class MasterParams : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the folder's name over the X characters, so this has to be an array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/zvmasterXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        previous = getenv("ZORVA_MASTER_CONFIG") != nullptr ? getenv("ZORVA_MASTER_CONFIG") : "";
        setenv("ZORVA_MASTER_CONFIG", (dir + "/Zorva.cfg").c_str(), 1);
        // Names Zorva_config without a folder; readWith() writes that file beside this one, so a
        // test has to call it before it uses the master.
        std::ofstream(dir + "/Zorva.cfg") << "ZorvaUserid = nobody\nZorvaConfig = Zorva_config\n";
    }
    void TearDown() override {
        master.reset();
        unlink((dir + "/Zorva.cfg").c_str());
        unlink((dir + "/Zorva_config").c_str());
        // Removes only an empty folder and its result isn't looked at, so a test that leaves
        // another file here has to unlink it as well.
        rmdir(dir.c_str());
        if (previous.empty())
            unsetenv("ZORVA_MASTER_CONFIG");
        else
            setenv("ZORVA_MASTER_CONFIG", previous.c_str(), 1);
    }
    // Reads the configuration through the master's own step.
    Master &readWith(const std::string &lines) {
        // Writes the whole file anew, the required settings first and the test's lines after them.
        // The stream is closed at the end of the statement, before the master reads the file.
        std::ofstream(dir + "/Zorva_config") << "MASTER = /bin/true\n"
                                                "MASTER_LOG = "
                                             << dir
                                             << "/MasterLog\n"
                                                "ZORVA_ADMIN = root\n"
                                             << lines;
        // Replaces the master of an earlier call, so a reference returned before is no longer
        // valid.
        master = std::make_unique<Master>(1);
        master->init_params();
        return *master;
    }

    std::string dir;
    std::string previous;
    std::unique_ptr<Master> master;
};

// One value of RESTARTS_PER_HOUR with what the master makes of it; reduced tells whether the
// warning is logged.
struct RestartCase {
    int configured;
    int per_hour;
    int interval_ms;
    bool reduced;
};

// Adds only the parameter interface, because MasterParams already derives from ::testing::Test and
// TestWithParam would bring it in a second time.
class MasterRestarts : public MasterParams, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(MasterRestarts, TheLimitIsAtMost120AndGivesTheInterval) {
    const RestartCase &c = GetParam();
    // In place before readWith(), as the warning is written while the configuration is read.
    LogCapture log(DBG_ALWAYS);
    Master &m = readWith("RESTARTS_PER_HOUR = " + std::to_string(c.configured) + "\n");
    EXPECT_EQ(m.RestartsPerHour, c.per_hour);
    // The milliseconds of an hour divided by the limit, with the fraction dropped: 3600000 / 7
    // gives 514285, and 3600000 / 120 gives 30000. A limit of 0 can't be divided by and gets the
    // fixed 32767.
    EXPECT_EQ(m.RestartInterval, c.interval_ms);
    EXPECT_EQ(log->contains("Reduced RESTARTS_PER_HOUR to 120\n"), c.reduced) << log->text();
    EXPECT_FALSE(m.shuttingDownMaster());
}

// 200 and 120 end with the same limit and interval, but only 200 is logged as reduced: 120 itself
// is still allowed.
INSTANTIATE_TEST_SUITE_P(Values, MasterRestarts,
                         ::testing::Values(RestartCase{200, 120, 30000, true},
                                           RestartCase{120, 120, 30000, false},
                                           RestartCase{7, 7, 514285, false},
                                           RestartCase{0, 0, 32767, false}),
                         [](const ::testing::TestParamInfo<RestartCase> &i) {
                             // Googletest takes only letters, digits and underscores in these
                             // names, and each has to be unique, so two cases can't share a
                             // configured value.
                             return "Configured" + std::to_string(i.param.configured);
                         });

// The lines added to the configuration, then the heartbeat and the timeout expected for each of
// the three roles.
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
    // The interval follows the heartbeat after its default is applied, so a configured 0 gives 300
    // here too.
    EXPECT_EQ(m.cmrInterval, c.cm_heartbeat);
    EXPECT_EQ(m.RESD_heartbeat, c.resd_heartbeat);
    EXPECT_EQ(m.RESD_timeout, c.resd_timeout);
    EXPECT_EQ(m.resdrInterval, c.resd_heartbeat);
    EXPECT_EQ(m.RegMgr_heartbeat, c.regmgr_heartbeat);
    EXPECT_EQ(m.RegMgr_timeout, c.regmgr_timeout);
    EXPECT_EQ(m.regmgrrInterval, c.regmgr_heartbeat);
}

// The timeout is configured as a number of heartbeats and kept as their product: 60 and 3 give
// 180. A zero heartbeat is replaced before the product is taken, so 0 and 2 give 300 * 2 = 600. A
// zero count becomes 6, so 10 and 0 give 60. The first case leaves out the keywords of the other
// two roles, which still come to 300 and 1800.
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
        // Names just two cases; a third would repeat "EachItsOwn", and Googletest refuses
        // duplicate names.
        return std::string(i.index == 0 ? "AllZero" : "EachItsOwn");
    });

TEST_F(MasterParams, TheWarningsOfAZeroHeartbeatNameTheKeywordAndTheDefault) {
    LogCapture log(DBG_ALWAYS);
    readWith("CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 0\nCENTRAL_MANAGER_TIMEOUT = 0\n");
    EXPECT_TRUE(log->contains("WARNING: Value specified for CENTRAL_MANAGER_HEARTBEAT_INTERVAL\n"));
    EXPECT_TRUE(log->contains("WARNING: Value specified for CENTRAL_MANAGER_TIMEOUT (0) \n"));
    // The default named for the timeout is the finished product, 6 * 300, and not the count of 6.
    EXPECT_TRUE(log->contains("is invalid. Default value (1800) will be used.\n\n")) << log->text();
}

// What each option of the command line sets; only an option's second
// character counts.
struct OptionCase {
    // Without the program's name, which the test puts in front.
    std::vector<std::string> args;
    int foreground;  // the framework's count of -f
    int not_flag, term_log, drain, quiet, recycle, full_version;
    std::vector<std::string> kept;  // what a recycle passes on
};

class MasterOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(MasterOptions, EachOptionSetsItsFieldAndEveryFIsCounted) {
    const OptionCase &c = GetParam();
    // A global and not a field of the master, so it is cleared here and again at the end, or "-q"
    // would carry over into the next test.
    quietmode = 0;
    Master m(1);
    std::vector<std::string> args{"/some/where/Zorva_master"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Holds pointers into the strings of args, so args must not grow or change from here on. The
    // closing null is left out of the count passed to initialize(), as in a real argv.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    m.initialize(static_cast<int>(args.size()), argv.data());
    EXPECT_EQ(m.foregroundCount(), c.foreground);
    EXPECT_EQ(m.NotFlag, c.not_flag);
    EXPECT_EQ(m.TermLog, c.term_log);
    EXPECT_EQ(m.drain_startd, c.drain);
    EXPECT_EQ(quietmode, c.quiet);
    EXPECT_EQ(m.Master_Recycle, c.recycle);
    EXPECT_EQ(m.FullVersion, c.full_version);
    // Kept options are cut to two characters and not repeated: "-fx -t -dd -q -f" is kept as "-f
    // -t -d -q", although the foreground count is 2.
    EXPECT_EQ(m.kept_options, c.kept);
    EXPECT_STREQ(Master::programBaseName(), "Zorva_master");
    quietmode = 0;
}

// Repeating "-n" counts up to 2. "-V" alone gives FullVersion 1, and followed by "-E" it gives 2.
// Neither "-n", "-r" nor "-V" is passed on to a recycle.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, MasterOptions,
    ::testing::Values(
        OptionCase{{"-f"}, 1, 0, 0, 0, 0, 0, 0, {"-f"}},
        // Not first: counted, but main did not stay in the
        // foreground, so a recycle does not either.
        OptionCase{{"-n", "-f"}, 1, 1, 0, 0, 0, 0, 0, {}},
        OptionCase{{"-fx", "-t", "-dd", "-q", "-f"}, 2, 0, 1, 1, 1, 0, 0, {"-f", "-t", "-d", "-q"}},
        OptionCase{{"-n", "-n", "-r", "-V"}, 0, 2, 0, 0, 0, 1, 1, {}},
        OptionCase{{"-V", "-E"}, 0, 0, 0, 0, 0, 0, 2, {}}),
    [](const ::testing::TestParamInfo<OptionCase> &i) { return "Case" + std::to_string(i.index); });

// initialize stores the master's own table of 267 entries, one per code 0
// to 266 (their contents: MasterCommands_test), in place of the
// framework's.
TEST(MasterInitialize, StoresTheMastersCommandTable) {
    Master m(1);
    // An array, because argv takes pointers to characters that may be changed, which a literal
    // doesn't allow.
    char program[] = "Zorva_master";
    char *argv[] = {program, nullptr};
    m.initialize(1, argv);
    ASSERT_NE(m.commandTable(), nullptr);
    // Filled by the same function as the master's own table, so this test shows that initialize()
    // stores that table, not that its entries are right.
    CommandTable expected(MASTER_COMMAND_TABLE_SIZE);
    registerMasterCommands(expected);
    ASSERT_EQ(m.commandTable()->table_size(), 267);
    for (int code = 0; code < 267; ++code) {
        EXPECT_EQ(m.commandTable()->is_valid(code), expected.is_valid(code)) << code;
        EXPECT_STREQ(m.commandTable()->name(code), expected.name(code)) << code;
    }
    // One past the last code has to be turned down and not looked up.
    EXPECT_FALSE(m.commandTable()->is_valid(267));
}

// The destructor gives back the table's reference on each daemon.
TEST(MasterDestructor, ReleasesTheTablesReferenceOnEachDaemonAndEmptiesTheSlots) {
    // Declared outside the inner block, so it is still there to catch what the destructor logs at
    // the end of that block.
    LogCapture log(DBG_REFCOUNT);
    DaemonProcess *kept[Master::DAEMON_SLOTS] = {};
    {
        Master m(1);
        // Held while the slots are filled, and given back before m is destroyed.
        m.daemon_list_lock.p();
        for (int i : {Master::SCHEDD, Master::STARTD}) {
            kept[i] = DaemonProcess::allocateDaemonProcess(i);
            // Keeps the daemon alive past the master's destructor, so that its count can still be
            // read below. Two references are taken, the destructor drops one, and 1 is left.
            kept[i]->get_ref(nullptr);  // the test's
            kept[i]->get_ref(nullptr);  // the table's
            m.daemon_processes[i] = kept[i];
        }
        m.daemon_list_lock.v();
    }
    for (int i : {Master::SCHEDD, Master::STARTD}) {
        EXPECT_EQ(kept[i]->display_ref(), 1) << i;
        // Gives back the test's own reference, the last one.
        kept[i]->rel_ref(nullptr);
    }
    // One line for each of the two filled slots; the empty ones add none.
    EXPECT_EQ(log->count("Master::~Master() :  reference count decremented to 1\n"), 2u)
        << log->text();
}

}  // namespace
