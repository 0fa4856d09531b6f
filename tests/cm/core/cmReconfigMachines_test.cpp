// The machine steps of a configuration re-read: removed and fenced
// machines' daemons, the scheduled-steps limit, master-node exclusivity,
// islands rebuilt and the topology index.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/thread/SemaphoreGuard.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Fixture for re-reads that touch machines. A test calls start() once, takes its machines through
// machine(), sets flags or counts on them by hand, then calls reread() and looks at what changed.
// What machine() returns stays usable up to TearDown, even when the re-read drops the machine from
// the configuration.
class ReconfigMachinesTest : public ::testing::Test {
protected:
    void SetUp() override { Thread::setup(); }
    // As the daemon starts: the configuration read, then its own step.
    void start(const std::string &text) {
        // Set before the process exists, because reconfig() finds the master file through this
        // variable.
        setenv("ZORVA_MASTER_CONFIG", config.masterFile().c_str(), 1);
        // The process object makes the registry's machines cmMachines.
        process = std::make_unique<cm>();
        // start() has to return void, because a failing ASSERT_EQ leaves it with a bare return.
        ASSERT_EQ(config.read(text), 0);
        // config() runs with the configuration lock held for read. The lock is given back before
        // the test goes on to reread().
        ZvNetProcess::lockConfigRead();
        process->config();
        ZvNetProcess::unlockConfig();
    }
    // The new text has to be in the file before reconfig() runs, since reconfig() reads the file
    // and takes no text itself.
    void reread(const std::string &text) {
        config.write(text);
        process->reconfig();
    }
    void TearDown() override {
        unsetenv("ZORVA_MASTER_CONFIG");
        // One rel_ref for each entry of held. The run class records are deleted first, while the
        // machine is still held.
        for (cmMachine *m : held) {
            deleteAllRecords(m->runclasspath);
            // The island test sets this bit by hand, so it is taken off again before the reference
            // goes.
            m->machine_flags &= ~ON_SERVERPATH;
            m->rel_ref("test");
        }
        // process is null when start() was not reached. The table is found through process, so it
        // has to be deleted before the reset below.
        if (process != nullptr) {
            deleteClassRecords(*process);
            delete process->globalCMFairShareHashtable;
        }
        // Last, because the clean-up above still works on the process and its machines.
        process.reset();
    }
    cmMachine *machine(const std::string &name) {
        // The result is null for an unknown name and also for a registry entry that is not a
        // cmMachine, so tests assert on it before use. Only machines that were found go into held.
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name.c_str()));
        if (m != nullptr) held.push_back(m);
        return m;
    }
    // The machines of the manager of that index; empty without a manager.
    std::vector<std::string> managed(cm::TopologyTable cm::*table, int index) {
        // Held over the whole walk: first() and next() take no cursor, so the position is kept in
        // the path itself and a second walker would disturb it.
        SemaphoreReadGuard topology(process->globalTopologyPath_lock);
        std::vector<std::string> names;
        // The member pointer picks the table, super nodes or sectors. A missing manager and an
        // empty one both give an empty vector, so a test that expects {} accepts either.
        cm::MachinePath **path = ((*process).*table).find(index);
        if (path == nullptr) return names;
        for (cmMachine *m = (*path)->first(); m != nullptr; m = (*path)->next())
            names.push_back(m->name());
        return names;
    }

    cmTestConfig config;
    std::unique_ptr<cm> process;
    // Filled only by machine(). A name looked up twice is entered twice and released twice.
    std::vector<cmMachine *> held;
};

// authenticate adds MACHINE_AUTHENTICATE to both texts, reported sets DAEMON_REPORTED before the
// re-read, and declared_down is the outcome expected from the two.
struct RemovedCase {
    const char *name;
    bool authenticate;
    bool reported;
    bool declared_down;
};

std::ostream &operator<<(std::ostream &out, const RemovedCase &c) {
    return out << c.name;
}

class RemovedMachine : public ReconfigMachinesTest,
                       public ::testing::WithParamInterface<RemovedCase> {};

