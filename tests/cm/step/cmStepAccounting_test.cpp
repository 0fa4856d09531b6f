// Start and leave accounting: the charge of a step found running, its
// release over the thread pool in groups of machines, and what each
// scheduler kind counts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "cm/timed/DecrementCountWorkItem.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/Clock.h"
#include "lib/thread/ThreadPool.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/BitArrays.h"
#include "tests/support/LogCapture.h"

namespace {

const char *const RECORDS = "user default {\n}\ngroup default {\n}\nclass default {\n}\n";

class CmStepAccountingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        virtual_spaces().resetForTesting();
    }
    void TearDown() override {
        for (cmStep *s : steps) {
            s->class_rec = nullptr;
            s->user_rec = nullptr;
            s->group_rec = nullptr;
            s->uclass_rec = nullptr;
            s->rel_ref("test");
        }
        for (cmMachine *m : held) m->rel_ref("test");
        if (cls_rec != nullptr) process->classpath.dequeue(cls_rec->name);
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
        virtual_spaces().resetForTesting();
    }

    // Workers still give back their last references after a batch is
    // answered, logging as they do: a test that captures the log stops the
    // pool before its capture ends.
    void stopPool() {
        delete process->cm_thread_pool;
        process->cm_thread_pool = nullptr;
    }

    // Machines of 8 processors, or of the body given, after the global
    // statements given.
    std::vector<cmMachine *> configure(int count, const std::string &global = "",
                                       const std::string &body = "  CPUS = 8\n") {
        std::string prefix = "a" + std::to_string(readings++) + "_";
        std::string text = RECORDS + global;
        for (int i = 0; i < count; i++)
            text += "machine " + prefix + std::to_string(i) + " {\n" + body + "}\n";
        EXPECT_EQ(cfg.read(text), 0);
        if (cls_rec == nullptr) {
            cls_rec = std::make_unique<ClassRec>("small");
            user_rec = std::make_unique<UserRec>("ann");
            group_rec = std::make_unique<GroupRec>("grp");
            uclass_rec = std::make_unique<AuxClassRec>(cls_rec.get(), step_prio_compare);
            // The tracker finds the classes of its machines' reports here.
            process->classpath.enqueue(cls_rec.get(), cls_rec->name);
        }
        std::vector<cmMachine *> out;
        for (int i = 0; i < count; i++) {
            cmMachine *m = dynamic_cast<cmMachine *>(
                Machine::find_machine((prefix + std::to_string(i)).c_str()));
            EXPECT_NE(m, nullptr);
            if (m == nullptr) continue;
            m->machine_flags |= STARTD_RECOVERED;
            held.push_back(m);
            out.push_back(m);
        }
        return out;
    }
    void useScheduler(algo_type kind) {
        delete process->the_scheduler;
        process->the_scheduler = new HoldandDefer;
        process->the_scheduler->internal_scheduler = kind;
    }
    cmStep *newStep(const char *id, Step::state_code state = STATE_RUNNING) {
        cmStep *s = new cmStep;
        s->id(id);
        s->get_ref("test");
        s->state(state);
        steps.push_back(s);
        return s;
    }
    static Node *addNode(cmStep *s, const std::vector<cmMachine *> &machines, int tasks = 1,
                         int instances = 1) {
        Node *node = new Node;
        node->addTask(new Task(Task::PARALLEL, tasks));
        for (cmMachine *m : machines) {
            Node::machine_cursor_t link = nullptr;
            node->addMachine(m, link)->count(instances);
        }
        s->addNode(node);
        return node;
    }
    // A requirement of the node's tasks, each, that the placement schedules
    // by: the charge accumulates it over the node's initiators.
    static void requireOfEachTask(Node *node, const char *name, uint64_t amount) {
        UiList<Task>::cursor_t tc = nullptr;
        auto *req = new ZvResourceReq(name, amount);
        req->setState(ZvResourceReq::hasEnough);
        node->getFirstTask(tc)->addResourceReq(req);
    }
    void attachRecords(cmStep *s) {
        s->class_rec = cls_rec.get();
        s->user_rec = user_rec.get();
        s->group_rec = group_rec.get();
        s->uclass_rec = uclass_rec.get();
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    // Machines outlive a test in the process-wide index: fresh names each.
    static inline int readings = 0;
    std::vector<cmMachine *> held;
    std::vector<cmStep *> steps;
    // Made after the first reading: the records take their stanzas.
    std::unique_ptr<ClassRec> cls_rec;
    std::unique_ptr<UserRec> user_rec;
    std::unique_ptr<GroupRec> group_rec;
    std::unique_ptr<AuxClassRec> uclass_rec;
    ClassRec &cls() { return *cls_rec; }
};

