// Execution-daemon reports decoded into a machine: only a forwarded report
// (code 228) runs the update; the startd coming up and going down, the
// configuration stamp, the heartbeat, the enforced consumables and the
// first report after start-up.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/daemon/ForwardStartdInfo.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmMachineGroup.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvMachineGroup.h"
#include "lib/config/ZvResource.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/FakeResourceManager.h"
#include "tests/support/BitArrays.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

// Counts what the scheduler is told, by machine.
class RecordingScheduler : public Scheduler {
public:
    // Keeps one entry per call in call order, so a machine told about twice shows up twice and
    // told() can count repeats.
    void inform_changes(cmMachine *machine) override { told.push_back(machine->name()); }
    void do_dispatching() override {}
    std::vector<std::string> told;
};

// A transaction that only carries a route word, installed as the thread's.
class RoutedTx : public TransAction {
public:
    // The word is handed back unchanged by routeFlag(), so a decode that asks the thread's
    // transaction for its route sees exactly the value the case chose.
    explicit RoutedTx(int word) : TransAction(1), word(word) {}
    int enableRoute(Element *) override { return 1; }
    int routeFlag() override { return word; }
    void do_command() override {}
    int word;
};

// Gives each test its own cm process with a recording scheduler in it. Tests configure machines,
// push reports through forward() and then read the machine's flags, the captured log and told().
// The machines themselves sit in a registry shared by all tests, so state left on a name would be
// seen by a later test that used it again.
class CmStartdInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        scheduler = new RecordingScheduler;
        process->the_scheduler = scheduler;
    }
    // Releases one reference for every machine put in held, while the process object still exists;
    // the process itself goes later, with the fixture's members.
    void TearDown() override {
        for (cmMachine *m : held) m->rel_ref("test");
        delete process->globalCMFairShareHashtable;
    }

    // Machine name of a configuration with the cluster text and the stanza
    // text; fresh names keep tests apart, since the registry outlives them.
    cmMachine *configure(const char *name, const std::string &cluster_text = "",
                         const std::string &stanza_text = "") {
        // The cluster text goes before the stanza and the extra stanza text goes just before the
        // closing brace, so both must end in a newline when they are not empty.
        std::string text =
            cluster_text + "machine " + name + " {\n  CPUS = 8\n" + stanza_text + "}\n";
        // These are EXPECT checks because gtest's ASSERT macros return without a value and so
        // cannot stand in a function that returns a pointer. A null lookup is not put in held, so
        // TearDown has nothing null to release.
        EXPECT_EQ(cfg.read(text), 0);
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        EXPECT_NE(m, nullptr);
        if (m != nullptr) held.push_back(m);
        return m;
    }

    // Runs one forwarded report through the work item on this thread.
    void forward(const std::vector<StartdReport> &reports, const char *group = "g") {
        // The item is built on the first machine the test configured, whatever machine the reports
        // name. In the table tests the later cases are therefore carried by the first case's
        // machine, and the update finds its target through the name inside the report. At least
        // one machine must be configured before this is called.
        ForwardStartdInfoWorkItem *item = new ForwardStartdInfoWorkItem(
            held.front(), forwardedDatum(forwardedReport({{group, reports}})));
        // Holds the item across do_work(), so that it is still there until the release below; the
        // result belongs to the caller and is deleted here.
        item->get_ref("test");
        ResultItem *r = item->do_work();
        EXPECT_NE(r, nullptr);
        delete r;
        item->rel_ref("test");
    }

    // Counts from the start of the test, not from the last report, so tests that send several
    // reports take the count before and after and compare the difference.
    size_t told(const char *name) const {
        size_t n = 0;
        for (const std::string &s : scheduler->told) n += s == name;
        return n;
    }

    // Walks the whole list instead of stopping at the first match, so a machine entered twice
    // gives n = 2, which fails the EXPECT and also returns false. The null cursor starts the walk
    // at the head, and the read lock is held until the walk is done.
    bool inDownList(cmMachine *m) {
        ZV_LOCK_READ(process->machine_down_lock, "machine_down_list");
        int n = 0;
        UiList<cmMachine>::cursor_t c = nullptr;
        for (cmMachine *d = process->machine_down_list.next(c); d != nullptr;
             d = process->machine_down_list.next(c))
            n += d == m;
        ZV_LOCK_RELEASE(process->machine_down_lock, "machine_down_list");
        EXPECT_LE(n, 1);
        return n == 1;
    }

    std::unique_ptr<cm> process;
    // Kept as a plain pointer only to read the record; a test that replaces the process's
    // scheduler must clear it and can no longer use told().
    RecordingScheduler *scheduler = nullptr;  // owned by process
    // In the order of configuration; forward() relies on the front entry and TearDown releases
    // them all.
    std::vector<cmMachine *> held;
    cmTestConfig cfg;
};