TEST_P(RemovedMachine, DaemonsGoDownOnlyUnderAuthenticationAfterAReport) {
    const RemovedCase &c = GetParam();
    // Machines are found through a static lookup by name, so each case uses names of its own.
    std::string gone = std::string("gone_") + c.name;
    std::string auth = c.authenticate ? "MACHINE_AUTHENTICATE = true\n" : "";
    start(auth + "machine stay_" + c.name + " {\n}\nmachine " + gone + " {\n}\n");
    cmMachine *m = machine(gone);
    ASSERT_NE(m, nullptr);
    // A plain assignment, not |=, so the machine begins with exactly these three bits whatever
    // start() left there. Only the reported cases add a fourth.
    m->machine_flags = STARTD_UP | SCHEDD_UP | SCHEDD_CONNECTED;
    if (c.reported) m->machine_flags |= DAEMON_REPORTED;

    // Created after start(), so only messages of the re-read are looked at.
    LogCapture log(DBG_ALWAYS);
    // Only the stanza of the removed machine is missing. The authentication line is repeated so
    // that this setting does not change as well.
    reread(auth + "machine stay_" + c.name + " {\n}\n");
    EXPECT_FALSE(m->isCurrent());
    EXPECT_EQ(log->contains("Startd on machine " + gone + " is down\n"), c.declared_down);
    EXPECT_EQ(log->contains("Schedd on machine " + gone + " is down\n"), c.declared_down);
    unsigned daemons = STARTD_UP | SCHEDD_UP | SCHEDD_CONNECTED;
    // With auth_reported all three bits must be gone. With auth_silent and open_reported all three
    // must still be set, so a partly cleared machine fails too.
    EXPECT_EQ(m->machine_flags & daemons, c.declared_down ? 0u : daemons);
    // auth_reported loses the bit, auth_silent never had it, and open_reported keeps it.
    EXPECT_EQ((m->machine_flags & DAEMON_REPORTED) != 0, c.reported && !c.declared_down);
    if (c.declared_down) {
        SemaphoreReadGuard down(process->machine_down_lock);
        // A null cursor starts at the head of the list, so the first entry has to be the removed
        // machine.
        UiList<cmMachine>::cursor_t cur = nullptr;
        EXPECT_EQ(process->machine_down_list.next(cur), m);
    }
}

// The case name becomes part of the test name and of the machine names, so keep it unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RemovedMachine,
                         ::testing::Values(RemovedCase{"auth_reported", true, true, true},
                                           RemovedCase{"auth_silent", true, false, false},
                                           RemovedCase{"open_reported", false, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReconfigMachinesTest, AnUpFencedScheddGoesDownAtEveryReread) {
    // The same text is used for the start and both re-reads: the fenced schedd must go down
    // although no setting changed.
    const std::string text = "machine fenced1 {\n  SCHEDD_FENCED = true\n}\nmachine open1 {\n}\n";
    start(text);
    cmMachine *fenced = machine("fenced1");
    cmMachine *open = machine("open1");
    ASSERT_NE(fenced, nullptr);
    ASSERT_NE(open, nullptr);
    // The bits are set again in each round, so the second round shows that the fence acts on every
    // re-read and not just the first.
    for (int round = 0; round < 2; round++) {
        fenced->machine_flags |= SCHEDD_UP | SCHEDD_CONNECTED;
        open->machine_flags |= SCHEDD_UP | SCHEDD_CONNECTED;
        // A fresh capture per round keeps the expected count at 1; a shared one would reach 2 in
        // the second round.
        LogCapture log(DBG_ALWAYS);
        reread(text);
        EXPECT_EQ(log->count("Schedd on machine fenced1 is down\n"), 1u) << "round " << round;
        EXPECT_EQ(fenced->machine_flags & (SCHEDD_UP | SCHEDD_CONNECTED), 0u);
        EXPECT_EQ(fenced->get_schedd_state(), scheddDown);
        // open1 had the same bits set and went through the same re-read, so the fence alone makes
        // the difference.
        EXPECT_EQ(log->count("Schedd on machine open1 is down\n"), 0u);
        EXPECT_NE(open->machine_flags & SCHEDD_UP, 0u);
    }
}

TEST_F(ReconfigMachinesTest, MasterNodeExclusivityResetsRunClassesOnlyWhenItChanges) {
    auto text = [](bool exclusive) {
        return std::string("class default {\n}\nmachine excl1 {\n  MASTER_NODE_EXCLUSIVE = ") +
               (exclusive ? "true" : "false") + "\n}\n";
    };
    start(text(false));
    cmMachine *m = machine("excl1");
    ASSERT_NE(m, nullptr);
    // CONFIG_MARK is the bit in which this test sees MASTER_NODE_EXCLUSIVE: clear for false, set
    // for true.
    EXPECT_EQ(m->machine_flags & CONFIG_MARK, 0u);
    RunClassRec *rec = nullptr;
    // Puts the run class record into a deferred state with nonzero stamps, so that a reset to zero
    // can be seen. The queues lock is taken before the machine's own lock. rec is captured by
    // reference, so the checks after the re-read look at this same record.
    auto deferred = [&] {
        SemaphoreWriteGuard queues(process->Queues);
        SemaphoreWriteGuard own(m->machineLock());
        rec = m->get_runclass(process->classpath.do_get("small"));
        rec->flags |= RunClassRec::RUNCLASS_DEFERRED;
        rec->run_stamp = 5.0;
        rec->defer_stamp = 7;
    };
    struct Step {
        bool exclusive;
        bool resets;
    };
    // Starting from false: true is a change and resets, true again is none and keeps 5.0 and 7,
    // and false is a change and resets.
    for (const Step &s : {Step{true, true}, Step{true, false}, Step{false, true}}) {
        // Planted anew for each step, because a step that resets leaves nothing behind for the
        // next one to test.
        deferred();
        reread(text(s.exclusive));
        EXPECT_EQ((m->machine_flags & CONFIG_MARK) != 0, s.exclusive);
        EXPECT_EQ(rec->run_stamp == 0.0, s.resets) << "to " << s.exclusive;
        EXPECT_EQ(rec->defer_stamp == 0, s.resets);
        EXPECT_EQ((rec->flags & RunClassRec::RUNCLASS_DEFERRED) == 0, s.resets);
    }
}

TEST_F(ReconfigMachinesTest, AScheduledLimitThatGrowsRescansTheScheddsSteps) {
    auto text = [](int max) {
        return "machine sched1 {\n  MAX_JOBS_SCHEDULED = " + std::to_string(max) + "\n}\n";
    };
    start("class batch {\n}\n" + text(1));
    cmMachine *m = machine("sched1");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->max_steps_scheduled, 1);
    // Two steps count as scheduled against a first limit of 1, so a new limit of 3 makes room and
    // one of 2 does not.
    m->steps_scheduled.setReal(2);
    ClassRec *batch = nullptr;
    {
        SemaphoreWriteGuard queues(process->Queues);
        batch = process->classpath.do_get("batch");
    }
    // The rescan reaches classes through the schedd's steps. This idle step ties sched1 to batch,
    // so a rescan shows up as CLASS_RESCAN on batch.
    cmStep *idle = new cmStep;
    idle->id("sched1.1.0");
    idle->state(STATE_IDLE);
    idle->class_rec = batch;
    // The test's own reference, which keeps the step alive until the rel_ref at the end.
    idle->get_ref("test");
    m->schedd_steppath.enqueue(idle, idle);
    struct Change {
        int to;
        bool rescans;
    };
    // Each limit is compared with the one before it: 1 to 1 is no growth, 1 to 3 grows, 3 to 2
    // shrinks, and 2 to -1 counts as growth because -1 means no limit.
    for (const Change &c :
         {Change{1, false}, Change{3, true}, Change{2, false}, Change{-1, true}}) {
        // Cleared before each re-read, or a mark left by an earlier change would pass for a new
        // one.
        batch->flags &= ~ClassRec::CLASS_RESCAN;
        LogCapture log(DBG_SCHEDULE);
        reread("class batch {\n}\n" + text(c.to));
        EXPECT_EQ(m->max_steps_scheduled, c.to);
        EXPECT_EQ(log->contains("Rescanning all steps for schedd sched1\n"), c.rescans)
            << "to " << c.to;
        EXPECT_EQ((batch->flags & ClassRec::CLASS_RESCAN) != 0, c.rescans);
    }
    // Off the path before the reference is given back, so the path does not keep a step the test
    // has let go.
    m->schedd_steppath.dequeue(idle);
    idle->rel_ref("test");
}

