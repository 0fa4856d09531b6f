// The master's time-wait switch, its recycle and the stop asked for, in
// process: the switch turns on only what was off and back only what it
// turned on; a recycle re-executes MASTER with its base name, the kept
// options and "-r", and one that cannot re-execute ends the master with 1.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lib/fwork/Printer.h"
#include "lib/fwork/RASModule.h"
#include "master/Master.h"
#include "tests/master/FakeDaemonHost.h"

namespace {

class MasterSignalsTest : public ::testing::Test {
protected:
    // A death test's child runs the test again from the start: it takes
    // the folder its parent made.
    void SetUp() override {
        const char *given = getenv(DIR_VAR);
        if (given != nullptr) {
            dir = given;
        } else {
            char pattern[] = "/tmp/zvmsignalsXXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            dir = pattern;
            setenv(DIR_VAR, dir.c_str(), 1);
            made = true;
        }
        sw = dir + "/tcp_tw_recycle";
        setenv("ZV_TEST_ONLY_TCP_TW_RECYCLE_FILE", sw.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZV_TEST_ONLY_TCP_TW_RECYCLE_FILE");
        if (!made) return;
        unsetenv(DIR_VAR);
        std::filesystem::remove_all(dir);
    }
    std::string switchState() {
        std::ifstream in(sw);
        std::string s;
        in >> s;
        return s;
    }
    // A master initialised from the arguments, its MASTER the given program;
    // the arguments live on as a program's do.
    static Master *recyclingMaster(const std::string &exec, const std::vector<std::string> &given) {
        static std::vector<std::string> args;
        args = given;
        static PrinterToStderr to_stderr;
        Printer::setDefPrinter(&to_stderr);
        Master *m = new Master(1);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        m->initialize(static_cast<int>(args.size()), argv.data());
        m->MasterExec = exec.c_str();
        m->tcp_reuse_env_var_set = true;
        return m;
    }

    static constexpr const char *DIR_VAR = "ZV_MASTER_SIGNALS_TEST_DIR";
    std::string dir, sw;
    bool made = false;
};

TEST_F(MasterSignalsTest, TheSwitchTurnsOnOnlyWhatWasOffAndBackOnlyWhatItTurnedOn) {
    struct Case {
        bool asked;
        const char *before, *during, *after;  // "" for no file
    };
    const Case cases[] = {
        {true, "0", "1", "0"},
        {true, "1", "1", "1"},
        {false, "0", "0", "0"},
        {true, "", "", ""},
    };
    for (const Case &k : cases) {
        std::filesystem::remove(sw);
        if (*k.before != '\0') std::ofstream(sw) << k.before << "\n";
        Master m(1);
        m.tcp_reuse_env_var_set = k.asked;
        m.modifyTCPreuse();
        EXPECT_EQ(switchState(), k.during) << k.before << k.asked;
        m.restoreTCPreuse();
        EXPECT_EQ(switchState(), k.after) << k.before << k.asked;
        EXPECT_EQ(std::filesystem::exists(sw), *k.before != '\0');
    }
}

TEST_F(MasterSignalsTest, ARecycleReExecutesWithTheBaseNameTheKeptOptionsAndR) {
    const bool root = getuid() == 0;
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {{"/some/where/Zorva_master", "-f", "-n", "-d", "-q"},
         {"Zorva_master", "-f", "-d", "-q", "-r"}},
        // Only a root caller's directory is taken, and kept.
        {{"/some/where/Zorva_master", "-f", "-t", "-C", "/var/core"},
         root ? std::vector<std::string>{"Zorva_master", "-f", "-t", "-C", "/var/core", "-r"}
              : std::vector<std::string>{"Zorva_master", "-f", "-t", "-r"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given.size());
        std::ofstream(sw) << "0\n";
        std::ofstream(dir + "/Zorva_master.control") << "exit 0\n";
        std::filesystem::remove(dir + "/Zorva_master.record");
        setenv("ZV_FAKE_DAEMON_DIR", dir.c_str(), 1);
        setenv("ZV_FAKE_DAEMON_WATCH", sw.c_str(), 1);
        EXPECT_EXIT(
            {
                Master *m = recyclingMaster(fakeDaemonPath(), c.given);
                m->restart_master();
            },
            ::testing::ExitedWithCode(0), "");
        unsetenv("ZV_FAKE_DAEMON_DIR");
        unsetenv("ZV_FAKE_DAEMON_WATCH");
        std::vector<std::string> args;
        std::string watch;
        std::ifstream in(dir + "/Zorva_master.record");
        for (std::string l; std::getline(in, l);) {
            if (l.rfind("arg=", 0) == 0) args.push_back(l.substr(4));
            if (l.rfind("watch=", 0) == 0) watch = l.substr(6);
        }
        EXPECT_EQ(args, c.kept);
        // Off again before the new image ran.
        EXPECT_EQ(watch, "0");
    }
}

TEST_F(MasterSignalsTest, ARecycleWhoseMasterIsGoneLogsTheFailureAndEndsWithOne) {
    const std::string gone = dir + "/gone";
    EXPECT_EXIT(
        {
            Master *m = recyclingMaster(gone, {"/some/where/Zorva_master", "-f"});
            m->restart_master();
            for (;;) pause();  // the shutdown thread ends the process
        },
        ::testing::ExitedWithCode(1),
        "Error: Exec of \"Zorva_master\" on \".+\" failed - errno = 2\\. Zorvane will be "
        "terminated\\.");
}

TEST_F(MasterSignalsTest, AStopAskedForLogsItAndEndsWithZero) {
    EXPECT_EXIT(
        {
            Master *m = recyclingMaster("/bin/true", {"/some/where/Zorva_master", "-f"});
            m->shutdownCmd();
            for (;;) pause();  // the shutdown thread ends the process
        },
        ::testing::ExitedWithCode(0), "Master shutting down now\\.");
}

// A stop closes the RAS log only on a machine with a manager role: what was
// queued for it is written out then, and stays unwritten without a role.
TEST_F(MasterSignalsTest, AStopWritesOutTheRasLogOnlyWithAManagerRole) {
    for (int state : {0, 1}) {
        std::string ras = dir + "/MASTER.RAS." + std::to_string(state);
        EXPECT_EXIT(
            {
                Master *m = recyclingMaster("/bin/true", {"/some/where/Zorva_master", "-f"});
                RASModule *r = new RASModule(ras.c_str(), 10, 1000, "/bin/true", "python", "w");
                RASModule::setDefRASModule(r);
                r->queueMsg(new string("ZV001003 queued\n"));
                m->CM_state = state;
                m->shutdownCmd();
                for (;;) pause();  // the shutdown thread ends the process
            },
            ::testing::ExitedWithCode(0), "Master shutting down now\\.");
        std::ifstream in(ras);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, state != 0 ? "ZV001003 queued\n" : "") << state;
    }
}

}  // namespace