// Decodes the same bytes three times and changes only the route word of the thread's transaction.
// The decode is called directly, without the work item, so that the transaction is under the
// test's control.
TEST_F(CmStartdInfoTest, OnlyADecodeForAForwardedReportRunsTheUpdate) {
    cmMachine *m = configure("sd_route");
    std::vector<char> bytes = forwardedReport({{"g", {{"sd_route"}}}});
    struct Case {
        const char *what;
        int word;  // 0: no current transaction
        bool runs;
    };
    // The order matters because the cases share one machine: STARTD_UP must still be off after the
    // first two, and the one case that turns it on comes last. Put earlier, it would leave the
    // flag set for the cases after it.
    const Case cases[] = {
        {"no transaction", 0, false},
        {"job-queue daemon information", zv_route_word(ZV_XactSchedd, ZV_XactCM, 23), false},
        {"forwarded startd information", FORWARD_STARTD_INFO_ROUTE, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_DETAIL | DBG_TRANSACTION);
        RoutedTx tx(c.word);
        // The thread only borrows the transaction, which lives on this iteration's stack; the
        // pointer is cleared after the decode, before the object goes.
        Thread::getThread()->txPtr = c.word != 0 ? &tx : nullptr;
        // The report's bytes after the group's name.
        MemoryStream s;
        // Loaded afresh for each case, since reading moves through the stream. The group's name
        // has to be read off first so that the decode starts at the group's own data.
        s.load(bytes);
        string group_name;
        ASSERT_TRUE(s.route(group_name));
        ZvMachineGroup *group = new ZvMachineGroup("g");
        group->get_ref("test");
        // The decode is given an existing group to fill. The test holds its own reference, so the
        // group can still be asked for its member count afterwards.
        Element *el = group;
        // Success is returned for all three routes, so the return value cannot tell whether the
        // update ran; the log line and the STARTD_UP flag below do that.
        EXPECT_EQ(Element::route_decode(s, el), 1);
        Thread::getThread()->txPtr = nullptr;
        EXPECT_EQ(log->count("STARTD update for \"sd_route\"\n"), c.runs ? 1u : 0u);
        EXPECT_EQ((m->machine_flags & STARTD_UP) != 0, c.runs);
        // The decode changes values either way; membership stays.
        EXPECT_STREQ(m->get_startd_state().c_str(), "Idle");
        EXPECT_EQ(group->memberCount(), 0);
        group->rel_ref("test");
    }
}