TEST_F(ReconfigMachinesTest, IslandsAreRebuiltAndGiveBackTheirMachines) {
    const std::string text =
        "machine isl1 {\n  ISLAND = north\n}\nmachine isl2 {\n  ISLAND = north\n}\n"
        "machine isl3 {\n}\n";
    start(text);
    std::vector<cmMachine *> ms = {machine("isl1"), machine("isl2"), machine("isl3")};
    for (cmMachine *m : ms) {
        ASSERT_NE(m, nullptr);
        m->machine_flags |= ON_SERVERPATH;
    }
    std::vector<int> refs;
    for (int round = 0; round < 2; round++) {
        reread(text);
        ASSERT_EQ(process->island_list.size(), 1);
        // Fetched again in each round, because the re-read builds the island anew and the earlier
        // pointer is no longer good.
        cmIsland *north = process->island_list[0];
        EXPECT_EQ(north->_island_serverpath.count(), 2);
        EXPECT_EQ(ms[0]->cm_island, north);
        EXPECT_EQ(ms[1]->cm_island, north);
        EXPECT_EQ(ms[2]->cm_island, nullptr);
        std::vector<int> now;
        for (cmMachine *m : ms) {
            // The get and release cancel out. The pair serves to read the current reference count,
            // which rel_ref returns.
            m->get_ref("test");
            now.push_back(m->rel_ref("test"));
        }
        // The old island's references are given back with it.
        if (round == 1) {
            // Round 0 gives the baseline, taken with an island already in place. If the old island
            // kept its references, the counts of isl1 and isl2 would be higher in round 1.
            EXPECT_EQ(now, refs);
        }
        refs = now;
    }
}