std::vector<int> batchSizes(std::vector<DecrementCountWorkItem::Batch> &batches) {
    std::vector<int> sizes;
    for (DecrementCountWorkItem::Batch &b : batches) {
        sizes.push_back(b.machines->size());
        EXPECT_EQ(b.machines->size(), b.usages->size());
        delete b.machines;
        delete b.usages;
    }
    return sizes;
}

}  // namespace

// Machines are cut into even shares of the pool, never below the configured
// minimum and never across two nodes.
TEST_F(CmStepAccountingTest, ReleaseWorkIsSplitPerPoolThreadWithinEachNode) {
    struct Case {
        std::vector<int> nodes;  // machines per node
        int threads;
        int min_per_thread;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {{20}, 8, 1, {3, 3, 3, 3, 3, 3, 2}},
        {{20}, 8, 5, {5, 5, 5, 5}},
        {{3, 3}, 8, 4, {3, 3}},
        {{1}, 8, 1, {1}},
    };
    // One reading for all: each reading of new machines resolves their names.
    std::vector<cmMachine *> pool = configure(20);
    int k = 0;
    for (const Case &c : cases) {
        cmStep *s = newStep(("h.1." + std::to_string(k++)).c_str());
        int machines = 0;
        for (int n : c.nodes) {
            addNode(s,
                    std::vector<cmMachine *>(pool.begin() + machines, pool.begin() + machines + n),
                    2, 1);
            machines += n;
        }
        int per_item =
            DecrementCountWorkItem::machinesPerItem(machines, c.threads, c.min_per_thread);
        int initiators = 0;
        std::vector<DecrementCountWorkItem::Batch> batches =
            DecrementCountWorkItem::split(s, false, per_item, initiators);
        EXPECT_EQ(batchSizes(batches), c.sizes) << k;
        EXPECT_EQ(initiators, 2 * machines) << k;
    }
}

