// A preempted step's resources given back in the books, its windows as
// free preempted windows, the hand-over of a starting step's preempted
// windows, and the "PMPT LOG:" report.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/BitArrays.h"
#include "tests/support/LogCapture.h"

namespace {

// Empty default stanzas that open each configuration text; configure() puts the keyword and the
// machines after them.
const char *const RECORDS = "user default {\n}\ngroup default {\n}\nclass default {\n}\n";

// Charges a step's use to machines and records by hand, calls one operation on the step, and reads
// the books afterwards. configure() makes the machines, newStep() the step, place() puts it on
// them and addUsage() gives it network windows. The held and steps vectors keep the test's
// references until TearDown.
class CmStepPreemptedTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    void TearDown() override {
        // Steps are released before the machines, because a step's nodes still point at the
        // machines it was placed on.
        for (cmStep *s : steps) s->rel_ref("test");
        for (cmMachine *m : held) m->rel_ref("test");
        delete process->globalCMFairShareHashtable;
    }

    // Machines p1 .. pN, each with two switch adapters (networks 5 and 7) and
    // an ethernet one, under the given PREEMPTION_SUPPORT.
    std::vector<cmMachine *> configure(int count, const char *support = "full") {
        std::string text = std::string(RECORDS) + "PREEMPTION_SUPPORT = " + support + "\n";
        // The first reading names its machines p1, p2; the second p2_1, p2_2; the third p3_1 and
        // so on. Each reading in a test thus gets machines that no earlier case has charged.
        std::string prefix = readings++ == 0 ? "p" : "p" + std::to_string(readings) + "_";
        for (int i = 1; i <= count; i++)
            text += "machine " + prefix + std::to_string(i) +
                    " {\n  CPUS = 8\n  ADAPTERS = sw0:switch:16:1:5 sw1:switch:16:1:7 "
                    "en0:ethernet\n}\n";
        EXPECT_EQ(cfg.read(text), 0);
        std::vector<cmMachine *> out;
        for (int i = 1; i <= count; i++) {
            cmMachine *m = dynamic_cast<cmMachine *>(
                Machine::find_machine((prefix + std::to_string(i)).c_str()));
            EXPECT_NE(m, nullptr);
            // Marks the machine's daemon as having reported. A test that needs the opposite clears
            // the bit again for a single machine.
            m->machine_flags |= STARTD_RECOVERED;
            held.push_back(m);
            out.push_back(m);
        }
        return out;
    }
    cmStep *newStep(const char *id) {
        cmStep *s = new cmStep;
        s->id(id);
        s->get_ref("test");
        steps.push_back(s);
        return s;
    }
    // One node of 2 parallel tasks per instance, one instance per machine.
    static Node *place(cmStep *s, const std::vector<cmMachine *> &machines, int tasks = 2) {
        Node *node = new Node;
        // The master task is there to show that it is not counted: with 2 parallel tasks the tests
        // expect 2 tasks per machine, not 3.
        node->addTask(new Task(Task::MASTER, 1));
        node->addTask(new Task(Task::PARALLEL, tasks));
        for (cmMachine *m : machines) {
            Node::machine_cursor_t link = nullptr;
            node->addMachine(m, link)->count(1);
        }
        s->addNode(node);
        return node;
    }
    static void addUsage(cmStep *s, uint64_t id, ZvNetworkUsage::subsystem_t sub,
                         int instances = 1) {
        ZvNetworkUsage *u = new ZvNetworkUsage;
        u->setNetworkId(id);
        u->setSubsystem(sub);
        u->setInstances(static_cast<uint16_t>(instances));
        // A US usage asks for one window per instance, an IP usage for none. The window count for
        // a machine is then tasks times instances times this number.
        u->setNumberOfWindows(sub == ZvNetworkUsage::US ? 1 : 0);
        SimpleVector<ZvNetworkUsage *> v;
        v.insert(u);
        s->addNetworkUsages(v);
    }
    // Gives the i-th adapter in the machine's order. configure() lists the two switch adapters
    // before the ethernet one, so 0 is sw0 and 1 is sw1.
    static ZvSwitchAdapter *sw(cmMachine *m, int i) {
        int cursor = 0;
        ZvAdapter *a = m->getFirstAdapter(cursor);
        for (int k = 0; k < i; k++) a = m->getNextAdapter(cursor);
        return dynamic_cast<ZvSwitchAdapter *>(a);
    }
    // Walks the node's machines until the cursor stands on m and returns that cursor, which is
    // what machineUsage() takes. The callers ask just for machines the node was placed on; for
    // another one the walk would run to the end.
    static Node::machine_cursor_t linkOf(Node *node, Machine *m) {
        Node::machine_cursor_t link = nullptr;
        for (Machine *y = node->getFirstMachine(link); y != nullptr && y != m;
             y = node->getNextMachine(link)) {
        }
        return link;
    }
    static int freeCount(cmMachine *m, int i) {
        return sw(m, i)->windowIds().freePreemptedWindowCount();
    }