// Sends four reports, two up and two down, under a single log capture. The counts are therefore
// totals so far: a line that stays at 1 after the second report of a kind shows that only the
// change of state logs it.
TEST_F(CmStartdInfoTest, StartdComesUpOnceAndADownReportListsTheMachineOnce) {
    cmMachine *m = configure("sd_down");
    LogCapture log(DBG_DETAIL | DBG_TRANSACTION);
    forward({{"sd_down"}});
    EXPECT_EQ(log->count("Marking startd available in machine object for sd_down\n"), 1u);
    EXPECT_NE(m->machine_flags & STARTD_UP, 0u);
    EXPECT_NE(m->machine_flags & DAEMON_REPORTED, 0u);
    EXPECT_FLOAT_EQ(m->loadavg, 0.25f);
    // The startd is already up, so this report must neither announce it again nor put the machine
    // on the down list.
    forward({{"sd_down"}});
    EXPECT_EQ(log->count("Marking startd available in machine object for sd_down\n"), 1u);
    EXPECT_FALSE(inDownList(m));

    StartdReport down{"sd_down", "Down"};
    forward({down});
    EXPECT_EQ(m->machine_flags & STARTD_UP, 0u);
    EXPECT_TRUE(inDownList(m));
    EXPECT_EQ(log->count("Startd on machine sd_down is down\n"), 1u);
    EXPECT_EQ(log->count("cm_machine sd_down is to be added to machine_down_list\n"), 1u);
    // A second down report finds STARTD_UP already off. The machine must stay on the list exactly
    // once, which inDownList() checks by counting the entries.
    forward({down});
    EXPECT_TRUE(inDownList(m));
    EXPECT_EQ(log->count("Startd on machine sd_down is down\n"), 1u);
    EXPECT_EQ(log->count("cm_machine sd_down is to be added to machine_down_list\n"), 1u);
    // The update still ran, and the adapter snapshot went with it.
    EXPECT_EQ(log->count("STARTD update for \"sd_down\"\n"), 4u);
    EXPECT_EQ(m->window_list, nullptr);
}

TEST_F(CmStartdInfoTest, AMachineMarkedDownWithoutItsStartdIsVerifiedWhenItReports) {
    cmMachine *m = configure("sd_verify");
    // Set by hand to put the machine in the state the update looks for; the first report clears it
    // and the second finds nothing left to verify.
    m->machine_flags |= STARTD_VERIFY_NEEDED;
    LogCapture log(DBG_ALWAYS);
    forward({{"sd_verify"}});
    EXPECT_EQ(m->machine_flags & STARTD_VERIFY_NEEDED, 0u);
    // Its jobs were marked unverified, and with no initiators in use the
    // same update's initiator check found them all accounted for.
    EXPECT_EQ(m->machine_flags & JOBS_UNVERIFIED, 0u);
    EXPECT_EQ(log->count("Add machine sd_verify to receive verify command.\n"), 1u);
    forward({{"sd_verify"}});
    // Searches for a shorter piece of the same line, so the total of 1 covers both reports and a
    // line for any other machine would be counted too.
    EXPECT_EQ(log->count("to receive verify command"), 1u);
}