// Under a scheduler that charges the step itself, the leave gives back
// exactly what the start added: task totals, run class, machine counts,
// exclusive use and the consumables taken under the step's identifier.
TEST_F(CmStepAccountingTest, ChargeOfARecoveredStepIsTakenBackWholeAtLeave) {
    std::vector<cmMachine *> all = configure(8);
    LogCapture log(DBG_SCHEDULE);
    process->cm_thread_pool = new ThreadPool(3);
    for (algo_type kind : {HOLD_AND_DEFER_ALGO, API_ALGO}) {
        useScheduler(kind);
        std::vector<cmMachine *> m(all.begin() + (kind == API_ALGO ? 4 : 0),
                                   all.begin() + (kind == API_ALGO ? 8 : 4));
        cmStep *s = newStep(kind == API_ALGO ? "h.2.1" : "h.2.0");
        attachRecords(s);
        s->nodeUsage(kind == API_ALGO ? Step::SLICE_NOT_SHARED : Step::NOT_SHARED);
        requireOfEachTask(addNode(s, m, 2, 1), "licenses", 1);
        for (cmMachine *x : m) {
            x->get_runclass(cls_rec.get());
            x->getResourceList().addResource(string("licenses"), 4);
        }
        ASSERT_EQ(s->run_mach_slots, 0);
        s->increment_count();

        ASSERT_EQ(s->num_nodes, 4);
        EXPECT_GE(s->run_mach_slots, 4);
        EXPECT_EQ(s->first_run_mach, m[0]);
        EXPECT_EQ(s->run_mach[3], m[3]);
        for (ResourceAmount<int> *a :
             {&cls_rec->cur_total_tasks, &user_rec->cur_total_tasks, &group_rec->cur_total_tasks})
            EXPECT_EQ(a->getReal(), 8) << kind;
        EXPECT_EQ(uclass_rec->cur_total_tasks.getReal(), 0);
        for (cmMachine *x : m) {
            EXPECT_EQ(x->get_runclass(cls_rec.get())->_count.getReal(), 2);
            EXPECT_EQ(x->tasks_running.getReal(), 2);
            EXPECT_EQ(x->runningStepCount().getReal(), 1);
            EXPECT_EQ(x->exclusive_use.getReal(), 1);
            // One a task, two tasks a machine.
            EXPECT_EQ(x->getResource(string("licenses"), 0)->consumedBy(string(s->id())), 2u);
        }

        s->decrement_count();
        for (ResourceAmount<int> *a : {&cls_rec->cur_total_tasks, &user_rec->cur_total_tasks,
                                       &group_rec->cur_total_tasks, &uclass_rec->cur_total_tasks})
            EXPECT_EQ(a->getReal(), 0) << kind;
        for (cmMachine *x : m) {
            EXPECT_EQ(x->get_runclass(cls_rec.get())->_count.getReal(), 0);
            EXPECT_EQ(x->tasks_running.getReal(), 0);
            EXPECT_EQ(x->runningStepCount().getReal(), 0);
            EXPECT_EQ(x->exclusive_use.getReal(), 0);
            EXPECT_EQ(x->getResource(string("licenses"), 0)->availableReal(), 4u);
            EXPECT_TRUE(log->contains("after decrement on machine " + std::string(x->name())));
        }
        EXPECT_EQ(s->run_mach[0], nullptr);
        // No limit order of the wall-clock queues finds a machine to go to.
        EXPECT_EQ(s->first_run_mach, nullptr);
        EXPECT_TRUE(log->contains("step " + std::string(s->id()) + " clear network usage.\n"));
    }
    stopPool();
}

// Under the backfill scheduler the tracker charges the step and marks it; a
// second leave of the same step finds the mark cleared and changes nothing.
TEST_F(CmStepAccountingTest, BackfillLeaveRunsOnceForAChargedStep) {
    useScheduler(HARD_ALGO);
    LogCapture log(DBG_JOBQUEUE);
    process->cm_thread_pool = new ThreadPool(2);
    std::vector<cmMachine *> m = configure(2);
    cmStep *s = newStep("h.3.0");
    attachRecords(s);
    addNode(s, m, 1, 2);
    s->increment_count();
    EXPECT_NE(s->cmStepFlags() & cmStep::REAL_RESOURCES_STEP, 0u);
    EXPECT_TRUE(s->holdsAdapterResources());
    for (cmMachine *x : m) {
        EXPECT_EQ(x->get_runclass(cls_rec.get())->_count.getReal(), 2);
        EXPECT_EQ(x->tasks_running.getReal(), 2);
        EXPECT_EQ(x->runningStepCount().getReal(), 1);
    }
    for (ResourceAmount<int> *a : {&cls_rec->cur_total_tasks, &user_rec->cur_total_tasks,
                                   &group_rec->cur_total_tasks, &uclass_rec->cur_total_tasks})
        EXPECT_EQ(a->getReal(), 4);
    // The enqueue's own +1 follows; the compensation keeps the charge once.
    EXPECT_EQ(cls_rec->steps_running.getReal(), 0);
    EXPECT_EQ(user_rec->steps_running.getReal(), 0);
    EXPECT_EQ(uclass_rec->steps_running.getReal(), 1);

    s->decrement_count();
    EXPECT_EQ(s->cmStepFlags() & cmStep::REAL_RESOURCES_STEP, 0u);
    for (ResourceAmount<int> *a : {&cls_rec->cur_total_tasks, &user_rec->cur_total_tasks,
                                   &group_rec->cur_total_tasks, &uclass_rec->cur_total_tasks})
        EXPECT_EQ(a->getReal(), 0);
    EXPECT_EQ(uclass_rec->steps_running.getReal(), 0);
    for (cmMachine *x : m) {
        EXPECT_EQ(x->get_runclass(cls_rec.get())->_count.getReal(), 0);
        EXPECT_EQ(x->tasks_running.getReal(), 0);
        EXPECT_EQ(x->runningStepCount().getReal(), 0);
    }

    EXPECT_FALSE(log->contains("Step h.3.0 does not consume real resources."));
    s->decrement_count();
    EXPECT_TRUE(log->contains("Step h.3.0 does not consume real resources. No action taken.\n"));
    EXPECT_EQ(m[0]->get_runclass(cls_rec.get())->_count.getReal(), 0);
    EXPECT_EQ(cls_rec->cur_total_tasks.getReal(), 0);
    stopPool();
}