    // Declared first and therefore destroyed last, after the configuration and the vectors.
    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
    std::vector<cmStep *> steps;
    int readings = 0;
};

// A step preempted on a machine whose daemon reported since start-up gives
// back everything there; on one that has not, only the slot and the counts.
TEST_F(CmStepPreemptedTest, GiveBackOnRecoveredAndUnrecoveredMachines) {
    struct Case {
        const char *support;
        // Whether the windows on the recovered machine come back. The support level decides this,
        // while tasks, counts and CPUs come back in both cases.
        bool windows_back;
    };
    const Case cases[] = {{"full", true}, {"no_adapter", false}};
    int k = 0;
    for (const Case &c : cases) {
        std::vector<cmMachine *> m = configure(2, c.support);
        // Leaves the first machine recovered and the second not, so one call has to treat the two
        // differently.
        m[1]->machine_flags &= ~STARTD_RECOVERED;
        ClassRec cls("small");
        cmStep *s = newStep(("h.1." + std::to_string(k++)).c_str());
        cmStep *other = newStep(("h.2." + std::to_string(k)).c_str());
        s->class_rec = &cls;
        s->holds_adapter_resources = true;
        Node *node = place(s, m);
        addUsage(s, 0, ZvNetworkUsage::US);
        for (cmMachine *x : m) {
            ZV_MACHINE_LOCK_WRITE(x->machineLock(), x->name());
            // The books before the preemption: 2 tasks of this class, and 2 running steps, this
            // one and the other. The other step is there to show that its share is left alone.
            x->get_runclass(&cls)->_count.increaseReal(2);
            x->tasks_running.increaseReal(2);
            x->runningStepCount().increaseReal(2);
            for (cmStep *running : {s, other})
                if (x->runningstepspath.locate_value(running, nullptr) == nullptr)
                    x->runningstepspath.insert_element(running);
            x->append_step(string(s->id()));
            x->append_step(string(other->id()));
            int cursor = 0;
            ZvNetworkUsage *windows = s->getFirstNetworkUsage(cursor);
            // One window for each of 2 tasks, so each adapter has 2 in use on both machines.
            for (int a = 0; a < 2; a++) sw(x, a)->chargeUsage(*windows, 2);
            ZV_MACHINE_LOCK_RELEASE(x->machineLock(), x->name());
            Node::machine_cursor_t link = linkOf(node, x);
            // One CPU set per task, CPU 0 and CPU 1. Combined they are {0, 1}, the set that is
            // marked as used just below.
            SimpleVector<CpuUsage *> cpus;
            cpus.insert(new CpuUsage(bits(8, {0})));
            cpus.insert(new CpuUsage(bits(8, {1})));
            NodeMachineUsage *u = node->machineUsage(link);
            u->assignAffinityUsages(cpus);
            dynamic_cast<cmCpuManager *>(x->getCpuManager())
                ->decreaseRealResources(&u->getCombinedCpuUsage());
        }
        LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
        // From the figures above this takes 2 tasks and one step off each machine: tasks 2 - 2 =
        // 0, steps 2 - 1 = 1. The 2 tasks move over to preempt_count.
        s->preempt_used_resources();
        for (cmMachine *x : m) {
            RunClassRec *rc = x->get_runclass(&cls);
            EXPECT_EQ(rc->_count.getReal(), 0) << x->name();
            EXPECT_EQ(rc->preempt_count, 2) << x->name();
            EXPECT_EQ(x->tasks_running.getReal(), 0);
            EXPECT_EQ(x->runningStepCount().getReal(), 1);
            EXPECT_EQ(x->runningstepspath.locate_value(s, nullptr), nullptr);
            ASSERT_EQ(x->get_step_list().size(), 1);
            EXPECT_STREQ(x->get_step_list()[0].c_str(), other->id());
            EXPECT_TRUE(log->contains(": after decrement on machine " + std::string(x->name()) +
                                      ": tasks_running=0 steps_running=1 runclass_rec->count=0\n"));
            // delete_element removes what locate_value has just found. The other step is taken off
            // by hand so that the machine's list is empty before TearDown releases the steps.
            x->runningstepspath.locate_value(other, nullptr);
            x->runningstepspath.delete_element();
        }
        // The recovered machine has its CPUs back, while the other still shows 0 and 1 as used.
        // The window checks below draw the same line, with the support level as a second
        // condition.
        EXPECT_TRUE(setBits(m[0]->getCpuManager()->usedCpusBArray()).empty());
        EXPECT_EQ(setBits(m[1]->getCpuManager()->usedCpusBArray()), (std::vector<int>{0, 1}));
        EXPECT_EQ(sw(m[0], 0)->windowsInUse(), c.windows_back ? 0 : 2) << c.support;
        EXPECT_EQ(sw(m[0], 1)->windowsInUse(), c.windows_back ? 0 : 2) << c.support;
        EXPECT_EQ(sw(m[1], 0)->windowsInUse(), 2);
        EXPECT_TRUE(s->resourcesPreempted());
        // Cleared as soon as the windows were given back where possible, even though those on the
        // unrecovered machine are still in use.
        EXPECT_EQ(s->holdsAdapterResources(), !c.windows_back);
        EXPECT_TRUE(
            log->contains(std::string("Release preemptable resources on ") + s->id() + "\n"));
    }
}

