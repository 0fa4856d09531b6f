// Finished steps: return codes, the job's attribute of a step, the release
// of the dependent steps after it, and the terminated step leaving every
// index.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/sdo/Element.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

const char *const RECORDS =
    "user default {\n}\ngroup default {\n}\nclass default {\n}\nmachine f_m1 {\n}\n";

class CmStepFinishedTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // Finished jobs wait a day: the queue thread must not retire them under the test.
        process->inactivequeue.update_delay_time(86400);
        EXPECT_EQ(cfg.read(RECORDS), 0);
        cls = std::make_unique<ClassRec>("small");
        user = std::make_unique<UserRec>("ann");
        group = std::make_unique<GroupRec>("grp");
        uclass = std::make_unique<AuxClassRec>(cls.get(), step_prio_compare);
        gclass = std::make_unique<AuxClassRec>(cls.get(), step_prio_compare);
        job = dynamic_cast<cmJob *>(Job::createNew());
        job->get_ref("test");
        job->scheddHost("h");
        job->number(++jobs);
        job->createId();
    }
    void TearDown() override {
        for (cmStep *s : steps) {
            BT_Path::Level level;
            if (cm::completedpath.locate_value(level, s, nullptr) != nullptr)
                cm::completedpath.delete_element(level);
            s->cm_job = nullptr;
            s->class_rec = nullptr;
            s->user_rec = nullptr;
            s->group_rec = nullptr;
            s->uclass_rec = nullptr;
            s->gclass_rec = nullptr;
            s->rel_ref("test");
        }
        // A job whose last step finished waits in the inactive queue.
        process->inactivequeue.dequeue(job);
        job->rel_ref("test");
        delete process->globalCMFairShareHashtable;
    }

    void useScheduler(algo_type kind) {
        delete process->the_scheduler;
        process->the_scheduler = new HoldandDefer;
        process->the_scheduler->internal_scheduler = kind;
    }
    // A step of the job, counted active in it.
    cmStep *addStep(const char *name, Step::state_code state) {
        cmStep *s = new cmStep;
        s->id(("h." + std::to_string(jobs) + "." + std::to_string(steps.size())).c_str());
        s->get_ref("test");
        s->stepName(name);
        s->StepCnt = static_cast<unsigned>(steps.size() + 1);
        s->insertState(state);
        s->class_rec = cls.get();
        s->user_rec = user.get();
        s->group_rec = group.get();
        s->uclass_rec = uclass.get();
        s->gclass_rec = gclass.get();
        job->addStep(s);
        s->cm_job = job;
        job->job_new();
        s->cmStepFlags(cmStep::ACTIVE_STEP, true);
        steps.push_back(s);
        return s;
    }
    // One node of one parallel task, on the machine.
    static Node *addMachineNode(cmStep *s, cmMachine *m) {
        Node *node = new Node;
        node->addTask(new Task(Task::PARALLEL, 1));
        Node::machine_cursor_t link = nullptr;
        node->addMachine(m, link)->count(1);
        s->addNode(node);
        return node;
    }
    int attribute(const char *name) {
        Element *el = job->fetch(name);
        if (el == nullptr) return -1;
        int v = el->to_int();
        el->deallocate();
        return v;
    }
    // A text attribute of the job, or "(none)".
    std::string textAttribute(const char *name) {
        Element *el = job->fetch(name);
        if (el == nullptr) return "(none)";
        string text;
        el->to_string(text);
        el->deallocate();
        return text.c_str();
    }
    // Into the user-in-class and group-in-class not-queued queues.
    void fileNotQueued(cmStep *x) {
        for (AuxClassRec *rec : {uclass.get(), gclass.get()}) {
            BT_Path::Level level;
            ASSERT_EQ(rec->notqueuedpath.locate_value(level, x, nullptr), nullptr);
            rec->notqueuedpath.insert_element(level, x);
        }
    }
    // Admitted not queued as the admission files it: the user-in-class and
    // group-in-class not-queued queues, then its class's.
    void admitNotQueued(cmStep *x) {
        cm::thecm->lockQueues("test");
        cm::thecm->add_to_user(x);
        x->enqueue_class_notqueued();
        cm::thecm->unlockQueues("test");
    }
    // The two operations under the queues lock, as their callers hold it.
    static int complete(cmStep *s, int nested = 0) {
        cm::thecm->lockQueues("test");
        int rc = cm::thecm->enqueue_step_completed(s, nested);
        cm::thecm->unlockQueues("test");
        return rc;
    }
    static void terminate(cmStep *s) {
        cm::thecm->lockQueues("test");
        cm::thecm->enqueue_step_terminated(s);
        cm::thecm->unlockQueues("test");
    }
    bool completed(cmStep *s) { return cm::completedpath.locate_value(s, nullptr) != nullptr; }

    static inline int jobs = 0;
    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::unique_ptr<ClassRec> cls;
    std::unique_ptr<UserRec> user;
    std::unique_ptr<GroupRec> group;
    std::unique_ptr<AuxClassRec> uclass;
    std::unique_ptr<AuxClassRec> gclass;
    cmJob *job = nullptr;
    std::vector<cmStep *> steps;
};

}  // namespace

