#include "master/DaemonProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/config/ZvConfig.h"
#include "lib/thread/Thread.h"
#include "tests/master/DaemonFolderFixture.h"
#include "tests/master/FakeDaemonHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

class DaemonProcessTest : public DaemonFolderFixture {
protected:
    DaemonProcessTest() : DaemonFolderFixture("/tmp/zvdaemonXXXXXX") {}

    void configure(const std::string &extra = "") {
        ASSERT_EQ(readTestConfiguration(configText(extra)), 0);
    }
    void control(const char *who, const std::string &what) {
        std::ofstream(dir + "/" + who + ".control") << what << "\n";
    }
    // The arguments of the last start, argument 0 first.
    std::vector<std::string> lastArgs(const char *who) {
        std::vector<std::string> args;
        for (const std::string &l : record(who)) {
            if (l == "start") args.clear();
            if (l.rfind("arg=", 0) == 0) args.push_back(l.substr(4));
        }
        return args;
    }
};

TEST_F(DaemonProcessTest, EachIndexGivesItsKindAndOnlyZeroToSixGiveOne) {
    configure();
    const char *names[] = {"Zorva_negotiator", "Zorva_schedd",       "Zorva_startd",   "Zorva_kbdd",
                           "Zorva_region_mgr", "Zorva_resource_mgr", "Zorva_qryhelper"};
    for (int i = 0; i < 7; ++i) {
        DaemonProcess *d = DaemonProcess::allocateDaemonProcess(i);
        ASSERT_NE(d, nullptr) << i;
        EXPECT_EQ(d->display_ref(), 0);
        EXPECT_EQ(d->coredumpdir(), "/tmp");  // until configured
        d->validate();
        EXPECT_EQ(d->name(), names[i]);
        d->get_ref(nullptr);
        d->rel_ref(nullptr);
    }
    EXPECT_EQ(DaemonProcess::allocateDaemonProcess(7), nullptr);
    EXPECT_EQ(DaemonProcess::allocateDaemonProcess(-1), nullptr);
}

TEST_F(DaemonProcessTest, ValidationRefusesAMissingOrUnrunnableProgramOrLog) {
    std::string fake = fakeDaemonPath();
    std::string plain = dir + "/not_executable";
    std::ofstream(plain) << "x";
    chmod(plain.c_str(), 0644);
    struct Case {
        int index;
        std::string config;
        int result;
        std::string line;   // in the log
        std::string entry;  // the system error log entry
    };
    const std::string logs = "SCHEDD_LOG = /l\nSTARTD_LOG = /l\nSTARTER_LOG = /l\n";
    const Case cases[] = {
        {1, logs, -1, "Zorva_schedd not specified in config file.\n",
         "Zorva_schedd not specified in config file."},
        {1, logs + "SCHEDD = " + plain + "\n", -1,
         "Zorva_schedd=" + plain + ": cannot execute. accessx rc = -1, errno = 13\n",
         "Zorva_schedd=" + plain + ": cannot execute."},
        {1, logs + "SCHEDD = " + dir + "/none\n", -1,
         "Zorva_schedd=" + dir + "/none: cannot execute. accessx rc = -1, errno = 2\n",
         "Zorva_schedd=" + dir + "/none: cannot execute."},
        {1, "SCHEDD = " + fake + "\n", -1, "Zorva_schedd log not specified in config file.\n",
         "Zorva_schedd log not specified in config file."},
        {1, logs + "SCHEDD = " + fake + "\n", 1, "", ""},
        // The execution daemon is valid only with a valid starter.
        {2, logs + "STARTD = " + fake + "\nSTARTER = " + dir + "/none\n", -1,
         "Zorva_starter=" + dir + "/none: cannot execute. accessx rc = -1, errno = 2\n",
         "Zorva_starter=" + dir + "/none: cannot execute."},
        {2, logs + "STARTD = " + fake + "\nSTARTER = " + fake + "\n", 1, "", ""},
    };
    for (const Case &k : cases) {
        ASSERT_EQ(readTestConfiguration(k.config), 0);
        host.error_entries.clear();
        LogCapture log;
        DaemonProcess *d = DaemonProcess::allocateDaemonProcess(k.index);
        EXPECT_EQ(d->validate(), k.result) << k.config;
        std::string text = log->text();
        if (k.line.empty()) {
            EXPECT_TRUE(host.error_entries.empty()) << k.config;
        } else {
            EXPECT_NE(text.find(k.line), std::string::npos) << text;
            ASSERT_EQ(host.error_entries.size(), 1u) << k.config;
            EXPECT_EQ(host.error_entries[0].first, DaemonProcess::VALIDATION_ENTRY);
            EXPECT_EQ(host.error_entries[0].second, k.entry);
        }
        delete d;
    }
}