// A step that had its machines to itself, not shared or slice not shared,
// gives their exclusive use back; a shared step leaves another's hold.
TEST_F(CmStepPreemptedTest, ANotSharedStepGivesTheExclusiveUseBack) {
    struct Case {
        Step::node_usage_t usage;
        int exclusive_after;
    };
    // The value to the right is what remains of the 1 set below. For the shared step it stays,
    // because that hold belongs to somebody else.
    const Case cases[] = {{Step::SHARED, 1}, {Step::NOT_SHARED, 0}, {Step::SLICE_NOT_SHARED, 0}};
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.usage);
        std::vector<cmMachine *> m = configure(1);
        cmStep *s = newStep(("x.1." + std::to_string(k++)).c_str());
        s->nodeUsage(c.usage);
        place(s, m);
        m[0]->exclusive_use.setReal(1);
        m[0]->runningStepCount().increaseReal(1);
        s->preempt_used_resources();
        EXPECT_EQ(m[0]->exclusive_use.getReal(), c.exclusive_after);
        // The shared case ends with the hold still set, so it is taken off by hand.
        m[0]->exclusive_use.setReal(0);
    }
}

// A step still on a machine's unaccounted recovery list leaves both lists
// with their references and gives nothing else back there.
TEST_F(CmStepPreemptedTest, AnUnaccountedRecoveryStepOnlyLeavesTheLists) {
    cmMachine *m = configure(1)[0];
    cmStep *s = newStep("h.3.0");
    Node *node = place(s, {m});
    Node::machine_cursor_t link = linkOf(node, m);
    SimpleVector<CpuUsage *> cpus;
    cpus.insert(new CpuUsage(bits(8, {4})));
    // CPU 4 is charged so that the check below can show it was not given back.
    node->machineUsage(link)->assignAffinityUsages(cpus);
    dynamic_cast<cmCpuManager *>(m->getCpuManager())
        ->decreaseRealResources(&node->machineUsage(link)->getCombinedCpuUsage());
    for (UiList<Step> *list :
         {&m->unaccounted_recovery_steps_list, &m->preemption_recovery_steps_list}) {
        // One reference for each list the step is on, which the code taking it off the list has to
        // release.
        s->get_ref("list");
        list->insert_last(s);
    }
    LogCapture log(DBG_DETAIL);
    s->preempt_used_resources();
    EXPECT_EQ(m->unaccounted_recovery_steps_list.size(), 0);
    EXPECT_EQ(m->preemption_recovery_steps_list.size(), 0);
    s->get_ref("probe");
    // rel_ref returns the references that remain. Once the probe's own is gone, 1 means just the
    // test's is left, so both list references were released.
    EXPECT_EQ(s->rel_ref("probe"), 1);
    EXPECT_EQ(setBits(m->getCpuManager()->usedCpusBArray()), std::vector<int>{4});
    std::string text = log->text();
    size_t a = text.find("Removing step h.3.0 to preemption_recovery_steps_list.\n");
    size_t b = text.find("Removing step h.3.0 to unaccounted_recovery_steps_list.\n");
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(b, std::string::npos);
    // The step leaves the preemption recovery list before the unaccounted one, and the order of
    // the two log lines shows it.
    EXPECT_LT(a, b);
}