// The end times are rebuilt from the dispatch time and the limits; no limit
// leaves them, and a sum past the 32-bit range stops at its top.
TEST_F(CmStepAccountingTest, ReconstructedEndTimesFollowTheLimits) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    struct Case {
        time_t dispatched;
        int64_t hard;
        int64_t soft;
        int end;
        int soft_end;
    };
    const Case cases[] = {
        {1000, 600, 300, 1600, 1300},
        {1000, -1, -1, 77, 88},
        {2147483000, 3600, -1, 2147483647, 88},
    };
    int k = 0;
    for (const Case &c : cases) {
        // Starting, the step stays off the wall-clock queues and their
        // thread leaves the past end times alone.
        cmStep *s = newStep(("h.4." + std::to_string(k++)).c_str(), STATE_STARTING);
        s->set_expected_end_time(77);
        s->set_soft_limit_end_time(88);
        s->Step::dispatched(c.dispatched);
        s->stepVars().wallClockLimit().hard(c.hard);
        s->stepVars().wallClockLimit().soft(c.soft);
        s->increment_count();
        EXPECT_EQ(s->get_expected_end_time(), c.end) << k;
        EXPECT_EQ(s->get_soft_limit_end_time(), c.soft_end) << k;
        if (c.hard != -1) {
            EXPECT_EQ(s->get_orig_expected_end_time(), c.end) << k;
        }
    }
}

// Under the backfill scheduler a step charged running starts at
// multiprogramming level 0 and its four counters are given back for the
// enqueue to count; a preempt-pending step keeps both.
TEST_F(CmStepAccountingTest, BackfillChargeOfARunningStepStartsAtLevelZero) {
    useScheduler(HARD_ALGO);
    struct Case {
        Step::state_code state;
        int mpl;
        int steps_running;
    };
    // One step counted already; the tracker counts this one, and a running
    // step's count is taken back for its enqueue to make.
    const Case cases[] = {{STATE_RUNNING, 0, 1}, {STATE_PREEMPT_PENDING, 3, 2}};
    std::vector<cmMachine *> m = configure(1);
    int k = 0;
    for (const Case &c : cases) {
        cmStep *s = newStep(("h.11." + std::to_string(k++)).c_str(), c.state);
        attachRecords(s);
        addNode(s, m, 1, 1);
        s->mplID(3);
        cls_rec->steps_running.setReal(1);
        s->increment_count();
        EXPECT_EQ(s->mplID(), c.mpl) << c.state;
        EXPECT_EQ(cls_rec->steps_running.getReal(), c.steps_running) << c.state;
    }
}

