#include "master/DaemonSlots.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/thread/Thread.h"
#include "master/RestartTimer.h"
#include "tests/master/DaemonFolderFixture.h"
#include "tests/master/FakeDaemonHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

class DaemonSlotsTest : public DaemonFolderFixture {
protected:
    DaemonSlotsTest() : DaemonFolderFixture("/tmp/zvslotsXXXXXX") {}

    void SetUp() override {
        DaemonFolderFixture::SetUp();
        here.host = "localhost";
    }
    void TearDown() override {
        table.terminateDaemons();
        // A supervisor still logs its last lines after its daemon ended.
        EXPECT_TRUE(
            waitUntil([&] { return Thread::active_thread_list.count() <= lasting_threads; }));
        DaemonFolderFixture::TearDown();
    }

    // Every program the fake, every log set; extra after the cluster values.
    void configure(const std::string &cluster, const std::string &stanzas = "") {
        ASSERT_EQ(readTestConfiguration(configText(cluster + stanzas)), 0);
    }
    std::vector<int> flags() {
        SimpleVector<int> f(7, 5);
        DaemonSlots::runnableDaemons(f, here);
        std::vector<int> v;
        for (int i = 0; i < 7; ++i) v.push_back(f[i]);
        return v;
    }
    int apply(UiList<DaemonProcess> &stop) {
        SimpleVector<int> f(7, 5);
        DaemonSlots::runnableDaemons(f, here);
        return table.startStopReconfig(f, stop);
    }
    DaemonProcess *slot(int i) {
        list_lock.pr();
        const SimpleVector<DaemonProcess *> &s = slots;
        DaemonProcess *d = i < s.size() ? s[i] : nullptr;
        list_lock.v();
        return d;
    }

    LocalDaemonSettings here;
    // Threads that stay for the rest of the process once started.
    int lasting_threads = 0;
    SimpleVector<DaemonProcess *> slots;
    Semaphore list_lock;
    DaemonSlots table{slots, list_lock};
};

TEST_F(DaemonSlotsTest, TheFlagsFollowTheManagerListsTheMachineAndTheRegion) {
    struct Case {
        std::string cluster;
        std::string stanza;
        int qryhelper_enabled;
        std::vector<int> want;  // CM, SCHEDD, STARTD, KBDD, REGMGR, RESD, QRYHELPER
    };
    const Case cases[] = {
        // First in the central-manager list: the helper only when enabled.
        {"CENTRAL_MANAGER_LIST = localhost other\n",
         "machine localhost {\n STARTD_RUNS_HERE = false\n SCHEDD_RUNS_HERE = false\n}\n",
         0,
         {1, 0, 0, 0, 0, 0, 0}},
        {"CENTRAL_MANAGER_LIST = localhost other\n",
         "machine localhost {\n STARTD_RUNS_HERE = false\n SCHEDD_RUNS_HERE = false\n}\n",
         1,
         {1, 0, 0, 0, 0, 0, 1}},
        // Second: neither, whatever the helper setting says.
        {"CENTRAL_MANAGER_LIST = other localhost\nRESOURCE_MANAGER_LIST = localhost\n",
         "machine localhost {\n}\n",
         1,
         {0, 1, 1, 0, 0, 1, 0}},
        {"KBDD_ENABLED = true\nREGION_MANAGER_LIST = east:localhost:other west:other\n",
         "machine localhost {\n REGION = east\n SCHEDD_RUNS_HERE = false\n}\n",
         0,
         {0, 0, 1, 1, 1, 0, 0}},
        // A region that names another machine first, or no region.
        {"REGION_MANAGER_LIST = east:other:localhost\n",
         "machine localhost {\n REGION = east\n}\n",
         0,
         {0, 1, 1, 0, 0, 0, 0}},
        {"REGION_MANAGER_LIST = east:localhost\n",
         "machine localhost {\n REGION = eastern\n}\n",
         0,
         {0, 1, 1, 0, 0, 0, 0}},
    };
    for (const Case &k : cases) {
        configure(k.cluster, k.stanza);
        here.qryhelper_enabled = k.qryhelper_enabled;
        EXPECT_EQ(flags(), k.want) << k.cluster << k.stanza;
    }
    LogCapture log(DBG_DETAIL);
    flags();
    EXPECT_TRUE(log->contains("RegMgr_runs_here = false\n"));
    EXPECT_TRUE(log->contains("Schedd_runs_here = true\n"));
}

TEST_F(DaemonSlotsTest, ValidationOfTheRunnableDaemonsReportsEveryInvalidOne) {
    configure("SCHEDD = " + dir + "/none\nKBDD_ENABLED = true\nKBDD = \n",
              "machine localhost {\n}\n");
    LogCapture log;
    SimpleVector<int> f(7, 5);
    EXPECT_EQ(DaemonSlots::validateRunnableDaemons(f, here), -1);
    EXPECT_TRUE(log->contains("Zorva_schedd=" + dir + "/none: cannot execute."));
    EXPECT_TRUE(log->contains("Zorva_kbdd not specified in config file.\n"));
    configure("", "machine localhost {\n}\n");
    EXPECT_EQ(DaemonSlots::validateRunnableDaemons(f, here), 1);
}