// Only the backfill scheduler lowers the records and the job-queue daemon's
// machine: by one step and the step's tasks over all its machines.
TEST_F(CmStepPreemptedTest, RecordsDropOnlyUnderTheBackfillScheduler) {
    for (bool backfill : {false, true}) {
        std::vector<cmMachine *> m = configure(2);
        ClassRec cls("small");
        UserRec user("ann");
        GroupRec group("grp");
        AuxClassRec uclass(&cls, step_prio_compare);
        delete process->the_scheduler;
        process->the_scheduler = new HoldandDefer;
        // HARD_ALGO stands for the backfill scheduler here; the object is of the same class in
        // both passes.
        process->the_scheduler->internal_scheduler = backfill ? HARD_ALGO : HOLD_AND_DEFER_ALGO;
        cmStep *s = newStep(backfill ? "h.4.1" : "h.4.0");
        s->class_rec = &cls;
        s->user_rec = &user;
        s->group_rec = &group;
        s->uclass_rec = &uclass;
        // Taken on behalf of the step's cm_machine pointer set on the next line.
        m[0]->get_ref("cm_machine");
        s->cm_machine = m[0];
        m[0]->steps_scheduled.increaseReal(3);
        for (auto *amount :
             {&cls.steps_running, &user.steps_running, &group.steps_running, &uclass.steps_running})
            amount->increaseReal(5);
        for (auto *amount : {&cls.cur_total_tasks, &user.cur_total_tasks, &group.cur_total_tasks,
                             &uclass.cur_total_tasks})
            amount->increaseReal(10);
        place(s, m);
        s->preempt_used_resources();
        // One step goes: 5 - 1 = 4. The tasks go for both machines together: 2 tasks times 2
        // machines is 4, and 10 - 4 = 6. Under the other scheduler the figures stay at 5 and 10.
        int steps_left = backfill ? 4 : 5;
        int tasks_left = backfill ? 6 : 10;
        EXPECT_EQ(m[0]->steps_scheduled.getReal(), backfill ? 2 : 3);
        for (auto *amount :
             {&cls.steps_running, &user.steps_running, &group.steps_running, &uclass.steps_running})
            EXPECT_EQ(amount->getReal(), steps_left) << backfill;
        for (auto *amount : {&cls.cur_total_tasks, &user.cur_total_tasks, &group.cur_total_tasks,
                             &uclass.cur_total_tasks})
            EXPECT_EQ(amount->getReal(), tasks_left) << backfill;
        // The records are locals of this pass and the step lives until TearDown, so its pointers
        // to them have to be cleared before they go out of scope.
        s->class_rec = nullptr;
        s->user_rec = nullptr;
        s->group_rec = nullptr;
        s->uclass_rec = nullptr;
    }
}

// Suspending and resuming with unchanged nodes leaves the counts as they
// were; the window rule picks every taking-part switch adapter for network
// 0, one for a given network, none for a network chosen by type.
TEST_F(CmStepPreemptedTest, FreePreemptedWindowsFollowTheWindowRule) {
    struct Case {
        uint64_t id;
        std::vector<int> sw0;  // per machine
        std::vector<int> sw1;
    };
    // The network id of a usage whose network is chosen by type. It names no particular adapter,
    // so no window is counted for it.
    const uint64_t ALL_ONES = ~uint64_t{0};
    // The 4 is 2 tasks times 2 instances times 1 window. Network 7 is that of sw1, so the second
    // row leaves sw0 alone, and p1 stays at 0 there because its sw1 takes no part.
    const Case cases[] = {
        {0, {4, 4}, {0, 4}},  // sw1 of p1 takes no part
        {7, {0, 0}, {0, 4}},
        {ALL_ONES, {0, 0}, {0, 0}},
    };
    int k = 0;
    for (const Case &c : cases) {
        std::vector<cmMachine *> m = configure(2);
        sw(m[0], 1)->windowPreemptable(false);
        cmStep *s = newStep(("h.5." + std::to_string(k++)).c_str());
        place(s, m);
        addUsage(s, c.id, ZvNetworkUsage::US, 2);
        // Three instances without a window. If IP usages were counted, the figures would no longer
        // be 4.
        addUsage(s, 0, ZvNetworkUsage::IP, 3);
        LogCapture log(DBG_DETAIL);
        s->emptyPreemptedStep();
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(freeCount(m[i], 0), c.sw0[i]) << c.id << " p" << i + 1;
            EXPECT_EQ(freeCount(m[i], 1), c.sw1[i]) << c.id << " p" << i + 1;
        }
        EXPECT_TRUE(log->contains("cmStep::emptyPreemptedStep: preempted Step " +
                                  std::string(s->id()) +
                                  " back it's window count to free window.\n"));
        // Only network 0 reaches sw0 in these cases, so its message is looked for in that case
        // alone.
        if (c.id == 0) {
            EXPECT_TRUE(
                log->contains("cmStep::emptyPreemptedStep: on network sw0, increase 4 "
                              "window count in free preempted window count.\n"));
        }
        // The opposite of the call above: it takes the same windows off again, so each count must
        // come back to 0. An adapter chosen by one call and not by the other would show up here.
        s->preemptedStepStarted();
        for (cmMachine *x : m)
            for (int a = 0; a < 2; a++) EXPECT_EQ(freeCount(x, a), 0) << c.id;
        if (c.id == 0) {
            EXPECT_TRUE(
                log->contains("cmStep::preemptedStepStarted: on network sw0, decrease 4 "
                              "window count in free preempted window count.\n"));
        }
    }
}