// Each case sends two reports to a machine of its own, so that no stamp is carried over. Times 100
// and 100 add no call to the scheduler and 100 and 101 add one, while 0 and 0 also add one,
// because zero is treated as new even when it equals the stored stamp.
TEST_F(CmStartdInfoTest, ConfigurationTimeZeroAlwaysCountsAsNewAndEqualTimesTellNothing) {
    struct Case {
        const char *name;
        int first_time;
        int second_time;
        size_t told_after_second;  // on top of the first report's
    };
    const Case cases[] = {
        {"sd_cfg_zero", 0, 0, 1},
        {"sd_cfg_same", 100, 100, 0},
        {"sd_cfg_new", 100, 101, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cmMachine *m = configure(c.name);
        StartdReport r{c.name};
        r.config_time = c.first_time;
        forward({r});
        // The first report may tell the scheduler more than once, so its count is only a lower
        // bound and a base to subtract; the exact number is checked for the second report alone.
        size_t first = told(c.name);
        EXPECT_GE(first, 1u);
        r.config_time = c.second_time;
        forward({r});
        EXPECT_EQ(told(c.name) - first, c.told_after_second);
        EXPECT_EQ(m->config_stamp, c.second_time);
    }
}

TEST_F(CmStartdInfoTest, AnAdapterWhoseWindowsChangedInTheReportTellsTheSchedulerOnce) {
    cmMachine *m = configure("sd_win", "", "  ADAPTERS = en0:ethernet sn0:switch:8:0.5\n");
    // Sets the starting point: configuration time 100 and the same adapters as in the stanza.
    // Later reports with time 100 then do not count as a new configuration, and any call to the
    // scheduler comes from the windows.
    forward({{"sd_win", "Idle", 100, 0, 0.25, {"en0:ethernet", "sn0:switch:8:0.5"}}});
    struct Case {
        const char *what;
        int config_time;
        const char *sn0;
        size_t told;
        const char *line;  // null: no change line
    };
    // The rows are steps on one machine, each compared with what the row before it left. The
    // windows go 8, 4, 4, 4, 2 and the connectivity 0.5, 0.5, 0.5, 0.75, 0.75, so a row moved or
    // dropped changes what the following ones should expect.
    const Case cases[] = {
        {"unchanged", 100, "sn0:switch:8:0.5", 0, nullptr},
        {"fewer windows", 100, "sn0:switch:4:0.5", 1,
         "Adapter window count of sn0 on sd_win has changed from 8 to 4\n"},
        {"the same again", 100, "sn0:switch:4:0.5", 0, nullptr},
        {"other connectivity", 100, "sn0:switch:4:0.75", 1,
         "Adapter window connectivity of sn0 on sd_win has changed from 0.500000 to "
         "0.750000\n"},
        // A new configuration tells once for everything.
        {"new configuration", 101, "sn0:switch:2:0.75", 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_SCHEDULE);
        size_t before = told("sd_win");
        forward({{"sd_win", "Idle", c.config_time, 0, 0.25, {"en0:ethernet", c.sn0}}});
        EXPECT_EQ(told("sd_win") - before, c.told);
        if (c.line != nullptr) {
            EXPECT_EQ(log->count(c.line), 1u);
        }
        // Counts change lines for any adapter, so a row with one expected line also shows that en0
        // logged none. The last row expects none although the windows fall from 4 to 2, since the
        // new configuration time is what tells the scheduler there.
        EXPECT_EQ(log->count("has changed from"), c.line != nullptr ? 1u : 0u);
        EXPECT_EQ(m->window_list, nullptr);
    }
    int cursor;
    // Steps past en0 to reach sn0, which depends on the adapters keeping their configured order;
    // the cast below is valid only for the switch adapter. Its 2 windows show that the last report
    // was stored even without a change line.
    m->getFirstAdapter(cursor);
    ZvAdapter *sn0 = m->getNextAdapter(cursor);
    ASSERT_NE(sn0, nullptr);
    EXPECT_EQ(static_cast<ZvSwitchAdapter *>(sn0)->getWindowCount(), 2);
}

// With 16 configured, the value drops to the reported 8 only when the cluster enforces
// ConsumableCpus and the machine has not switched enforcement off. A configured 6 is already below
// 8 and stays, and ALL takes the reported 8 without enforcement and without the log line.
TEST_F(CmStartdInfoTest, EnforcedConsumableCpusFollowTheReportedCount) {
    struct Case {
        const char *name;
        const char *cluster;
        const char *stanza;
        int64_t expected;
        bool logged;
    };
    const Case cases[] = {
        {"sd_cons_enforced", "ENFORCE_CONSUMABLES = ConsumableCpus\n",
         "  RESOURCES = ConsumableCpus(16)\n", 8, true},
        {"sd_cons_not_enforced", "", "  RESOURCES = ConsumableCpus(16)\n", 16, false},
        {"sd_cons_machine_off", "ENFORCE_CONSUMABLES = ConsumableCpus\n",
         "  RESOURCES = ConsumableCpus(16)\n  ENFORCE_RESOURCES = false\n", 16, false},
        {"sd_cons_fewer", "ENFORCE_CONSUMABLES = ConsumableCpus\n",
         "  RESOURCES = ConsumableCpus(6)\n", 6, false},
        {"sd_cons_all", "", "  RESOURCES = ConsumableCpus(ALL)\n", 8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cmMachine *m = configure(c.name, c.cluster, c.stanza);
        // Done under the machine's write lock and before the log capture starts, so nothing that
        // cmInit logs can be counted with the report's lines.
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->cmInit(string(c.name));
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        LogCapture log(DBG_DETAIL);
        forward({{c.name}});
        ZvResource *cpus = m->getResource("ConsumableCpus", 0);
        ASSERT_NE(cpus, nullptr);
        EXPECT_EQ(cpus->initial, c.expected);
        EXPECT_EQ(log->count("OSTRAB(startdInfo): ConsumableCpus current value 16 is different "
                             "with the actual available value Startd reported. Resetting to 8.\n"),
                  c.logged ? 1u : 0u);
        // The flag marks a value taken from the report. That holds for the enforced case and for
        // ALL, but not for the configured 6, which was left as it stood.
        EXPECT_EQ((cpus->flags & ZVRES_FLAG_RESOURCES_FROM_STARTD) != 0,
                  c.logged || std::string(c.name) == "sd_cons_all");
    }
}

TEST_F(CmStartdInfoTest, EnforcedMemoryConsumablesAreCappedByTheReportedMemory) {
    struct Case {
        const char *name;
        const char *cluster;
        const char *resource;
        int64_t configured;
        // real_mb is in megabytes, swap_kb in kilobytes and lp_size in bytes. A page size of 16 <<
        // 20 with 32 pages is 512 MB, and a swap of 1048576 KB is 1024 MB.
        long real_mb, swap_kb, lp_size, lp_count;
        int64_t expected;
        const char *line;
    };
    const char *memory = "ENFORCE_CONSUMABLES = ConsumableMemory\n";
    const char *vmemory = "ENFORCE_CONSUMABLES = ConsumableVirtualMemory\n";
    // Each expected value is the smaller of the configured amount and the reported limit. Real
    // memory gives 2048; with large pages counted in, 2048 + 512 = 2560; virtual memory with swap
    // gives 2048 + 1024 = 3072; large pages alone give 512. The first row reports large pages too,
    // but without the cluster keyword they do not raise the limit.
    const Case cases[] = {
        {"sd_mem_real", memory, "ConsumableMemory", 4096, 2048, 0, 16 << 20, 32, 2048,
         "ConsumableMemory initial value 4096 is greater than Startd reported value. Resetting "
         "to 2048.\n"},
        {"sd_mem_large",
         "ENFORCE_CONSUMABLES = ConsumableMemory\nCONSUMABLE_MEMORY_LARGE_PAGES = true\n",
         "ConsumableMemory", 4096, 2048, 0, 16 << 20, 32, 2560, "Resetting to 2560.\n"},
        {"sd_mem_below", memory, "ConsumableMemory", 1024, 2048, 0, 0, 0, 1024, nullptr},
        {"sd_mem_off", "", "ConsumableMemory", 4096, 2048, 0, 0, 0, 4096, nullptr},
        {"sd_vmem_noswap", vmemory, "ConsumableVirtualMemory", 8192, 2048, 0, 0, 0, 2048,
         "OSTRAB(startdInfo): total real memory+large page(2048)\n"},
        {"sd_vmem_swap", vmemory, "ConsumableVirtualMemory", 8192, 2048, 1048576, 0, 0, 3072,
         "OSTRAB(startdInfo): total real memory+large page(2048) swap space(1048576) \n"},
        {"sd_lpmem", "ENFORCE_CONSUMABLES = ConsumableLargePageMemory\n",
         "ConsumableLargePageMemory", 1024, 2048, 0, 16 << 20, 32, 512,
         "ConsumableLargePageMemory initial value 1024 is greater than Startd reported value.  "
         "Resetting to 512.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string stanza =
            "  RESOURCES = " + std::string(c.resource) + "(" + std::to_string(c.configured) + ")\n";
        cmMachine *m = configure(c.name, c.cluster, stanza);
        StartdReport r{c.name};
        r.real_memory = c.real_mb;
        r.swap = c.swap_kb;
        r.large_page_size = c.lp_size;
        r.large_page_count = c.lp_count;
        LogCapture log(DBG_DETAIL);
        forward({r});
        ZvResource *res = m->getResource(c.resource, 0);
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->initial, c.expected);
        // The flag follows the capping: a value left at its configured amount, such as 1024 under
        // a limit of 2048, must not be marked as coming from the startd.
        EXPECT_EQ((res->flags & ZVRES_FLAG_RESOURCES_FROM_STARTD) != 0, c.expected != c.configured);
        if (c.line != nullptr) {
            EXPECT_EQ(log->count(c.line), 1u);
        }
    }
}

TEST_F(CmStartdInfoTest, ReservationsNamingTheMachineAreJoinedAtTheFirstReportOnly) {
    cmMachine *m = configure("sd_res");
    cmReservation *named = new cmReservation(string("r.1"));
    // A reservation names its machines by text, while its bitmap goes by machine index. The first
    // report is where the name is matched and the bit for that index is set.
    named->getReservationMachines().insert(string("sd_res"));
    cmReservation *other = new cmReservation(string("r.2"));
    other->getReservationMachines().insert(string("sd_res_other"));
    string k1("r.1"), k2("r.2");
    ASSERT_EQ(process->global_reservation_path.enqueue(named, &k1), 1);
    ASSERT_EQ(process->global_reservation_path.enqueue(other, &k2), 1);
    // Read after the enqueue, so the comparison further down shows that the update gives back any
    // reference it takes while going through the reservations.
    int before = named->display_ref();

    forward({{"sd_res"}});
    // The index is read after the report and must not be negative, because it is used as a bit
    // position in both bitmaps.
    int n = m->index_number;
    ASSERT_GE(n, 0);
    EXPECT_TRUE(named->reservation_bitmap.isSet(n));
    EXPECT_FALSE(other->reservation_bitmap.isSet(n));
    // Set once the first report has been handled. The bit cleared below would come back if the
    // second report did the joining again.
    EXPECT_NE(m->machine_flags & STARTD_RECOVERED, 0u);
    EXPECT_EQ(named->display_ref(), before);
    // A later report joins nothing again.
    named->reservation_bitmap.clear(n);
    forward({{"sd_res"}});
    EXPECT_FALSE(named->reservation_bitmap.isSet(n));

    process->global_reservation_path.dequeue(&k1);
    process->global_reservation_path.dequeue(&k2);
}

// Builds a running step by hand, puts it on the machine's recovery lists and lets one report
// settle it. What is checked is which CPUs end up in use, that both lists are empty, and that each
// list's reference has been given back.
TEST_F(CmStartdInfoTest, RecoveredStepsAreChargedAtTheFirstReportAndLeaveBothLists) {
    struct Case {
        const char *name;
        Step::node_usage_t usage;
        bool preempted_list;
        std::vector<int> used;  // the CPU manager's CPUs after the report
    };
    const Case cases[] = {
        // 2 instances of 2 tasks: 4 tasks, each assigned a CPU of its own.
        {"sd_rec_exclusive", Step::NOT_SHARED, true, {0, 1, 2, 3}},
        // A shared node keeps what it held: here nothing.
        {"sd_rec_shared", Step::SHARED, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cmMachine *m = configure(c.name);
        cmStep *step = new cmStep;
        step->id((std::string(c.name) + ".1.0").c_str());
        // The test's own reference keeps the step alive after the lists let go of it, so its count
        // and its id can still be read.
        step->get_ref("test");
        step->state(STATE_RUNNING);
        step->nodeUsage(c.usage);
        Node *node = new Node;
        node->addTask(new Task(Task::PARALLEL, 2));
        Node::machine_cursor_t link = nullptr;
        // Two instances of the node on this machine, each with the two parallel tasks added above,
        // make the four tasks that take CPUs 0 to 3 when the node is not shared.
        node->addMachine(m, link)->count(2);
        step->addNode(node);
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        // Each list entry has a reference of its own, taken before the insert, and the update
        // releases one for each list it removes the step from.
        step->get_ref("unaccounted list");
        m->unaccounted_recovery_steps_list.insert_last(step);
        if (c.preempted_list) {
            step->get_ref("preempted list");
            m->preemption_recovery_steps_list.insert_last(step);
        }
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        // Read with the list references included, so the count must fall by 2 when the step was on
        // both lists and by 1 when it was only on the unaccounted one.
        int refs = step->display_ref();

        LogCapture log(DBG_DETAIL);
        forward({{c.name}});
        EXPECT_EQ(setBits(m->getCpuManager()->usedCpusBArray()), c.used);
        EXPECT_EQ(m->unaccounted_recovery_steps_list.size(), 0);
        EXPECT_EQ(m->preemption_recovery_steps_list.size(), 0);
        EXPECT_EQ(step->display_ref(), refs - (c.preempted_list ? 2 : 1));
        EXPECT_EQ(log->count("Removing step " + std::string(step->id()) +
                             " from unaccounted_recovery_steps_list.\n"),
                  1u);
        EXPECT_EQ(log->count("from preemption_recovery_steps_list.\n"), c.preempted_list ? 1u : 0u);
        // Only the first report after start-up settles.
        forward({{c.name}});
        // The same CPUs as before: a second charge would have shown up as more CPUs in use, or as
        // a changed set.
        EXPECT_EQ(setBits(m->getCpuManager()->usedCpusBArray()), c.used);
        step->rel_ref("test");
    }
}

// Calls evalMachineStatus() directly, with no report involved, on one machine for all rows. Each
// row therefore sets the state, the heartbeat, the adapter indicator and the flag again before the
// call, all under the machine's write lock.
TEST_F(CmStartdInfoTest, HeartbeatEvaluationChangesOnlyTheFlag) {
    cmMachine *m = configure("sd_hb");
    struct Case {
        HeartbeatStatus_t status;
        bool up_before;
        int adapter_indicator;
        StateChangeType_t expected;
        bool up_after;
        const char *line;  // null: nothing logged
    };
    // Only HB_UP and HB_DOWN move the flag, and a change is returned only when the flag was the
    // other way round; the unknown and region-down states log a line and leave it alone. In the
    // last row the flag goes on as well, but the adapter indicator decides the result, so
    // ADAPTER_STATE_CHANGE is returned instead of MACHINE_STATE_CHANGE.
    const Case cases[] = {
        {HB_UP, true, 0, NO_STATE_CHANGE, true, nullptr},
        {HB_UP, false, 0, MACHINE_STATE_CHANGE, true, "to \"Idle\"\n"},
        {HB_DOWN, true, 0, MACHINE_STATE_CHANGE, false, "to \"Down\"\n"},
        {HB_DOWN, false, 0, NO_STATE_CHANGE, false, nullptr},
        {HB_UNKNOWN, true, 0, NO_STATE_CHANGE, true, "was HB_UNKNOWN\n"},
        {HB_REGION_DOWN, true, 0, NO_STATE_CHANGE, true, "was UNDEFINED(3)\n"},
        {HB_UP, false, 1, ADAPTER_STATE_CHANGE, true, "Reset of machine sd_hb needed.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        LogCapture log(DBG_DETAIL | DBG_ADAPTER);
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        // A state that none of the log lines mention: the lines speak of "Idle" and "Down", yet
        // the stored state must still read "Busy" afterwards.
        m->set_startd_state(string("Busy"));
        m->setMachineHeartbeatStatusValue(c.status);
        m->adapterStateChanged(c.adapter_indicator);
        if (c.up_before)
            m->machine_flags |= STARTD_UP;
        else
            m->machine_flags &= ~STARTD_UP;
        EXPECT_EQ(m->evalMachineStatus(), c.expected);
        EXPECT_EQ((m->machine_flags & STARTD_UP) != 0, c.up_after);
        // Called without an argument it reads the indicator, which the evaluation must have put
        // back to 0 even when the row set it to 1.
        EXPECT_EQ(m->adapterStateChanged(), 0);
        EXPECT_STREQ(m->get_startd_state().c_str(), "Busy");
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        if (c.line != nullptr)
            EXPECT_EQ(log->count(c.line), 1u);
        else
            EXPECT_EQ(log->count("HB: "), 0u);
    }
}

// Under backfill every report marks its machine pending in its group and
// the grouping after it takes the mark off; reports of one group's members
// run on several pool threads at once, so the marks are kept under the
// group's lock (the sanitizer builds show a race otherwise).
TEST_F(CmStartdInfoTest, ReportsOfOneGroupOnSeveralPoolThreadsLeaveNoMachinePending) {
    constexpr int MACHINES = 16;
    constexpr int ROUNDS = 20;
    // All the machines go into one configuration text and one read, so configure() is not used;
    // the lookups below fill held in its place.
    std::string text = "SCHEDULER_TYPE = BACKFILL\n";
    std::vector<std::string> names;
    for (int i = 0; i < MACHINES; i++) {
        names.push_back("10.78.0." + std::to_string(i + 1));
        text += "machine " + names.back() + " {\n  CPUS = 8\n}\n";
    }
    ASSERT_EQ(cfg.read(text), 0);
    // The recording scheduler is replaced by a backfill one, and the fixture's pointer is cleared
    // because the object behind it is gone.
    delete process->the_scheduler;
    scheduler = nullptr;
    Hard *hard = new Hard;
    hard->internal_scheduler = HARD_ALGO;
    process->the_scheduler = hard;
    process->cm_thread_pool = new ThreadPool(4);
    std::vector<cmMachine *> machines;
    for (const std::string &name : names) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name.c_str()));
        ASSERT_NE(m, nullptr);
        held.push_back(m);
        machines.push_back(m);
    }
    ZV_LOCK_WRITE(process->forward_startd_info_work_item_lock, "test");
    // Rounds are the outer loop, so neighbouring items in the list are for different machines of
    // the same group. That lets the four threads work on the group at the same time; 16 machines
    // and 20 rounds make 320 items.
    for (int r = 0; r < ROUNDS; r++)
        for (int i = 0; i < MACHINES; i++) {
            WorkItem *item = new ForwardStartdInfoWorkItem(
                machines[i], forwardedDatum(forwardedReport({{"rack", {StartdReport{names[i]}}}})));
            item->get_ref("test");
            process->forward_startd_info_work_item_list.insert_last(item);
        }
    ZV_LOCK_RELEASE(process->forward_startd_info_work_item_lock, "test");
    // The checks below read the group as soon as this returns, so they depend on every queued item
    // having been applied by then.
    cm::apply_forward_startd_info_work_items();

    cmMachineGroup *group = machines.front()->getMachineGroup();
    ASSERT_NE(group, nullptr);
    ZV_MACHINE_GROUP_LOCK_READ(group->lock, group);
    // Each machine has reported 20 times, but the group must count it once: 16, not 320.
    EXPECT_EQ(group->countAll, MACHINES);
    for (cmMachine *m : machines) {
        EXPECT_EQ(m->getMachineGroup(), group) << m->name();
        EXPECT_FALSE(group->isPending(m)) << m->name();
    }
    ZV_MACHINE_GROUP_LOCK_RELEASE(group->lock, group);
    // The pool ends before TearDown releases the machines its threads worked on, and the pointer
    // is cleared so that the process keeps no dangling one.
    delete process->cm_thread_pool;
    process->cm_thread_pool = nullptr;
}

}  // namespace