TEST_F(DaemonProcessTest, TheQueryHelperRunsBesideTheCentralManagerUnlessQryhelperNamesIt) {
    unsetenv("QRYHELPER");
    ASSERT_EQ(readTestConfiguration("NEGOTIATOR = /opt/x/bin/Zorva_negotiator\n"
                                    "CM_LOG = /var/log/CMLog\n"
                                    "CORE_DIRECTORY = /cores\n"),
              0);
    QryhelperProcess q;
    q.validate();
    EXPECT_EQ(q.executable(), "/opt/x/bin/Zorva_qryhelper");
    EXPECT_EQ(q.log(), "/var/log/CMLog.qryhelper");
    EXPECT_EQ(q.coredumpdir(), "/cores");
    setenv("QRYHELPER", "/elsewhere/helper", 1);
    q.validate();
    EXPECT_EQ(q.executable(), "/elsewhere/helper");
    unsetenv("QRYHELPER");

    // No directory part, no central manager log: nothing to run, no log.
    ASSERT_EQ(readTestConfiguration("NEGOTIATOR = Zorva_negotiator\n"), 0);
    q.validate();
    EXPECT_EQ(q.executable(), "");
    EXPECT_EQ(q.log(), "");
}

struct ArgsCase {
    int index;
    const char *who;
    int drained;
    bool core;
    std::vector<std::string> after_name;  // COMM and CORE stand for the directories
};

TEST_F(DaemonProcessTest, EachKindIsStartedWithItsArgumentVector) {
    const ArgsCase cases[] = {
        {2, "Zorva_startd", 1, true, {"-f", "-d", "-C", "CORE", "-c", "COMM"}},
        {2, "Zorva_startd", 0, true, {"-f", "-C", "CORE", "-c", "COMM"}},
        {2, "Zorva_startd", 1, false, {"-f", "-d", "-c", "COMM"}},
        {1, "Zorva_schedd", 1, true, {"-f", "-c", "COMM", "-C", "CORE"}},
        {1, "Zorva_schedd", 0, false, {"-f", "-c", "COMM"}},
        {0, "Zorva_negotiator", 0, true, {"-f", "-c", "COMM", "-C", "CORE"}},
        {3, "Zorva_kbdd", 0, false, {"-f", "-c", "COMM"}},
        {4, "Zorva_region_mgr", 0, true, {"-f", "-c", "COMM", "-C", "CORE"}},
        {5, "Zorva_resource_mgr", 0, false, {"-f", "-c", "COMM"}},
    };
    const std::string core = dir + "/cores";
    for (const ArgsCase &k : cases) {
        std::string extra;
        if (k.core) extra = "CORE_DIRECTORY = " + core + "\n";
        configure(extra);
        host.drained = k.drained;
        unlink((dir + "/" + k.who + ".record").c_str());
        DaemonProcess *d = DaemonProcess::allocateDaemonProcess(k.index);
        ASSERT_EQ(d->validate(), 1) << k.who;
        d->get_ref(nullptr);
        d->startDaemonThread();
        ASSERT_TRUE(waitUntil([&] { return count(k.who, "ready") >= 1; })) << k.who;
        d->terminateDaemon();
        EXPECT_EQ(d->waitForDeath(10000), 0);
        std::vector<std::string> want = {k.who};
        for (const std::string &a : k.after_name) {
            want.push_back(a == "COMM" ? dir : a == "CORE" ? core : a);
        }
        EXPECT_EQ(lastArgs(k.who), want) << k.who << " drained " << k.drained;
        // The supervisor has ended, its last log line written.
        ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
        EXPECT_EQ(d->display_ref(), 1);
        d->rel_ref(nullptr);
    }
}