// The soft limit counts as expired against the clock the wall-clock queues
// read, here a fake one: a reconstructed soft end at or before its now is
// marked, a later one is not, whatever the time of day.
TEST_F(CmStepAccountingTest, ASoftLimitFoundExpiredIsMarkedByTheProcessClock) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    struct Case {
        time_t now;
        time_t dispatched;
        int expired;
    };
    // One fake now far after the time of day, one far before it.
    const Case cases[] = {
        {2100000000, 2100000000 - 100, 1},
        {2100000000, 2100000000 - 60, 1},
        {1000000000, 1000000000 - 59, 0},
    };
    int k = 0;
    for (const Case &c : cases) {
        FakeClock clock(c.now);
        // Starting, the step stays off the wall-clock queues.
        cmStep *s = newStep(("h.12." + std::to_string(k++)).c_str(), STATE_STARTING);
        s->Step::dispatched(c.dispatched);
        s->stepVars().wallClockLimit().soft(60);
        s->increment_count();
        EXPECT_EQ(s->softWallClockLimitExpired(), c.expired) << k;
    }
}

// A step found running waits for its wall-clock limits from its charge on.
TEST_F(CmStepAccountingTest, AChargedRunningStepWaitsOnTheWallClockQueues) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    cmStep *s = newStep("h.9.0");
    s->Step::dispatched(time(nullptr));
    s->stepVars().wallClockLimit().hard(3600);
    s->stepVars().wallClockLimit().soft(1800);
    LogCapture log(DBG_SCHEDULE);
    cm::thecm->lockQueues("test");
    s->increment_count();
    cm::thecm->unlockQueues("test");
    EXPECT_TRUE(log->contains("Scheduler::manage_wallclockqueue::added Step h.9.0"));
    EXPECT_EQ(process->wallclockhardqueue.dequeue(s), 1);
    EXPECT_EQ(process->wallclocksoftqueue.dequeue(s), 1);
}

// A machine whose execution daemon has not reported keeps the step on its
// unaccounted list, charging no processors; the leave only takes it off.
TEST_F(CmStepAccountingTest, UnreportedMachineDefersProcessorsAndLeaveTakesTheStepOff) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    std::vector<cmMachine *> m = configure(1);
    m[0]->machine_flags &= ~STARTD_RECOVERED;
    m[0]->get_runclass(cls_rec.get());
    cmStep *s = newStep("h.5.0");
    attachRecords(s);
    addNode(s, m, 1, 1);
    LogCapture log(DBG_SCHEDULE);
    s->increment_count();
    EXPECT_TRUE(log->contains("Adding step h.5.0 to unaccounted_recovery_steps_list.\n"));
    EXPECT_EQ(m[0]->unaccounted_recovery_steps_list.size(), 1);
    s->decrement_count();
    EXPECT_EQ(m[0]->unaccounted_recovery_steps_list.size(), 0);
    EXPECT_EQ(m[0]->tasks_running.getReal(), 0);
}

// A leaving step that used windows of steps it preempted hands them to its
// own preemptor, which then names no longer the leaving step; the steps it
// preempted name the preemptor instead.
TEST_F(CmStepAccountingTest, LeavingStepHandsItsPreemptedStepsToItsPreemptor) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    cmStep *taker = newStep("h.6.0");
    cmStep *leaving = newStep("h.6.1");
    cmStep *victim = newStep("h.6.2");
    cmStep *other = newStep("h.6.3");
    for (cmStep *x : {taker, leaving, victim, other}) {
        string key(x->id());
        ASSERT_EQ(process->global_steppath.enqueue(x, &key), 1);
    }
    taker->changePreemptedStepIds().insert(string("h.6.3"));
    taker->changePreemptedStepIds().insert(string("h.6.1"));
    taker->turnOnUsingPreemptedWindowResources();
    leaving->preemptingStepId("h.6.0");
    leaving->changePreemptedStepIds().insert(string("h.6.2"));
    victim->preemptingStepId("h.6.1");
    leaving->turnOnUpdateWindowResources();
    leaving->turnOnUsingPreemptedWindowResources();

    leaving->decrement_count();
    ASSERT_EQ(taker->preemptedStepIds().size(), 2);
    EXPECT_STREQ(taker->preemptedStepIds()[0].c_str(), "h.6.3");
    EXPECT_STREQ(taker->preemptedStepIds()[1].c_str(), "h.6.2");
    EXPECT_TRUE(taker->usingPreemptedWindowResources());
    EXPECT_STREQ(victim->preemptingStepId().c_str(), "h.6.0");
    EXPECT_EQ(leaving->preemptedStepIds().size(), 0);
    EXPECT_FALSE(leaving->usingPreemptedWindowResources());
    EXPECT_TRUE(leaving->updateWindowResources());
    for (cmStep *x : {taker, leaving, victim, other}) {
        string key(x->id());
        process->global_steppath.dequeue(&key);
    }
}