TEST_F(ReconfigMachinesTest, TopologyFollowsIndexChangesAndRemovals) {
    start(
        "machine topo1 {\n  SUPER_NODE = 1\n  SECTOR = 4\n}\n"
        "machine topo2 {\n  SUPER_NODE = 1\n}\n");
    // Called only to enter the machines in held, so that TearDown releases them.
    machine("topo1");
    machine("topo2");
    EXPECT_EQ(managed(&cm::globalSuperNodePath, 1), (std::vector<std::string>{"topo1", "topo2"}));
    EXPECT_EQ(managed(&cm::globalSectorPath, 4), std::vector<std::string>{"topo1"});

    // Three changes in one re-read: topo1 moves from super node 1 to 2, topo1 loses its sector,
    // and topo2 is removed. Super node 1 and sector 4 must both end up without machines.
    reread("machine topo1 {\n  SUPER_NODE = 2\n}\n");
    EXPECT_EQ(managed(&cm::globalSuperNodePath, 1), std::vector<std::string>{});
    EXPECT_EQ(managed(&cm::globalSuperNodePath, 2), std::vector<std::string>{"topo1"});
    EXPECT_EQ(managed(&cm::globalSectorPath, 4), std::vector<std::string>{});
}

// The server path moves a machine's priority without sorting the topology
// managers again; a re-read must not enter the machine a second time.
TEST_F(ReconfigMachinesTest, AMachineWhosePriorityMovedIsEnteredOnceAndLeavesByItself) {
    const std::string text =
        "machine prio1 {\n  SUPER_NODE = 9\n}\nmachine prio2 {\n  SUPER_NODE = 9\n}\n";
    start(text);
    machine("prio1");
    cmMachine *m = machine("prio2");
    ASSERT_NE(m, nullptr);
    // Changed directly on the machine, so the manager's order still rests on the old value and a
    // search by priority 50 would look in the wrong place.
    m->machprio = 50.0f;
    LogCapture log(DBG_ALWAYS);
    reread(text);
    EXPECT_EQ(managed(&cm::globalSuperNodePath, 9).size(), 2u);
    // The refusal is the wanted result: the re-read tries to enter prio2 again and the manager
    // turns it down, which keeps the size at 2.
    EXPECT_TRUE(log->contains(
        "CM supernode: cm::reconfig: prio2 has been enqueued to BTreeManager (FAILED).\n"));

    // Its index changes while the manager's order still has it at 0.
    reread("machine prio1 {\n  SUPER_NODE = 9\n}\nmachine prio2 {\n  SUPER_NODE = 10\n}\n");
    // prio2 has to leave manager 9 although its priority no longer fits its place there, and prio1
    // must not be taken out instead.
    EXPECT_EQ(managed(&cm::globalSuperNodePath, 9), std::vector<std::string>{"prio1"});
    EXPECT_EQ(managed(&cm::globalSuperNodePath, 10), std::vector<std::string>{"prio2"});
    m->machprio = 0.0f;
}

// The switch is decided over every current machine, whatever their names:
// a machine without indices named last no longer turns it off.
TEST_F(ReconfigMachinesTest, TopologySchedulingIsOnWhenAnyCurrentMachineHasAnIndex) {
    struct Case {
        std::string text;
        int on;
    };
    // The index sits on the first machine, then on the last, then on none. The third case also
    // shows that a re-read can turn the switch off again.
    const Case cases[] = {
        {"machine mixa {\n  SUPER_NODE = 3\n}\nmachine mixz {\n}\n", 1},
        {"machine mixa {\n}\nmachine mixz {\n  SUPER_NODE = 3\n}\n", 1},
        {"machine mixa {\n}\nmachine mixz {\n}\n", 0},
    };
    start(cases[0].text);
    EXPECT_EQ(ZvConfig::this_cluster->supportTopologyScheduling(), 1);
    for (const Case &c : cases) {
        reread(c.text);
        EXPECT_EQ(ZvConfig::this_cluster->supportTopologyScheduling(), c.on) << c.text;
    }
}

TEST_F(ReconfigMachinesTest, AnIndexWithoutASuperNodeEndsTheRereadToo) {
    // Without any index the start goes through. The re-read then gives nosn1 a sector but no super
    // node, which leaves the super node index at the -1 named in the message.
    start("machine nosn1 {\n}\n");
    // The block runs in a child process, so its end does not take the test down. The message is
    // matched against the child's stderr, which is why the default printer is pointed there inside
    // the block; the parent keeps its own printer and configuration.
    EXPECT_DEATH(
        {
            PrinterToStderr err;
            Printer::setDefPrinter(&err);
            reread("machine nosn1 {\n  SECTOR = 5\n}\nmachine nosn2 {\n}\n");
        },
        "The super node index for the CM machine is -1");
}

}  // namespace