TEST_F(DaemonProcessTest, ADyingDaemonIsRestartedAtOnceUntilItExceedsTheLimit) {
    struct Case {
        std::string control;
        int limit;
        std::string death_line;
    };
    const Case cases[] = {
        {"exit 3", 3,
         "\"Zorva_schedd (configured as " + fakeDaemonPath() +
             ")\" on \"here\" exited with status 3, attempting to restart.\n"},
        {"exit 0", 1,
         "\"Zorva_schedd (configured as " + fakeDaemonPath() +
             ")\" on \"here\" exited with status 0, attempting to restart.\n"},
        {"signal 11", 2,
         "\"Zorva_schedd\" on \"here\" died due to signal 11, attempting to restart\n"},
        {"exit 1", 0,
         "\"Zorva_schedd (configured as " + fakeDaemonPath() +
             ")\" on \"here\" exited with status 1, attempting to restart.\n"},
    };
    for (const Case &k : cases) {
        configure();
        host.reset();
        host.restarts_per_hour = k.limit;
        unlink((dir + "/Zorva_schedd.record").c_str());
        control("Zorva_schedd", k.control);
        LogCapture log;
        DaemonProcess *d = DaemonProcess::allocateDaemonProcess(1);
        ASSERT_EQ(d->validate(), 1);
        d->get_ref(nullptr);
        d->startDaemonThread();
        ASSERT_TRUE(waitUntil([&] { return host.shutdownRc() != -1; })) << k.control;
        // The supervisor has ended, its last log line written.
        ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
        EXPECT_EQ(d->display_ref(), 1);
        EXPECT_EQ(host.shutdownRc(), 1) << k.control;
        EXPECT_EQ(count("Zorva_schedd", "start"), k.limit + 1) << k.control;
        EXPECT_EQ(d->restarts(), k.limit + 1);
        // One obituary: the first death finds the count at 0.
        EXPECT_EQ(host.obituaries.size(), 1u) << k.control;
        EXPECT_EQ(host.exceeded, std::vector<std::string>{"Zorva_schedd"}) << k.control;
        EXPECT_EQ(host.config_reads_held_at_end, 0);
        EXPECT_EQ(host.obituary_config_held, 1);
        std::string text = log->text();
        int deaths = 0;
        for (size_t at = 0; (at = text.find(k.death_line, at)) != std::string::npos; ++at) ++deaths;
        EXPECT_EQ(deaths, k.limit + 1) << text;
        d->rel_ref(nullptr);
    }
}

TEST_F(DaemonProcessTest, KilledBySignalNineGetsNoObituaryButIsCountedAndRestarted) {
    configure();
    host.restarts_per_hour = 1;
    control("Zorva_schedd", "signal 9");
    DaemonProcess *d = DaemonProcess::allocateDaemonProcess(1);
    ASSERT_EQ(d->validate(), 1);
    d->get_ref(nullptr);
    d->startDaemonThread();
    ASSERT_TRUE(waitUntil([&] { return host.shutdownRc() != -1; }));
    // The supervisor has ended, its last log line written.
    ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
    EXPECT_EQ(d->display_ref(), 1);
    EXPECT_EQ(count("Zorva_schedd", "start"), 2);
    EXPECT_TRUE(host.obituaries.empty());
    d->rel_ref(nullptr);
}

TEST_F(DaemonProcessTest, AStoppedDaemonGetsSigtermAndNoObituaryNorRestart) {
    configure();
    DaemonProcess *d = DaemonProcess::allocateDaemonProcess(1);
    ASSERT_EQ(d->validate(), 1);
    d->get_ref(nullptr);
    d->startDaemonThread();
    ASSERT_TRUE(waitUntil([&] { return count("Zorva_schedd", "ready") == 1; }));
    d->reconfigDaemon();
    ASSERT_TRUE(waitUntil([&] { return count("Zorva_schedd", "signal 1") == 1; }));
    d->terminateDaemon();
    EXPECT_EQ(d->waitForDeath(10000), 0);
    // The supervisor has ended, its last log line written.
    ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
    EXPECT_EQ(d->display_ref(), 1);
    EXPECT_EQ(count("Zorva_schedd", "signal 15"), 1);
    EXPECT_EQ(count("Zorva_schedd", "start"), 1);
    EXPECT_TRUE(host.obituaries.empty());
    EXPECT_EQ(host.shutdownRc(), -1);
    EXPECT_EQ(d->runsHere(), 0);
    d->rel_ref(nullptr);
}