// A leaving step whose preemptor does not list it leaves its own preempted
// steps without a preemptor, and the preemptor's claim stays as it was.
TEST_F(CmStepAccountingTest, UnlistedLeavingStepLeavesItsPreemptedStepsWithoutPreemptor) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    cmStep *taker = newStep("h.7.0");
    cmStep *leaving = newStep("h.7.1");
    cmStep *victim = newStep("h.7.2");
    for (cmStep *x : {taker, leaving, victim}) {
        string key(x->id());
        ASSERT_EQ(process->global_steppath.enqueue(x, &key), 1);
    }
    taker->turnOnUsingPreemptedWindowResources();
    leaving->preemptingStepId("h.7.0");
    leaving->changePreemptedStepIds().insert(string("h.7.2"));
    victim->preemptingStepId("h.7.1");
    leaving->turnOnUpdateWindowResources();

    leaving->decrement_count();
    EXPECT_STREQ(victim->preemptingStepId().c_str(), "");
    EXPECT_EQ(leaving->preemptedStepIds().size(), 1);
    EXPECT_FALSE(taker->usingPreemptedWindowResources());
    for (cmStep *x : {taker, leaving, victim}) {
        string key(x->id());
        process->global_steppath.dequeue(&key);
    }
}

// On the scale-across main cluster only the first machine is released, in
// the calling thread; the cluster's consumables go back once, and the task
// totals drop by the tasks assigned across the clusters.
TEST_F(CmStepAccountingTest, ScaleAcrossMainReleasesTheFirstMachineAndTheClusterOnce) {
    useScheduler(HARD_ALGO);
    std::string prefix = "a" + std::to_string(readings++) + "_";
    std::string text = std::string(RECORDS) + "machine " + prefix +
                       "0 {\n}\ncluster main {\n    LOCAL = true\n"
                       "    MAIN_SCALE_ACROSS_CLUSTER = true\n    ALLOW_SCALE_ACROSS_JOBS = true\n"
                       "    CENTRAL_MANAGER_HOST = 127.0.0.1\n}\n";
    ASSERT_EQ(cfg.read(text), 0);
    ASSERT_NE(ZvConfig::this_cluster->isScaleAcrossMain(), 0);
    cls_rec = std::make_unique<ClassRec>("small");
    user_rec = std::make_unique<UserRec>("ann");
    group_rec = std::make_unique<GroupRec>("grp");
    uclass_rec = std::make_unique<AuxClassRec>(cls_rec.get(), step_prio_compare);
    cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine((prefix + "0").c_str()));
    ASSERT_NE(m, nullptr);
    held.push_back(m);

    cmStep *s = newStep("h.8.0");
    attachRecords(s);
    addNode(s, {m}, 1, 1);
    s->stepVars().scaleAcross(1);
    s->initializeScaleAcrossStepData();
    s->getScaleAcross()->setNumOfAssignedTasks(2);
    s->cmStepFlags(cmStep::REAL_RESOURCES_STEP, true);
    m->runningstepspath.insert_element(s);
    ZvResourceList &cluster = ZvConfig::this_cluster->getResourceList();
    cluster.addResource(string("licenses"), 10);
    cluster.getResource(string("licenses"), 0)->consume(3, string("h.8.0"));
    m->getResourceList().addResource(string("memory"), 8);
    m->getResourceList().getResource(string("memory"), 0)->consume(5, string("h.8.0"));
    for (ResourceAmount<int> *a : {&cls_rec->cur_total_tasks, &user_rec->cur_total_tasks,
                                   &group_rec->cur_total_tasks, &uclass_rec->cur_total_tasks})
        a->increaseReal(2);

    LogCapture log(DBG_SCHEDULE);
    s->decrement_count();
    EXPECT_EQ(log->count("Step h.8.0 restoring real resources to cluster.\n"), 1u);
    EXPECT_EQ(cluster.getResource(string("licenses"), 0)->availableReal(), 10u);
    EXPECT_EQ(m->getResource(string("memory"), 0)->availableReal(), 8u);
    EXPECT_EQ(m->runningstepspath.locate_value(s, nullptr), nullptr);
    for (ResourceAmount<int> *a : {&cls_rec->cur_total_tasks, &user_rec->cur_total_tasks,
                                   &group_rec->cur_total_tasks, &uclass_rec->cur_total_tasks})
        EXPECT_EQ(a->getReal(), 0);
    EXPECT_EQ(cls_rec->num_init_avail.getReal(), 2);
    EXPECT_TRUE(log->contains("SA: "));
}