TEST_F(CmStepPreemptedTest, StepsWithoutUsWindowsAndUserSuspendsWithoutAdapterPreemption) {
    std::vector<cmMachine *> m = configure(1, "none");
    cmStep *ip = newStep("h.6.0");
    place(ip, m);
    addUsage(ip, 0, ZvNetworkUsage::IP);
    LogCapture log(DBG_DETAIL | DBG_ADAPTER);
    ip->emptyPreemptedStep();
    // The step has no US usage, so the method ends without even its message.
    EXPECT_FALSE(log->contains("emptyPreemptedStep"));
    cmStep *us = newStep("h.6.1");
    place(us, m);
    addUsage(us, 5, ZvNetworkUsage::US);
    us->userSuspendStep();
    // The step does have a US window on network 5, but with support "none" a user's suspend frees
    // nothing.
    EXPECT_EQ(freeCount(m[0], 0), 0);

    // New machines are read under full support; those of the first reading stay in held and are
    // released in TearDown. The same kind of step now frees 2 tasks times 1 window, which is 2.
    m = configure(1, "full");
    cmStep *full = newStep("h.6.2");
    place(full, m);
    addUsage(full, 5, ZvNetworkUsage::US);
    full->userSuspendStep();
    EXPECT_EQ(freeCount(m[0], 0), 2);
    EXPECT_TRUE(log->contains(
        "cmStep::userSuspendStep: Step h.6.2, free 2 window to free preempted list on network "
        "sw0\n"));
}

// A starting step gives back the windows it used of its victims; the
// victims then name the taker, or nobody, as their preemptor.
TEST_F(CmStepPreemptedTest, AStartingStepHandsItsVictimsOver) {
    struct Case {
        bool with_taker;
        bool us;
        bool preempted;
    };
    // In order: nobody takes over, a taker takes over, a taker without US windows, and a starter
    // that is itself preempted. In the last case the call has to change nothing.
    const Case cases[] = {
        {false, true, false},
        {true, true, false},
        {true, false, false},
        {true, true, true},
    };
    int k = 0;
    for (const Case &c : cases) {
        std::vector<cmMachine *> m = configure(1);
        std::string base = "h.7." + std::to_string(k++);
        cmStep *starter = newStep((base + "0").c_str());
        cmStep *victim = newStep((base + "1").c_str());
        cmStep *taker = c.with_taker ? newStep((base + "2").c_str()) : nullptr;
        string key(victim->id());
        ASSERT_EQ(process->global_steppath.enqueue(victim, &key), 1);
        victim->preemptingStepId(starter->id());
        starter->changePreemptedStepIds().insert(string(victim->id()));
        // An id that is in no index. The code must get past it, and it is still handed on: the
        // taker ends up with 2 ids, this one and the victim's.
        starter->changePreemptedStepIds().insert(string("h.missing.0"));
        starter->turnOnUsingPreemptedWindowResources();
        if (c.preempted) starter->state(STATE_PREEMPTED);
        place(starter, m);
        addUsage(starter, 5, c.us ? ZvNetworkUsage::US : ZvNetworkUsage::IP);
        // Three of the victim's windows on sw0 are noted as used by the starter. This is the
        // amount that has to come back as free preempted windows.
        sw(m[0], 0)->windowIds().setPreemptingStepUsedPreemptedWindow(string(starter->id()),
                                                                      string(victim->id()), 3);
        starter->removeStartingPreemptingStep(taker);
        // A preempted starter keeps its victims, its flag and its list, so the victim still names
        // it as the preemptor.
        if (c.preempted) {
            EXPECT_STREQ(victim->preemptingStepId().c_str(), starter->id());
            EXPECT_TRUE(starter->usingPreemptedWindowResources());
            EXPECT_EQ(starter->preemptedStepIds().size(), 2);
        } else {
            EXPECT_STREQ(victim->preemptingStepId().c_str(), taker ? taker->id() : "");
            EXPECT_FALSE(starter->usingPreemptedWindowResources());
            EXPECT_EQ(starter->preemptedStepIds().size(), 0);
            if (taker != nullptr) {
                // Without US windows the victim does name the taker, but the taker's own list
                // stays empty, and the 3 windows stay booked to the starter.
                EXPECT_EQ(taker->preemptedStepIds().size(), c.us ? 2 : 0);
            }
            EXPECT_EQ(freeCount(m[0], 0), c.us ? 3 : 0);
            EXPECT_EQ(sw(m[0], 0)->windowIds().getUsingPreemptedWindowCount(string(starter->id())),
                      c.us ? 0 : 3);
        }
        process->global_steppath.dequeue(&key);
    }
}