TEST_F(DaemonProcessTest, ADaemonIgnoringSigtermOutlastsABoundedWait) {
    configure();
    control("Zorva_schedd", "ignore-term");
    DaemonProcess *d = DaemonProcess::allocateDaemonProcess(1);
    ASSERT_EQ(d->validate(), 1);
    d->get_ref(nullptr);
    d->startDaemonThread();
    ASSERT_TRUE(waitUntil([&] { return count("Zorva_schedd", "ready") == 1; }));
    d->terminateDaemon();
    ASSERT_TRUE(waitUntil([&] { return count("Zorva_schedd", "signal 15") == 1; }));
    EXPECT_EQ(d->waitForDeath(50), -1);
    d->sendSignal(SIGKILL);
    EXPECT_EQ(d->waitForDeath(10000), 0);
    // The supervisor has ended, its last log line written.
    ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
    EXPECT_EQ(d->display_ref(), 1);
    d->rel_ref(nullptr);
}

class UnstartableSchedd : public ScheddProcess {
public:
    int spawn() override { return -1; }
};

TEST_F(DaemonProcessTest, AProgramThatCannotStartEndsSupervisionAndShutsTheMasterDown) {
    configure();
    DaemonProcess *d = new UnstartableSchedd();
    ASSERT_EQ(d->validate(), 1);
    d->get_ref(nullptr);
    LogCapture log;
    d->startDaemonThread();
    ASSERT_TRUE(waitUntil([&] { return host.shutdownRc() != -1; }));
    // The supervisor has ended, its last log line written.
    ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
    EXPECT_EQ(d->display_ref(), 1);
    EXPECT_EQ(host.shutdownRc(), 1);
    EXPECT_NE(log->text().find("Cannot spawn new Zorva_schedd Process\n"), std::string::npos);
    EXPECT_EQ(d->waitForDeath(0), 0);  // the death event is posted
    d->rel_ref(nullptr);
}

TEST_F(DaemonProcessTest, WithTheNOptionNoThreadIsStarted) {
    configure();
    host.not_started = 1;
    LogCapture log;
    DaemonProcess *d = DaemonProcess::allocateDaemonProcess(1);
    ASSERT_EQ(d->validate(), 1);
    d->get_ref(nullptr);
    d->startDaemonThread();
    EXPECT_EQ(d->display_ref(), 1);
    EXPECT_NE(log->text().find("NOT Starting \"" + fakeDaemonPath() +
                               "\" because the -n option was specified.\n"),
              std::string::npos);
    EXPECT_TRUE(record("Zorva_schedd").empty());
    d->rel_ref(nullptr);
}

TEST_F(DaemonProcessTest, TheRestartCountGoesDownByOneAndNeverBelowZero) {
    configure();
    host.restarts_per_hour = 5;
    DaemonProcess *d = DaemonProcess::allocateDaemonProcess(1);
    ASSERT_EQ(d->validate(), 1);
    d->get_ref(nullptr);
    d->decrementRestartCount();
    EXPECT_EQ(d->restarts(), 0);
    d->startDaemonThread();
    for (int deaths = 1; deaths <= 2; ++deaths) {
        ASSERT_TRUE(waitUntil([&] { return count("Zorva_schedd", "ready") == deaths; }));
        d->sendSignal(SIGKILL);
    }
    // The count goes up before the program starts again.
    ASSERT_TRUE(waitUntil([&] { return count("Zorva_schedd", "ready") == 3; }));
    EXPECT_EQ(d->restarts(), 2);
    d->decrementRestartCount();
    EXPECT_EQ(d->restarts(), 1);
    d->decrementRestartCount();
    d->decrementRestartCount();
    EXPECT_EQ(d->restarts(), 0);
    d->terminateDaemon();
    EXPECT_EQ(d->waitForDeath(10000), 0);
    // The supervisor has ended, its last log line written.
    ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
    EXPECT_EQ(d->display_ref(), 1);
    d->rel_ref(nullptr);
}

}  // namespace