// Steps that did not end by themselves get the central manager's codes; the
// job's attribute is the exit status of a normal end and the whole code
// otherwise; a name that begins with a digit names no attribute.
TEST_F(CmStepFinishedTest, ReturnCodeAndJobAttributeByEndState) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    struct Case {
        const char *name;
        Step::state_code state;
        int reported;
        int rc;
        int attribute;
        const char *line;
    };
    const Case cases[] = {
        {"postproc", STATE_COMPLETED, 256, 256, 1,
         "step %s is COMPLETED, step name is postproc, wait status is 100 (hex), rc is 1\n"},
        {"signalled", STATE_COMPLETED, 9, 9, 9,
         "step %s is COMPLETED, step name is signalled, wait status is 9 (hex), rc is 9\n"},
        {"removed", STATE_REMOVED, 0, 1001, 1001, nullptr},
        {"canceled", STATE_CANCELED, 0, 1001, 1001, nullptr},
        {"_notrun", STATE_NOTRUN, 256, 1002, 1002, nullptr},
        {"1st", STATE_COMPLETED, 256, 256, -1, nullptr},
    };
    for (const Case &c : cases) {
        cmStep *s = addStep(c.name, c.state);
        s->rc(c.reported);
        LogCapture log(DBG_SCHEDULE);
        EXPECT_EQ(complete(s), 0) << c.name;
        EXPECT_EQ(s->rc(), c.rc) << c.name;
        EXPECT_EQ(attribute(c.name), c.attribute) << c.name;
        EXPECT_TRUE(completed(s)) << c.name;
        EXPECT_EQ(s->cmStepFlags() & cmStep::ACTIVE_STEP, 0u) << c.name;
        EXPECT_NE(s->completed(), 0) << c.name;
        if (c.line != nullptr) {
            char expected[256];
            snprintf(expected, sizeof expected, c.line, s->id());
            EXPECT_TRUE(log->contains(expected)) << c.name;
        }
    }
}

// A completed step filed again is only re-filed.
TEST_F(CmStepFinishedTest, AnAlreadyCompletedStepIsOnlyFiledAgain) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    cmStep *s = addStep("again", STATE_COMPLETED);
    s->last_status = STATE_COMPLETED;
    s->rc(256);
    LogCapture log(DBG_ALWAYS);
    EXPECT_EQ(complete(s), 1);
    EXPECT_TRUE(log->contains("Step " + std::string(s->id()) + " already COMPLETED\n"));
    EXPECT_TRUE(completed(s));
    EXPECT_EQ(attribute("again"), -1);
    EXPECT_NE(s->cmStepFlags() & cmStep::ACTIVE_STEP, 0u);
}