TEST_F(DaemonSlotsTest, ARereadStartsStopsAndSignalsToMatchTheFlags) {
    configure("CENTRAL_MANAGER_LIST = localhost\n", "machine localhost {\n}\n");
    UiList<DaemonProcess> stop;
    ASSERT_EQ(apply(stop), 1);
    EXPECT_EQ(stop.size(), 0);
    for (const char *who : {"Zorva_negotiator", "Zorva_schedd", "Zorva_startd"}) {
        ASSERT_TRUE(waitUntil([&] { return count(who, "ready") == 1; })) << who;
    }
    EXPECT_EQ(slot(3), nullptr);

    // Everything kept: SIGHUP to each, nothing new.
    ASSERT_EQ(apply(stop), 1);
    for (const char *who : {"Zorva_negotiator", "Zorva_schedd", "Zorva_startd"}) {
        ASSERT_TRUE(waitUntil([&] { return count(who, "signal 1") == 1; })) << who;
        EXPECT_EQ(count(who, "start"), 1) << who;
    }

    // The execution daemon turned off: SIGTERM, waited for, no obituary.
    configure("CENTRAL_MANAGER_LIST = localhost\n",
              "machine localhost {\n STARTD_RUNS_HERE = false\n}\n");
    DaemonProcess *startd = slot(2);
    ASSERT_NE(startd, nullptr);
    startd->get_ref(nullptr);  // to look at it once the table let it go
    ASSERT_EQ(apply(stop), 1);
    EXPECT_EQ(slot(2), nullptr);
    ASSERT_EQ(stop.size(), 1);
    DaemonSlots::awaitStopped(stop);
    EXPECT_EQ(stop.size(), 0);
    EXPECT_EQ(count("Zorva_startd", "signal 15"), 1);
    ASSERT_TRUE(waitUntil([&] { return startd->display_ref() == 1; }));
    startd->rel_ref(nullptr);
    EXPECT_TRUE(host.obituaries.empty());
    EXPECT_TRUE(host.exceeded.empty());
    ASSERT_TRUE(waitUntil([&] { return count("Zorva_schedd", "signal 1") == 2; }));

    // A job-queue daemon whose program can no longer run is left alone.
    configure("CENTRAL_MANAGER_LIST = localhost\nSCHEDD = " + dir + "/none\n",
              "machine localhost {\n STARTD_RUNS_HERE = false\n}\n");
    EXPECT_EQ(apply(stop), -1);
    ASSERT_NE(slot(1), nullptr);
    // A later signal is taken after any earlier one still pending.
    slot(1)->sendSignal(SIGUSR1);
    ASSERT_TRUE(waitUntil([&] { return count("Zorva_schedd", "signal 10") == 1; }));
    EXPECT_EQ(count("Zorva_schedd", "signal 1"), 2);
    EXPECT_EQ(count("Zorva_schedd", "signal 15"), 0);
    EXPECT_EQ(stop.size(), 0);
}

TEST_F(DaemonSlotsTest, StoppingAllWaitsForEachAndKillsOneThatIgnoresSigterm) {
    {
        LogCapture log;
        table.terminateDaemons(10000);  // an empty table
        EXPECT_EQ(log->text(), "");
    }
    configure("CENTRAL_MANAGER_LIST = localhost\n", "machine localhost {\n}\n");
    std::ofstream(dir + "/Zorva_schedd.control") << "ignore-term\n";
    LogCapture log;
    UiList<DaemonProcess> stop;
    ASSERT_EQ(apply(stop), 1);
    for (const char *who : {"Zorva_negotiator", "Zorva_schedd", "Zorva_startd"}) {
        ASSERT_TRUE(waitUntil([&] { return count(who, "ready") == 1; })) << who;
    }
    table.terminateDaemons(200);
    ASSERT_EQ(Thread::waitForAllThreads(10000), 0);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(slot(i), nullptr);
    EXPECT_TRUE(
        log->contains("Zorva_schedd has not ended 200 ms after SIGTERM; sending SIGKILL.\n"));
    EXPECT_EQ(log->count("after SIGTERM"), 1u);
    EXPECT_EQ(count("Zorva_schedd", "signal 15"), 1);
    EXPECT_EQ(count("Zorva_negotiator", "signal 15"), 1);
    EXPECT_TRUE(host.obituaries.empty());
    EXPECT_EQ(host.shutdownRc(), -1);
}

TEST_F(DaemonSlotsTest, TheRestartTimerGivesEveryDaemonOneRestartBack) {
    configure("CENTRAL_MANAGER_LIST = localhost\nRESTARTS_PER_HOUR = 5\n",
              "machine localhost {\n STARTD_RUNS_HERE = false\n}\n");
    host.restarts_per_hour = 5;
    UiList<DaemonProcess> stop;
    ASSERT_EQ(apply(stop), 1);
    for (const char *who : {"Zorva_negotiator", "Zorva_schedd"}) {
        ASSERT_TRUE(waitUntil([&] { return count(who, "ready") == 1; })) << who;
    }
    // Two deaths each by SIGKILL (no obituary), each started again.
    for (int round = 1; round <= 2; ++round) {
        table.sendSigToDaemons(SIGKILL);
        for (const char *who : {"Zorva_negotiator", "Zorva_schedd"}) {
            ASSERT_TRUE(waitUntil([&] { return count(who, "ready") == round + 1; })) << who;
        }
    }
    EXPECT_EQ(slot(0)->restarts(), 2);
    EXPECT_EQ(slot(1)->restarts(), 2);
    LogCapture log(DBG_DETAIL);
    {
        RestartTimer timer(table);
        lasting_threads = 1;             // the timers' own thread
        timer.update_interval(3600000);  // runs once, when woken
        timer.wakeup();
        ASSERT_TRUE(waitUntil([&] { return slot(1)->restarts() < 2; }));
    }
    EXPECT_TRUE(log->contains("Entering RestartTimer::IntervalAction \n"));
    EXPECT_EQ(slot(0)->restarts(), 1);
    EXPECT_EQ(slot(1)->restarts(), 1);
    for (int i = 0; i < 3; ++i) table.decrementRestartCounts();
    EXPECT_EQ(slot(0)->restarts(), 0);
    EXPECT_EQ(slot(1)->restarts(), 0);
}

}  // namespace
