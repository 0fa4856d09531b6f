// Filing a step by its state: which queues hold it after enqueue_step, that
// dequeue_step takes it out again, the inconsistencies that end the process,
// the global-wait rule, steps without machines, queue positions and the
// removal of an idle step that must not wait.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/halvex/cmHxManager.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/BodyPeer.h"
#include "tests/support/LogCapture.h"

// The tests take the queues lock around the calls as the callers do, and
// release it in the same scope; some hold it across a death test.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Two machines with two initiators of class small each, so that a step can be placed on one
// machine or across both.
const char *const CONFIG =
    "user default {\n}\ngroup default {\n}\nclass default {\n}\n"
    "machine q1 {\n  CLASS = small(2)\n}\nmachine q2 {\n  CLASS = small(2)\n}\n";

// Builds steps by hand and files them through the central manager. A typical test calls newStep,
// then admit and place as the state needs, then enqueue, looks into the queues and counters, and
// calls dequeue. The user and group queues that admit fills are not emptied by dequeue, so tests
// take the step out of them separately.
class CmStepQueuesTest : public ::testing::Test {
protected:
    // The machines come from the configuration, so it is read before they are looked up. The user,
    // group and class records are fetched under the queues lock, with the class tree's own lock
    // taken inside it.
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read(CONFIG), 0);
        q1 = machine("q1");
        q2 = machine("q2");
        // The run classes a machine offers, as its first startd update sets them.
        for (cmMachine *m : held) {
            // The machine's write lock covers the change to its run classes.
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->set_initiators();
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        cm::thecm->lockQueues("test");
        user = cm::do_get_user("u1");
        group = cm::do_get_group("g1");
        ZV_LOCK_WRITE(process->classpath.lock, "classpath");
        cls = process->classpath.do_get("small");
        ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
        cm::thecm->unlockQueues("test");
    }
    // Runs from the steps outwards: steps leave the indexes and are released, the running-steps
    // trees are emptied, and then the machines and records go. The records must outlast the steps,
    // which point to them.
    void TearDown() override {
        // A terminated step has left both indexes already.
        for (cmStep *s : steps) {
            string key(s->id());
            process->global_steppath.dequeue(&key);
            q1->schedd_steppath.dequeue(s);
            // place() stores plain machine pointers without taking references, so the slots are
            // cleared before the step is released.
            for (int i = 0; i < s->run_mach_slots; i++) s->run_mach[i] = nullptr;
            s->rel_ref("test");
        }
        // Running-steps trees hold no reference: the steps leave them here.
        for (cmMachine *m : held) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            // locate_first stands the tree on its first entry and delete_element takes that entry
            // out, until none is left.
            while (m->runningstepspath.locate_first() != nullptr)
                m->runningstepspath.delete_element();
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        for (cmMachine *m : held) {
            // The queue may be a local object of the test, so the machine must not keep a pointer
            // to it.
            m->setScheddQueue(nullptr);
            deleteAllRecords(m->runclasspath);
            m->rel_ref("test");
        }
        deleteClassRecords(*process);
        // The user and group trees are static members of cm and would carry their records into the
        // next test.
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        delete process->globalCMFairShareHashtable;
    }
    // The lookup comes with a reference, which held keeps until TearDown.
    cmMachine *machine(const char *name) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        EXPECT_NE(m, nullptr);
        held.push_back(m);
        return m;
    }
    // A step of u1, g1 and class small whose job-queue machine is q1, in the
    // global index, q1's index and its user's and group's counts, active.
    cmStep *newStep(const char *id, Step::state_code state = STATE_IDLE) {
        // The step gets its state through insertState and its records by direct assignment, so no
        // queue holds it until enqueue is called.
        cmStep *s = new cmStep;
        s->id(id);
        s->get_ref("test");
        s->insertState(state);
        s->cmStepFlags(cmStep::ACTIVE_STEP, true);
        s->user_rec = user;
        s->group_rec = group;
        s->class_rec = cls;
        s->uclass_rec = user->get_uclass(cls);
        s->gclass_rec = group->get_gclass(cls);
        s->cm_machine = q1;
        // Goes with the cm_machine pointer set just above.
        q1->get_ref("test");
        s->StepCnt = static_cast<unsigned>(steps.size() + 1);
        steps.push_back(s);
        // An identifier is filed once: an earlier step with it leaves first.
        string key(s->id());
        // The death tests use q1.9.0 four times and the swap test repeats its two ids. The new
        // step serves as the search key for the old one in q1's index, and the totals go down here
        // and up again below, so an id counts once.
        if (process->global_steppath.dequeue(&key) == 1) {
            q1->schedd_steppath.dequeue(s);
            user->steps_total--;
            group->steps_total--;
        }
        EXPECT_EQ(process->global_steppath.enqueue(s, &key), 1);
        EXPECT_EQ(q1->schedd_steppath.enqueue(s, s), 1);
        user->steps_total++;
        group->steps_total++;
        return s;
    }
    // Admitted to its user-in-class and group-in-class queues.
    static void admit(cmStep *s) {
        // This flag decides where an idle step goes: with it the step waits in its class and the
        // global queue, without it the step is filed as not queued.
        s->cmStepFlags(cmStep::QUEUED_STEP, true);
        BT_Path::Level level;
        // The search must come first and must fail, because it leaves in level the position where
        // insert_element puts the step.
        ASSERT_EQ(s->uclass_rec->steppath.locate_value(level, s, nullptr), nullptr);
        s->uclass_rec->steppath.insert_element(level, s);
        s->enqueue_group();
    }
    // Placed on q1 (and q2 with two), as a started step is.
    static void place(cmStep *s, const std::vector<cmMachine *> &machines) {
        // One node with one parallel task, one instance on each machine. The list must not be
        // empty, since its first entry becomes the first run machine.
        Node *node = new Node;
        node->addTask(new Task(Task::PARALLEL, 1));
        for (cmMachine *m : machines) {
            Node::machine_cursor_t link = nullptr;
            node->addMachine(m, link)->count(1);
        }
        s->addNode(node);
        s->run_mach_slots = static_cast<int>(machines.size());
        // The step keeps this array; the slot count set above must match its length, as TearDown
        // walks it by that count.
        s->run_mach = new cmMachine *[machines.size()]();
        for (size_t i = 0; i < machines.size(); i++) s->run_mach[i] = machines[i];
        s->first_run_mach = machines[0];
        s->num_nodes = static_cast<int>(machines.size());
    }
    // enqueue_step expects its caller to hold the queues lock. The same goes for dequeue_step
    // below.
    void enqueue(cmStep *s) {
        cm::thecm->lockQueues("test");
        cm::thecm->enqueue_step(s);
        cm::thecm->unlockQueues("test");
    }
    void dequeue(cmStep *s) {
        cm::thecm->lockQueues("test");
        cm::thecm->dequeue_step(s);
        cm::thecm->unlockQueues("test");
    }
    static bool in(BTreePath<cmStep, cmStep> &path, cmStep *s) {
        return path.locate_value(s, nullptr) != nullptr;
    }
    // Compares pointers, not keys, so another step with the same id would not count as a match.
    static bool in(BTreeManager<cmStep, cmStep> &index, cmStep *s) {
        for (cmStep *x = index.first(); x != nullptr; x = index.next())
            if (x == s) return true;
        return false;
    }
    // find returns the step with a reference of its own, which is given back before the
    // comparison. If nothing is found the result is false, as s is not null.
    bool inUserPreempted(cmStep *s) {
        string key(s->id());
        cmStep *found = process->userpreemptedpath.find(&key);
        if (found != nullptr) found->rel_ref(nullptr);
        return found == s;
    }
    // Both numbers are read under the step's own lock, because a query may renumber the step
    // without holding the queues lock.
    static std::pair<int, int> position(cmStep *s) {
        s->waitingqueueLock("test");
        std::pair<int, int> p(s->queueId(), s->queueIndex());
        s->waitingqueueUnLock("test");
        return p;
    }
    // The flags have a lock of their own, taken with pr and released with v.
    int dirtyFlags() {
        process->queue_dirty_flags_lock.pr();
        int f = process->queue_dirty_flags;
        process->queue_dirty_flags_lock.v();
        return f;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    cmMachine *q1 = nullptr;
    cmMachine *q2 = nullptr;
    // These three point to records owned by the trees that TearDown empties.
    UserRec *user = nullptr;
    GroupRec *group = nullptr;
    ClassRec *cls = nullptr;
    std::vector<cmMachine *> held;
    // Each entry carries the reference taken under "test" in newStep.
    std::vector<cmStep *> steps;
};