// Every finishing step, whatever its name, hands the not-queued dependent
// steps after it in its job to the admission again, each under its own
// lock; steps before it and steps with no dependency are left alone.
TEST_F(CmStepFinishedTest, DependentStepsAfterTheFinishingStepAreReleased) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    user->steps_total = 10;
    group->steps_total = 10;
    for (const char *name : {"first", "9lives"}) {
        cmStep *before = addStep("before", STATE_NOTQUEUED);
        before->flags(Step::FLAG_DEPENDENT_STEP);
        cmStep *s = addStep(name, STATE_COMPLETED);
        cmStep *dependent = addStep("second", STATE_NOTQUEUED);
        dependent->flags(Step::FLAG_DEPENDENT_STEP);
        cmStep *plain = addStep("third", STATE_NOTQUEUED);
        admitNotQueued(dependent);
        LogCapture log(DBG_LOCKING | DBG_QUEUECOUNT);
        complete(s);
        EXPECT_TRUE(log->contains(" LOCK: Acquired lock for step " + std::string(dependent->id()) +
                                  " in cm::enqueue_step_completed\n"))
            << name;
        EXPECT_TRUE(log->contains("add_to_user: " + std::string(dependent->id()) + " (")) << name;
        for (cmStep *untouched : {before, plain})
            EXPECT_FALSE(log->contains("add_to_user: " + std::string(untouched->id()) + " ("))
                << name;
        EXPECT_TRUE(completed(s)) << name;
        // The released step leaves the queues that hold it.
        cm::thecm->lockQueues("test");
        if ((dependent->cmStepFlags() & cmStep::QUEUED_STEP) != 0) {
            cm::thecm->dequeue_step(dependent);
            dependent->dequeue_usergroup();
        } else if (uclass->find_notqueued_step(dependent) != nullptr) {
            dependent->dequeue_usergroup_notqueued();
        }
        cm::thecm->unlockQueues("test");
    }
}

// A remove-pending step charged by the tracker keeps its machines and its
// four run counts raised; its final completion lowers them again.
TEST_F(CmStepFinishedTest, RemovePendingKeepsRunCountsUntilItsFinalEnd) {
    useScheduler(HARD_ALGO);
    cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine("f_m1"));
    ASSERT_NE(m, nullptr);
    cmStep *s = addStep("long", STATE_REMOVE_PENDING);
    Node *node = addMachineNode(s, m);
    m->get_runclass(cls.get());
    s->run_mach = new cmMachine *[1] { m };
    s->run_mach_slots = 1;
    s->num_nodes = 1;
    s->cmStepFlags(cmStep::REAL_RESOURCES_STEP, true);
    s->cm_machine = m;
    EXPECT_EQ(complete(s), 0);
    EXPECT_EQ(s->rc(), 1001);
    EXPECT_EQ(m->steps_scheduled.getReal(), 1);
    for (ResourceAmount<int> *a :
         {&user->steps_running, &group->steps_running, &cls->steps_running})
        EXPECT_EQ(a->getReal(), 1);
    EXPECT_EQ(node->machineCount(), 1);

    BT_Path::Level level;
    cm::completedpath.locate_value(level, s, nullptr);
    cm::completedpath.delete_element(level);
    s->state(STATE_COMPLETED);
    s->rc(0);
    complete(s);
    EXPECT_EQ(m->steps_scheduled.getReal(), 0);
    for (ResourceAmount<int> *a :
         {&user->steps_running, &group->steps_running, &cls->steps_running})
        EXPECT_EQ(a->getReal(), 0);
    EXPECT_EQ(node->machineCount(), 0);
    EXPECT_EQ(s->num_nodes, 0);
    s->cm_machine = nullptr;
    m->rel_ref("test");
}

// A terminated step leaves the global step index, its job-queue daemon's
// index and the orphan index, where the reservation binding files a step
// that names a missing reservation even as it terminates; one that had no
// machines ends with num_nodes 1.
TEST_F(CmStepFinishedTest, TerminatedStepLeavesEveryIndex) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine("f_m1"));
    ASSERT_NE(m, nullptr);
    cmStep *requesting = addStep("gone", STATE_TERMINATED);
    requesting->requestedReservationId("f_r.1");
    cmStep *bound = addStep("bound", STATE_TERMINATED);
    bound->reservationId("f_r.2");
    user->steps_total = 2;
    group->steps_total = 2;
    string job_key(job->id());
    ASSERT_EQ(process->jobpath.enqueue(job, &job_key), 1);
    for (cmStep *s : {requesting, bound}) {
        fileNotQueued(s);
        string key(s->id());
        ASSERT_EQ(process->global_steppath.enqueue(s, &key), 1);
        m->schedd_steppath.enqueue(s, nullptr);
        s->cm_machine = m;
    }
    auto orphaned = [&](cmStep *s) {
        for (cmStep *x = process->orphanpath.first(); x != nullptr; x = process->orphanpath.next())
            if (x == s) return true;
        return false;
    };
    for (cmStep *s : {requesting, bound}) {
        SCOPED_TRACE(s->stepName().c_str());
        LogCapture log(DBG_JOBQUEUE | DBG_RESERVATION);
        cm::thecm->lockQueues("test");
        cm::thecm->enqueue_step(s);
        cm::thecm->unlockQueues("test");
        string key(s->id());
        EXPECT_EQ(process->global_steppath.find(&key), nullptr);
        EXPECT_EQ(m->schedd_steppath.find(s), nullptr);
        EXPECT_FALSE(orphaned(s));
        EXPECT_EQ(s->num_nodes, 1);
        EXPECT_EQ(s->cmStepFlags() & cmStep::ACTIVE_STEP, 0u);
        EXPECT_EQ(uclass->notqueuedpath.locate_value(s, nullptr), nullptr);
        EXPECT_TRUE(log->contains("enqueue_step_terminated(" + std::string(s->id()) +
                                  "): removing step from user and group notqueued queues.\n"));
        EXPECT_TRUE(
            log->contains("RES: enqueue_step_terminated: Step " + std::string(s->id()) +
                          "(requested_reservation_id=" + s->requestedReservationId().c_str() +
                          ") has been removed from the orphanpath.\n"))
            << log->text();
    }
    EXPECT_EQ(user->steps_total, 0);
    EXPECT_EQ(group->steps_total, 0);
    EXPECT_EQ(process->jobpath.find(&job_key), nullptr);
    for (cmStep *s : {requesting, bound}) s->cm_machine = nullptr;
    m->rel_ref("test");
}