// The migration machines follow the step's own ones in run_mach; their
// release gives back their counts, empties their slots and drops the
// migration nodes.
TEST_F(CmStepAccountingTest, MigrationMachinesAreReleasedAndDropped) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    process->cm_thread_pool = new ThreadPool(2);
    std::vector<cmMachine *> m = configure(3);
    cmStep *s = newStep("h.9.0");
    attachRecords(s);
    addNode(s, {m[0]}, 1, 1);
    Node *moving = new Node;
    moving->addTask(new Task(Task::PARALLEL, 1));
    for (cmMachine *x : {m[1], m[2]}) {
        Node::machine_cursor_t link = nullptr;
        moving->addMachine(x, link)->count(1);
        x->get_runclass(cls_rec.get())->_count.increaseReal(1);
        x->tasks_running.increaseReal(1);
    }
    s->addMigrationNode(moving);
    m[0]->get_runclass(cls_rec.get());
    s->taskMigrationInProgress(1);
    s->increment_count();
    ASSERT_EQ(s->num_nodes, 3);
    EXPECT_EQ(s->run_mach[1], m[1]);
    EXPECT_EQ(s->run_mach[2], m[2]);

    s->freeMigrationResource();
    EXPECT_EQ(s->num_nodes, 1);
    EXPECT_EQ(s->run_mach[0], m[0]);
    EXPECT_EQ(s->run_mach[1], nullptr);
    EXPECT_EQ(s->migrationNodeCount(), 0);
    EXPECT_EQ(s->taskMigrationInProgress(), 0);
    for (cmMachine *x : {m[1], m[2]}) {
        EXPECT_EQ(x->get_runclass(cls_rec.get())->_count.getReal(), 0);
        EXPECT_EQ(x->tasks_running.getReal(), 0);
    }
    EXPECT_EQ(m[0]->tasks_running.getReal(), 1);
}

// A step bound to a reservation with floating resources takes those from
// the reservation and skips the cluster's of the same name; the leave gives
// both back.
TEST_F(CmStepAccountingTest, ReservationResourcesAreTakenInPlaceOfTheClusters) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    std::vector<cmMachine *> m = configure(1);
    m[0]->get_runclass(cls_rec.get());
    ZvResourceList &cluster = ZvConfig::this_cluster->getResourceList();
    cluster.addResource(string("licenses"), 10);
    cluster.addResource(string("memory"), 20);
    cmReservation *res = new cmReservation(string("r.1"));
    res->addResource(string("licenses"), 6);
    string key("r.1");
    ASSERT_EQ(process->global_reservation_path.enqueue(res, &key), 1);

    cmStep *s = newStep("h.10.0");
    attachRecords(s);
    s->reservationId("r.1");
    Node *node = addNode(s, m, 1, 1);
    requireOfEachTask(node, "licenses", 2);
    requireOfEachTask(node, "memory", 2);
    LogCapture log(DBG_SCHEDULE);
    s->increment_count();
    EXPECT_TRUE(
        log->contains("Step h.10.0 resource licenses is already in reservation. Skip "
                      "cluster decrease...\n"));
    EXPECT_EQ(res->getResource(string("licenses"), 0)->availableReal(), 4u);
    EXPECT_EQ(cluster.getResource(string("licenses"), 0)->availableReal(), 10u);
    EXPECT_EQ(cluster.getResource(string("memory"), 0)->availableReal(), 18u);

    s->decrement_count();
    EXPECT_TRUE(
        log->contains("Step h.10.0 has reservation r.1 ...restoring real resources to "
                      "reservation and cluster.\n"));
    EXPECT_EQ(res->getResource(string("licenses"), 0)->availableReal(), 6u);
    EXPECT_EQ(cluster.getResource(string("memory"), 0)->availableReal(), 20u);
    process->global_reservation_path.dequeue(&key);
}