// Where each state files a step, and that the dequeue under the same state
// leaves none of those queues holding it.
TEST_F(CmStepQueuesTest, EachStateFilesTheStepInItsQueuesOnly) {
    // One value for each queue to look into; WHERE_COUNT stays last because the loops below run up
    // to it.
    enum Where {
        WAIT,
        GLOBAL,
        NOTQUEUED,
        HOLD,
        DEFERRED,
        PENDING,
        RUNNING,
        SYSPMPT,
        USERPMPT,
        RECOVERY,
        WHERE_COUNT
    };
    // filed_as is the state after enqueue and after_dequeue the state once the step is out again.
    // They differ for an idle step filed as held, deferred or not queued, which turns idle again
    // on the way out.
    struct Case {
        const char *what;
        Step::state_code state;
        bool admitted, placed, recovery;
        const char *preempting;
        int hold_flags;
        bool future_start;
        Step::state_code filed_as, after_dequeue;
        std::vector<Where> where;
    };
    // The order of the tests shows in the rows: a hold wins over a future start, and either wins
    // over not being admitted. The recovery mark adds a queue for a running step but none for an
    // idle one. A preempting id that is a step id means the system, and one beginning with "user"
    // means a request.
    const Case cases[] = {
        {"admitted idle",
         STATE_IDLE,
         true,
         false,
         false,
         "",
         0,
         false,
         STATE_IDLE,
         STATE_IDLE,
         {WAIT, GLOBAL}},
        {"idle, not admitted",
         STATE_IDLE,
         false,
         false,
         false,
         "",
         0,
         false,
         STATE_NOTQUEUED,
         STATE_IDLE,
         {NOTQUEUED}},
        {"idle with a user hold and a future start",
         STATE_IDLE,
         false,
         false,
         false,
         "",
         Step::FLAG_USER_HOLD,
         true,
         STATE_HOLD,
         STATE_IDLE,
         {HOLD}},
        {"idle with a system hold",
         STATE_IDLE,
         false,
         false,
         false,
         "",
         Step::FLAG_SYSTEM_HOLD,
         false,
         STATE_HOLD,
         STATE_IDLE,
         {HOLD}},
        {"idle with a future start",
         STATE_IDLE,
         false,
         false,
         false,
         "",
         0,
         true,
         STATE_DEFERRED,
         STATE_IDLE,
         {DEFERRED}},
        {"pending",
         STATE_PENDING,
         true,
         true,
         false,
         "",
         0,
         false,
         STATE_PENDING,
         STATE_PENDING,
         {PENDING}},
        {"running",
         STATE_RUNNING,
         true,
         true,
         false,
         "",
         0,
         false,
         STATE_RUNNING,
         STATE_RUNNING,
         {RUNNING}},
        {"running, recovered",
         STATE_RUNNING,
         true,
         true,
         true,
         "",
         0,
         false,
         STATE_RUNNING,
         STATE_RUNNING,
         {RUNNING, RECOVERY}},
        {"idle, recovered",
         STATE_IDLE,
         true,
         false,
         true,
         "",
         0,
         false,
         STATE_IDLE,
         STATE_IDLE,
         {WAIT, GLOBAL}},
        {"preempted by the system",
         STATE_PREEMPTED,
         true,
         true,
         false,
         "q2.1.0",
         0,
         false,
         STATE_PREEMPTED,
         STATE_PREEMPTED,
         {SYSPMPT}},
        {"preempted on a user's request",
         STATE_PREEMPTED,
         true,
         true,
         false,
         "user alice",
         0,
         false,
         STATE_PREEMPTED,
         STATE_PREEMPTED,
         {USERPMPT}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *s = newStep(("q1." + std::to_string(++n) + ".0").c_str(), c.state);
        if (c.admitted) admit(s);
        if (c.placed) place(s, {q1});
        s->_recovery_step = c.recovery ? 1 : 0;
        s->preemptingStepId(c.preempting);
        s->flags(c.hold_flags);
        // An hour ahead, so the delay queue does not release the step during the test.
        if (c.future_start) s->stepVars().startdate(time(nullptr) + 3600);
        // Compared as a difference, so the check does not rest on what earlier cases left.
        int running_state = user->steps_running_state;
        enqueue(s);
        EXPECT_EQ(s->state(), c.filed_as);
        EXPECT_EQ(s->last_status, c.filed_as);

        // Answers whether one queue holds the step and leaves the queues as they were.
        auto holds = [&](Where w) {
            switch (w) {
                case WAIT:
                    return in(cls->waitpath, s);
                case GLOBAL:
                    return in(process->globalwaitpath, s);
                case NOTQUEUED:
                    return in(cls->notqueuedpath, s);
                case HOLD:
                    return in(cm::holdpath, s);
                case DEFERRED:
                    // Membership is tested by taking the step out and putting it back. If it was
                    // not there, the first half is 0 and nothing is put back.
                    return process->deferredqueue.dequeue(s) != 0 &&
                           process->deferredqueue.enqueue(s) != 0;
                case PENDING:
                    return in(q1->pendingpath, s);
                case RUNNING:
                    return in(q1->runpath, s);
                case SYSPMPT:
                    return in(process->systempreemptedpath, s);
                case USERPMPT:
                    return inUserPreempted(s);
                case RECOVERY:
                    return in(process->recoverypath, s);
                default:
                    return false;
            }
        };
        // Goes through all ten queues, so a step filed in one place too many fails as well as one
        // that is missing.
        for (int w = 0; w < WHERE_COUNT; w++) {
            bool expected = false;
            for (Where x : c.where) expected = expected || x == w;
            EXPECT_EQ(holds(static_cast<Where>(w)), expected) << "queue " << w;
        }
        // This counter follows the running state itself: a pending step has machines but adds 0.
        int added = c.filed_as == STATE_RUNNING ? 1 : 0;
        EXPECT_EQ(user->steps_running_state, running_state + added);

        dequeue(s);
        EXPECT_EQ(s->state(), c.after_dequeue);
        for (int w = 0; w < WHERE_COUNT; w++)
            EXPECT_FALSE(holds(static_cast<Where>(w))) << "queue " << w << " after dequeue";
        EXPECT_EQ(user->steps_running_state, running_state);
        EXPECT_EQ(user->sys_preempted_steps_queued, 0);
        EXPECT_EQ(user->user_preempted_steps_queued, 0);
        // The step would otherwise stay in the user-in-class and group-in-class queues after its
        // release in TearDown.
        if (c.admitted) s->dequeue_usergroup();
    }
}

// A preempted step keeps its initiators counted as preempted on its
// machines; only the backfill scheduler counts it as running as well.
TEST_F(CmStepQueuesTest, PreemptedStepsAreCountedByTheirQueue) {
    // run_counted is the rise in running steps, sys and user_side are the two preempted counters,
    // and pending is the number of preemptions still under way. A preempt-pending step counts in
    // both sys and pending.
    struct Case {
        const char *what;
        bool backfill;
        Step::state_code state;
        const char *preempting;
        int run_counted, sys, user_side, pending;
    };
    const Case cases[] = {
        {"system, hold and defer", false, STATE_PREEMPTED, "q2.4.0", 0, 1, 0, 0},
        {"system, backfill", true, STATE_PREEMPTED, "q2.4.0", 1, 1, 0, 0},
        {"user, backfill", true, STATE_PREEMPTED, "user bob", 1, 0, 1, 0},
        {"preempt pending, backfill", true, STATE_PREEMPT_PENDING, "q2.4.0", 1, 1, 0, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The kind of scheduler decides whether a preempted step counts as running, so each case
        // installs its own.
        delete process->the_scheduler;
        process->the_scheduler = c.backfill ? static_cast<Scheduler *>(new Hard)
                                            : static_cast<Scheduler *>(new HoldandDefer);
        process->the_scheduler->internal_scheduler = c.backfill ? HARD_ALGO : HOLD_AND_DEFER_ALGO;
        cmStep *s = newStep(("q1." + std::to_string(++n) + ".0").c_str(), c.state);
        place(s, {q1, q2});
        s->preemptingStepId(c.preempting);
        int running = user->steps_running.getReal();
        // Taken from q2, the second machine, to show that the count goes up on more than the first
        // one.
        int initiators = q2->preempted_initiators;
        enqueue(s);
        EXPECT_EQ(user->steps_running.getReal(), running + c.run_counted);
        EXPECT_EQ(cls->steps_running.getReal(), c.run_counted);
        EXPECT_EQ(q2->preempted_initiators, initiators + 1);
        EXPECT_EQ(user->sys_preempted_steps_queued, c.sys);
        EXPECT_EQ(group->sys_preempted_steps_queued, c.sys);
        EXPECT_EQ(user->user_preempted_steps_queued, c.user_side);
        // The count of pending preemptions is read under the queues lock.
        cm::thecm->lockQueues("test");
        EXPECT_EQ(cm::thecm->pendingPreempt(), c.pending);
        cm::thecm->unlockQueues("test");
        // Filing in the system's queue marks it as changed; the user's queue does not set this
        // bit.
        EXPECT_EQ(dirtyFlags() & cm::QUEUE_SYS_PREEMPTED, c.sys ? cm::QUEUE_SYS_PREEMPTED : 0);
        // The bits add up, so they are cleared for the next case.
        process->queue_dirty_flags = 0;

        dequeue(s);
        // Only the preempt-pending dequeue gives the run count back.
        int kept = c.state == STATE_PREEMPTED ? c.run_counted : 0;
        EXPECT_EQ(user->steps_running.getReal(), running + kept);
        EXPECT_EQ(q2->preempted_initiators, initiators);
        EXPECT_EQ(user->sys_preempted_steps_queued, 0);
        EXPECT_EQ(user->user_preempted_steps_queued, 0);
        // Takes back the run count that the dequeue left standing. With the backfill scheduler a
        // preempted step leaves 1 here, and the next case compares the class count with an
        // absolute number.
        cls->steps_running.decreaseReal(kept);
        user->steps_running.decreaseReal(kept);
    }
}

TEST_F(CmStepQueuesTest, StatesThatAreNeverEnqueuedEndTheProcess) {
    struct Case {
        Step::state_code state;
        const char *text;
    };
    // Held and deferred are states that filing gives to an idle step, as the table of states above
    // shows, so a step that already arrives with one is refused. The other two get the general
    // message with the state's number.
    const Case cases[] = {
        {STATE_HOLD, "Step q1.9.0 cannot be enqueued hold."},
        {STATE_DEFERRED, "Step q1.9.0 cannot be enqueued deferred."},
        {STATE_VACATED, "Step q1.9.0 has been enqueued in unrecognizable state 11."},
        {STATE_REJECTED, "Step q1.9.0 has been enqueued in unrecognizable state 9."},
    };
    for (const Case &c : cases) {
        cmStep *s = newStep("q1.9.0", c.state);
        // The death check runs the call in a child process, so the lock taken there and the end of
        // the process do not reach this one.
        EXPECT_DEATH(enqueue(s), c.text);
    }
}

// Each call returns 1 if it changed the set and 0 if the step was already in, or already out. A
// repeated call is harmless, and a caller can tell from the answer whether anything happened.
TEST_F(CmStepQueuesTest, StaticSetsAnswerWhetherTheyChanged) {
    cmStep *s = newStep("q1.1.0");
    cm::thecm->lockQueues("test");
    EXPECT_EQ(cm::thecm->dequeue_hold(s), 0);
    EXPECT_EQ(cm::thecm->enqueue_hold(s), 1);
    EXPECT_EQ(cm::thecm->enqueue_hold(s), 0);
    EXPECT_EQ(cm::thecm->dequeue_hold(s), 1);
    EXPECT_EQ(cm::thecm->dequeue_hold(s), 0);
    EXPECT_EQ(cm::thecm->enqueue_minimum(s), 1);
    EXPECT_EQ(cm::thecm->enqueue_minimum(s), 0);
    EXPECT_EQ(cm::thecm->dequeue_minimum(s), 1);
    cm::thecm->unlockQueues("test");
}

// Tied to a reservation: named, not soft-bound and no container step.
TEST_F(CmStepQueuesTest, FirmBoundStepsWaitOutsideTheGlobalQueue) {
    // global says whether the step also enters the global queue; the class queue takes it in all
    // three cases.
    struct Case {
        const char *what;
        int method;
        bool container;
        bool global;
    };
    const Case cases[] = {
        {"firm", RESERVATION_BIND_FIRM, false, false},
        {"soft", RESERVATION_BIND_SOFT, false, true},
        {"firm, container", RESERVATION_BIND_FIRM, true, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *s = newStep(("q1." + std::to_string(++n) + ".0").c_str());
        admit(s);
        // No such reservation exists, which is why the step also turns up in orphanpath below.
        s->requestedReservationId("q1.r.7");
        s->setReservationBindingMethod(c.method);
        s->setContainerStep(c.container);
        process->queue_dirty_flags = 0;
        enqueue(s);
        EXPECT_TRUE(in(cls->waitpath, s));
        EXPECT_EQ(in(process->globalwaitpath, s), c.global);
        // The whole word is compared, so filing a firm-bound step must mark no queue as changed.
        EXPECT_EQ(dirtyFlags(), c.global ? cm::QUEUE_GLOBAL_WAIT : 0);
        // The eligible time is set when the step enters the global queue and stays 0 for the
        // firm-bound one.
        EXPECT_EQ(s->eligible() != 0, c.global);
        // The missing reservation leaves the step waiting on orphanpath.
        EXPECT_TRUE(in(process->orphanpath, s));
        dequeue(s);
        EXPECT_FALSE(in(process->globalwaitpath, s));
        EXPECT_FALSE(in(process->orphanpath, s));
        s->dequeue_usergroup();
    }
}

TEST_F(CmStepQueuesTest, APendingStepWithoutMachinesIsDiscarded) {
    for (Step::state_code state : {STATE_PENDING, STATE_PREEMPTED}) {
        cmStep *s = newStep(state == STATE_PENDING ? "q1.1.0" : "q1.2.0", state);
        // Set to idle so that the check below can show that discarding the step leaves last_status
        // alone, though the state becomes terminated.
        s->last_status = STATE_IDLE;
        // place() is left out on purpose: the step has no machines in a state that needs them. No
        // queue is emptied by hand afterwards, as the terminated step takes itself out.
        admit(s);
        LogCapture log(DBG_ALWAYS);
        enqueue(s);
        EXPECT_TRUE(log->contains(std::string(">>>> No machines assigned to pending or running "
                                              "step ") +
                                  s->id() + "; step discarded\n"));
        EXPECT_EQ(s->state(), STATE_TERMINATED);
        EXPECT_EQ(s->last_status, STATE_IDLE);
        EXPECT_FALSE(in(process->systempreemptedpath, s));
        EXPECT_EQ(user->sys_preempted_steps_queued, 0);
    }
}

TEST_F(CmStepQueuesTest, AVacatedIdleStepLosesItsMachines) {
    cmStep *s = newStep("q1.1.0");
    admit(s);
    // An idle step normally has no machines. With step_vacated set, enqueue_step takes q1 and q2
    // away again, so num_nodes goes from 2 to 0, and clears both the expected end time and the
    // mark.
    place(s, {q1, q2});
    s->step_vacated = 1;
    s->set_expected_end_time(12345);
    enqueue(s);
    // A null cursor starts at the first node. The node itself stays in the step; just its machines
    // are gone.
    UiList<Node>::cursor_t c = nullptr;
    EXPECT_EQ(s->getFirstNode(c)->machineCount(), 0);
    EXPECT_EQ(s->num_nodes, 0);
    EXPECT_EQ(s->get_expected_end_time(), 0);
    EXPECT_EQ(s->step_vacated, 0);
    dequeue(s);
    s->dequeue_usergroup();
}

// Halvex steps are counted by the Halvex manager, when there is one, by
// the state they are filed and taken out in; other steps are not.
TEST_F(CmStepQueuesTest, HalvexStepsAreCountedWhileQueued) {
    cmStep *idle = newStep("q1.1.0");
    idle->mode(Step::HALVEX);
    admit(idle);
    cmStep *running = newStep("q1.2.0", STATE_RUNNING);
    running->mode(Step::HALVEX);
    place(running, {q1});
    cmStep *serial = newStep("q1.3.0");
    admit(serial);

    // With hx_manager null the step is filed and taken out without being counted.
    enqueue(idle);  // no manager yet
    dequeue(idle);
    process->hx_manager = new cmHxManager;
    // Three steps go in but two are counted, since serial has no Halvex mode; of those two, one is
    // running.
    for (cmStep *s : {idle, running, serial}) enqueue(s);
    EXPECT_EQ(process->hx_manager->hxJobsInQueue(), 2);
    EXPECT_EQ(process->hx_manager->hxJobsRunning(), 1);
    for (cmStep *s : {idle, running, serial}) dequeue(s);
    EXPECT_EQ(process->hx_manager->hxJobsInQueue(), 0);
    EXPECT_EQ(process->hx_manager->hxJobsRunning(), 0);
    // The test made the manager, so it deletes it, after the last dequeue that still lowers its
    // counts.
    delete process->hx_manager;
    process->hx_manager = nullptr;
    idle->dequeue_usergroup();
    serial->dequeue_usergroup();
}

TEST_F(CmStepQueuesTest, PositionsAreNumberedWhenAQueryAsks) {
    cmStep *a = newStep("q1.1.0");
    cmStep *b = newStep("q1.2.0");
    // The higher system priority stands first. b is filed before a, so the positions 1 for a and 2
    // for b come from the priority.
    a->queueSysprio(10);
    b->queueSysprio(5);
    for (cmStep *s : {b, a}) {
        admit(s);
        enqueue(s);
    }
    // Filing alone gives no position; it marks the queue as changed and leaves the numbering to
    // the next query.
    EXPECT_EQ(position(a), std::make_pair(0, 0));
    process->update_queue_info();
    EXPECT_EQ(position(a), std::make_pair(2, 1));
    EXPECT_EQ(position(b), std::make_pair(2, 2));
    EXPECT_EQ(dirtyFlags(), 0);

    // Nothing is walked again without an enqueue in between.
    b->waitingqueueLock("test");
    // A planted value: a second walk would put 2 back, so the 7 that survives shows that the
    // unchanged queue was skipped.
    b->queueIndex(7);
    b->waitingqueueUnLock("test");
    process->update_queue_info();
    EXPECT_EQ(position(b), std::make_pair(2, 7));

    // Taking a step out does not cause a walk either. a loses its position, but b keeps the 7
    // where renumbering would have made it 1.
    dequeue(a);
    process->update_queue_info();
    EXPECT_EQ(position(a), std::make_pair(0, 0));
    EXPECT_EQ(position(b), std::make_pair(2, 7));
    dequeue(b);
    for (cmStep *s : {a, b}) s->dequeue_usergroup();
}

// Queries renumber without the queues lock while the queues change; more
// steps than one batch of the renumbering, and not a multiple of it.
TEST_F(CmStepQueuesTest, PositionsAreRenumberedBesideQueueChanges) {
    constexpr int STEPS = 70;
    std::vector<cmStep *> all;
    for (int i = 0; i < STEPS; i++) {
        cmStep *s = newStep(("q1." + std::to_string(i + 1) + ".0").c_str());
        // Falling priorities fix the order: the step at index i belongs at position i + 1.
        s->queueSysprio(1000 - i);
        admit(s);
        all.push_back(s);
    }
    // Shared with the query thread without a lock, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> queries{0};
    std::thread query([&] {
        // Done at the start of this thread, as SetUp did it for the main one.
        Thread::setup();
        while (!done.load()) {
            process->update_queue_info();
            queries++;
        }
    });
    // Each round fills the queue, takes every second step out and puts it back, and then empties
    // the queue, while the other thread keeps renumbering.
    for (int round = 0; round < 20; round++) {
        for (cmStep *s : all) enqueue(s);
        for (int i = 0; i < STEPS; i += 2) dequeue(all[i]);
        for (int i = 0; i < STEPS; i += 2) enqueue(all[i]);
        // The counter goes up after a renumbering ends, and one may already be under way when it
        // is read. Waiting for two more means that at least one began after the queue was full
        // again.
        int seen = queries.load();
        while (queries.load() < seen + 2) std::this_thread::yield();
        for (cmStep *s : all) dequeue(s);
    }
    // The thread is stopped and joined before the last check, so the positions come from a single
    // renumbering of a queue that no longer changes.
    done = true;
    query.join();
    for (cmStep *s : all) enqueue(s);
    process->update_queue_info();
    for (int i = 0; i < STEPS; i++) EXPECT_EQ(position(all[i]), std::make_pair(2, i + 1));
    for (cmStep *s : all) {
        dequeue(s);
        s->dequeue_usergroup();
    }
}

TEST_F(CmStepQueuesTest, SwapKeyMovesKeysUnlessAPriorityIsFixed) {
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed" : "free");
        cmStep *a = newStep("q1.1.0");
        cmStep *b = newStep("q1.2.0");
        a->queueSysprio(1);
        b->queueSysprio(9);
        // Free, the two steps trade all three parts of the key: priorities 1 and 9, dates 100 and
        // 200, and counts 1 and 2. The old priority is kept as the previous one. Fixing b alone is
        // enough to stop the whole exchange, for a as well.
        a->adj_q_date = 100;
        b->adj_q_date = 200;
        // Set by hand because newStep numbers the steps as they are made, which would give 3 and 4
        // in the second pass.
        a->StepCnt = 1;
        b->StepCnt = 2;
        if (fixed) b->setSysprioFixed();
        cm::thecm->lockQueues("test");
        cm::thecm->swap_key(a, b);
        cm::thecm->unlockQueues("test");
        EXPECT_EQ(a->queueSysprio(), fixed ? 1 : 9);
        EXPECT_EQ(b->queueSysprio(), fixed ? 9 : 1);
        EXPECT_EQ(a->previousQueueSysprio(), fixed ? 0 : 1);
        EXPECT_EQ(a->adj_q_date, fixed ? 100 : 200);
        EXPECT_EQ(a->StepCnt, fixed ? 1u : 2u);
    }
}

// The removed step's job-queue daemon, on a loopback port, reads the order.
TEST_F(CmStepQueuesTest, RemovingAnIdleStepTellsItsDaemon) {
    // The peer's handler fills sent outside the test's own flow, so both sides take this lock.
    std::mutex mtx;
    std::vector<std::pair<std::string, std::string> > sent;
    // Reads the two fields of the order, the step's id and its message text. A field that cannot
    // be read makes the handler return false and nothing is recorded.
    BodyPeer schedd(1, [&](ZvStream &s) {
        string id, text;
        if (!s.route(id) || !s.route(text)) return false;
        std::lock_guard<std::mutex> hold(mtx);
        sent.emplace_back(id.c_str(), text.c_str());
        return true;
    });
    ASSERT_TRUE(schedd.ok());
    // Declared after the peer, so it is destroyed first and does not outlive the peer it sends to.
    MachineQueue queue(q1, ZV_XactSchedd, "127.0.0.1", schedd.port());
    queue.setRetryDelay(0);
    q1->setScheddQueue(&queue);

    cmStep *idle = newStep("q1.1.0");
    admit(idle);
    // This text travels to the daemon as the second field of the order.
    idle->setMessages("cannot wait\n");
    enqueue(idle);
    cmStep *running = newStep("q1.2.0", STATE_RUNNING);
    admit(running);
    place(running, {q1});
    enqueue(running);

    LogCapture log(DBG_ALWAYS);
    cm::thecm->lockQueues("test");
    // 0 means the idle step was removed and 1 that the step was left as it is, which is the answer
    // for a running one.
    EXPECT_EQ(cm::thecm->remove_step(idle), 0);
    EXPECT_EQ(cm::thecm->remove_step(running), 1);
    cm::thecm->unlockQueues("test");
    // The order is sent through the queue, so the test waits for it to drain before looking at
    // what arrived, and does so after giving up the queues lock.
    queue.waitIdle();
    EXPECT_EQ(schedd.lastCode(), JobNotRunCmd);

    EXPECT_EQ(idle->state(), STATE_NOTRUN);
    // The code for a step that was not run, set by the removal itself.
    EXPECT_EQ(idle->rc(), 1002);
    EXPECT_TRUE(in(cm::completedpath, idle));
    EXPECT_FALSE(in(cm::completedpath, running));
    EXPECT_FALSE(in(cls->waitpath, idle));
    EXPECT_FALSE(in(process->globalwaitpath, idle));
    EXPECT_EQ(running->state(), STATE_RUNNING);
    EXPECT_TRUE(
        log->contains("Sent JobNotRunCommand to Schedd on q1 for immediate step q1.1.0.\n"));
    EXPECT_FALSE(log->contains("immediate step q1.2.0"));
    std::lock_guard<std::mutex> hold(mtx);
    // One order for two calls: the running step caused none.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "q1.1.0");
    EXPECT_EQ(sent[0].second, "cannot wait\n");
    // Must come before queue goes out of scope at the end of the test.
    q1->setScheddQueue(nullptr);
    dequeue(running);
    running->dequeue_usergroup();
    // Not run, the removed step is filed with its user's not-queued steps.
    idle->dequeue_usergroup_notqueued();
    cm::thecm->lockQueues("test");
    // The completed tree is static and would still hold the step after this test. The answer 1
    // confirms that the step was in it.
    EXPECT_EQ(cm::thecm->dequeue_completed(idle), 1);
    cm::thecm->unlockQueues("test");
}

}  // namespace