// A released dependent step whose dependency can no longer hold ends not
// run, filed as finished, and releases none of the steps after it itself:
// the finishing step walks each of them once.
TEST_F(CmStepFinishedTest, AReleasedStepWhoseDependencyIsFalseEndsNotRunReleasingNone) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    user->steps_total = 10;
    group->steps_total = 10;
    cmStep *first = addStep("first", STATE_COMPLETED);
    first->rc(256);
    cmStep *second = addStep("second", STATE_NOTQUEUED);
    second->flags(Step::FLAG_DEPENDENT_STEP);
    second->dependency("first == 0");
    admitNotQueued(second);
    cmStep *third = addStep("third", STATE_NOTQUEUED);
    LogCapture log(DBG_LOCKING);
    complete(first);
    EXPECT_EQ(second->state(), STATE_NOTRUN);
    EXPECT_EQ(second->rc(), 1002);
    EXPECT_TRUE(completed(second));
    EXPECT_EQ(attribute("second"), 1002);
    EXPECT_EQ(textAttribute("machine.second"), "");
    EXPECT_EQ(log->count(" LOCK: Requested lock for step " + std::string(third->id()) +
                         " in cm::enqueue_step_completed\n"),
              1u);
    cm::thecm->lockQueues("test");
    second->dequeue_usergroup_notqueued();
    cm::thecm->unlockQueues("test");
}

// A running step's job names the step's first run machine; a step found
// running without a charge is charged and waits for its wall-clock limit.
TEST_F(CmStepFinishedTest, ARunningStepNamesItsMachineToItsJob) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine("f_m1"));
    ASSERT_NE(m, nullptr);
    m->get_runclass(cls.get());
    cmStep *s = addStep("solver", STATE_RUNNING);
    addMachineNode(s, m);
    s->Step::dispatched(time(nullptr));
    s->stepVars().wallClockLimit().hard(3600);
    LogCapture log(DBG_DETAIL);
    cm::thecm->lockQueues("test");
    cm::thecm->enqueue_step(s);
    cm::thecm->unlockQueues("test");
    EXPECT_EQ(textAttribute("machine.solver"), "f_m1");
    EXPECT_TRUE(log->contains("Adding to job attributes machine.solver and f_m1\n"));
    EXPECT_EQ(process->wallclockhardqueue.dequeue(s), 1);
    cm::thecm->lockQueues("test");
    cm::thecm->dequeue_step(s);
    s->decrement_count();
    s->removeMachines();
    cm::thecm->unlockQueues("test");
    m->rel_ref("test");
}

TEST_F(CmStepFinishedTest, ADependentStepFoundIdleEndsTheProcess) {
    useScheduler(HOLD_AND_DEFER_ALGO);
    cmStep *s = addStep("first", STATE_COMPLETED);
    cmStep *idle = addStep("second", STATE_IDLE);
    idle->flags(Step::FLAG_DEPENDENT_STEP);
    EXPECT_DEATH(complete(s), "Dependent step h\\.[0-9]+\\.1 is IDLE and should be NOTQUEUED\\.");
}