// A preempted step found under a scheduler other than backfill is charged
// consumables and processors but no task or step counts, and its adapter
// windows only where a preempted step keeps them.
TEST_F(CmStepAccountingTest, APreemptedStepIsChargedWithoutTaskCountsAndWindowsOnlyWhenKept) {
    struct Case {
        algo_type kind;
        const char *support;
        int windows;
    };
    const Case cases[] = {
        {HOLD_AND_DEFER_ALGO, "full", 0},
        {HOLD_AND_DEFER_ALGO, "no_adapter", 2},
        {API_ALGO, "full", 0},
        {API_ALGO, "no_adapter", 2},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.support) + " " + std::to_string(c.kind));
        useScheduler(c.kind);
        cmMachine *m = configure(1, std::string("PREEMPTION_SUPPORT = ") + c.support + "\n",
                                 "  CPUS = 8\n  ADAPTERS = sw0:switch:16:1:5\n")[0];
        m->get_runclass(cls_rec.get());
        m->getResourceList().addResource(string("licenses"), 4);

        cmStep *s = newStep(("h.13." + std::to_string(k++)).c_str(), STATE_PREEMPTED);
        attachRecords(s);
        s->nodeUsage(Step::NOT_SHARED);
        Node *node = addNode(s, {m}, 2, 1);
        requireOfEachTask(node, "licenses", 1);
        Node::machine_cursor_t link = nullptr;
        node->getFirstMachine(link);
        SimpleVector<CpuUsage *> cpus;
        cpus.insert(new CpuUsage(bits(8, {3})));
        node->machineUsage(link)->assignAffinityUsages(cpus);
        ZvNetworkUsage *usage = new ZvNetworkUsage;
        usage->setNetworkId(0);
        usage->setSubsystem(ZvNetworkUsage::US);
        usage->setInstances(1);
        usage->setNumberOfWindows(1);
        SimpleVector<ZvNetworkUsage *> usages;
        usages.insert(usage);
        s->addNetworkUsages(usages);

        s->increment_count();
        for (ResourceAmount<int> *a :
             {&cls_rec->cur_total_tasks, &user_rec->cur_total_tasks, &group_rec->cur_total_tasks})
            EXPECT_EQ(a->getReal(), 0);
        EXPECT_EQ(m->get_runclass(cls_rec.get())->_count.getReal(), 0);
        EXPECT_EQ(m->tasks_running.getReal(), 0);
        EXPECT_EQ(m->runningStepCount().getReal(), 0);
        EXPECT_EQ(m->exclusive_use.getReal(), 0);
        EXPECT_EQ(m->getResource(string("licenses"), 0)->consumedBy(string(s->id())), 2u);
        EXPECT_EQ(setBits(m->getCpuManager()->usedCpusBArray()), (std::vector<int>{3}));
        int cursor = 0;
        ZvSwitchAdapter *sw = dynamic_cast<ZvSwitchAdapter *>(m->getFirstAdapter(cursor));
        ASSERT_NE(sw, nullptr);
        EXPECT_EQ(sw->windowsInUse(), c.windows);
    }
}