// Two machines with 2 tasks each: 2 per machine line, 4 in the record lines.
TEST_F(CmStepPreemptedTest, PmptLogReportsTasksPerMachineAndInTotal) {
    std::vector<cmMachine *> m = configure(2);
    ClassRec cls("small");
    UserRec user("ann");
    GroupRec group("grp");
    cmStep *s = newStep("h.8.0");
    s->class_rec = &cls;
    s->user_rec = &user;
    s->group_rec = &group;
    m[1]->get_ref("cm_machine");
    s->cm_machine = m[1];
    s->mode(Step::PARALLEL);
    // The parallel tasks are 2 on each of two machines: the machine lines report 2, and the record
    // lines report 4.
    Node *node = place(s, m);
    UiList<Task>::cursor_t tc = nullptr;
    // Sets the cursor on the master task that place() added first, so the next call gives the
    // parallel task. The requirement of 64 counts for each of its 4 tasks, which makes the 256
    // expected below.
    node->getFirstTask(tc);
    node->getNextTask(tc)->addResourceReq(new ZvResourceReq("ConsumableMemory", 64));
    addUsage(s, 5, ZvNetworkUsage::US);
    LogCapture log(DBG_SCHEDULE);
    s->log_preempted_resources();
    // The order matters, as the lines are compared one by one: first the records, then the
    // consumable resources, then the machines. The step has no user class record, so that line has
    // empty names.
    const char *expected[] = {
        "PMPT LOG: h.8.0 RELEASE 1 step(s) scheduled in schedd machine p2\n",
        "PMPT LOG: h.8.0 RELEASE 1 running step(s), 4 total tasks in user record (ann)\n",
        "PMPT LOG: h.8.0 RELEASE 1 running step(s), 4 total tasks in group record (grp)\n",
        "PMPT LOG: h.8.0 RELEASE 1 running step(s), 4 total tasks in user class record (, )\n",
        "PMPT LOG: h.8.0 RELEASE 1 running step(s), 4 total tasks in class record (small)\n",
        "PMPT LOG: h.8.0 PREEMPTED, consumable resources released\n",
        "PMPT LOG: h.8.0 RELEASE ConsumableMemory(256) \n",
        "PMPT LOG: h.8.0 RELEASE resources in MACHINE p1\n",
        "PMPT LOG: h.8.0 RELEASE 1 running step(s), 2 total tasks in MACHINE p1\n",
        "PMPT LOG: h.8.0 RELEASE Network 5 in MACHINE p1\n",
        "PMPT LOG: h.8.0 RELEASE resources in MACHINE p2\n",
        "PMPT LOG: h.8.0 RELEASE 1 running step(s), 2 total tasks in MACHINE p2\n",
        "PMPT LOG: h.8.0 RELEASE Network 5 in MACHINE p2\n",
    };
    std::vector<std::string> lines = log->lines();
    // An equal number of lines also catches a message too many. It stops the test before the loop
    // reads past the end of the expected list.
    ASSERT_EQ(lines.size(), std::size(expected)) << log->text();
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
    // The records are locals and end before TearDown releases the step.
    s->class_rec = nullptr;
    s->user_rec = nullptr;
    s->group_rec = nullptr;
}

}  // namespace
