// The cycle's set-up: free initiators of machines and classes, idle
// machines, the starts whose victims are gone, the longest wall-clock need,
// queue positions, and which waiting steps a later step's class may preempt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/reservation/cmReservation.h"
#include "tests/cm/backfill/CollectionReset.h"
#include "tests/cm/backfill/TopDogFixture.h"

namespace {

// Fills the process-wide wait, preempted and reservation queues by hand, runs the cycle's set-up
// over them, whole through startCycle() or one function at a time, and checks the counts, marks
// and positions it leaves. Each test needs its queues, run-class counts and preemption rules in
// place before that call, since the set-up reads them then. Steps and reservations are remembered
// in lists, from which TearDown takes them off the shared queues again before the base fixture's
// own TearDown runs.
class HardCycleSetupTest : public TopDogTest {
protected:
    void TearDown() override {
        forgetCollection();
        for (cmReservation *r : reservations) {
            process->active_reservation_path.dequeue(r);
            // No record is kept of which step is bound where, so each step is tried against each
            // reservation.
            for (cmStep *s : steps) r->reswaitpath.dequeue(s);
            // Gives back the reference taken in activeReservation(), only after both queues have
            // let go, so the loop above never works on a released reservation.
            r->rel_ref("test");
        }
        for (cmStep *s : steps) {
            process->globalwaitpath.dequeue(s);
            process->systempreemptedpath.dequeue(s);
        }
        // These are the two classes the tests give rules to. Deleting a null rule does nothing, so
        // tests without rules pass through here as well.
        for (ClassRec *c : {small, process->classpath.do_get("default")}) {
            delete c->preempt_class;
            c->preempt_class = nullptr;
        }
        TopDogTest::TearDown();
    }
    // Starts from a fresh amount, so a case sets the machine's task count instead of adding to the
    // previous case's.
    static void running(cmMachine *m, int tasks) {
        m->tasks_running = ResourceAmount<int>(USED_CONNOTATION);
        m->tasks_running.increaseReal(tasks, -1);
        m->tasks_running.resetVirtual(0);
    }
    RunClassRec *smallOn(cmMachine *m) { return m->get_runclass(small); }
    // A waiting step of the class, behind those made before it.
    cmStep *waiting(const char *id, const char *cls) {
        cmStep *s = makeStep(id, {});
        s->class_rec = process->classpath.do_get(cls);
        // The count grows with each step made, which puts a new step behind the older ones.
        s->StepCnt = static_cast<unsigned>(steps.size());
        process->globalwaitpath.enqueue(s, nullptr);
        return s;
    }
    // Overwrites the class's rule without freeing the old one, so a caller replacing a rule
    // deletes that first. named may be null, as in the rule that reaches every class.
    static void rule(ClassRec *c, const char *preemptable, ClassRec *named) {
        c->preempt_class = new PreemptClassRec;
        c->preempt_class->preemptable_classname.insert(string(preemptable));
        c->preempt_class->preemptable_classrec.insert(named);
    }
    // An active reservation of an hour, begun ago seconds before now.
    cmReservation *activeReservation(const char *id, int ago) {
        auto *r = new cmReservation(string(id));
        r->get_ref("test");
        reservations.push_back(r);
        r->setReservationStartTime(NOW - ago);
        r->setReservationDuration(3600);
        r->setReservationStatus(RESERVATION_ACTIVE);
        EXPECT_EQ(process->active_reservation_path.enqueue(r, nullptr), 1);
        return r;
    }
    // A step bound to the reservation, waiting in its queue, of the limit.
    cmStep *boundIn(cmReservation *r, const char *id, int wall_clock_limit) {
        // The step goes into the reservation's own queue and not into globalwaitpath, so the
        // set-up can find it only by way of the reservation.
        cmStep *s = makeStep(id, {});
        s->StepCnt = static_cast<unsigned>(steps.size());
        s->stepVars().wallClockLimit().hard(wall_clock_limit);
        r->reswaitpath.enqueue(s, nullptr);
        return s;
    }

    std::vector<cmReservation *> reservations;
};

TEST_F(HardCycleSetupTest, AMachineCountsAsAvailableOnlyWithAFreeStarterAndAClassOnlyWithRoom) {
    // Three machines of 4 starters. With 4 tasks m1 has no starter left: 2 machines available, 4 +
    // 4 = 8 initiators. With 3 tasks it is available but not idle, and adds one initiator: 1 + 4 +
    // 4 = 9. With only the class full, m1 still counts as available and idle, but not for small.
    struct Case {
        int m1_tasks;       // of its 4 starters
        int m1_class_full;  // small's run-class record on m1 at its maximum
        int avail, idle, small_nodes, small_inits;
    } cases[] = {
        {4, 0, 2, 2, 2, 8},
        {3, 0, 3, 2, 3, 9},
        {0, 1, 3, 3, 2, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.m1_tasks * 10 + c.m1_class_full);
        for (cmMachine *m : machines) {
            running(m, m == machines[0] ? c.m1_tasks : 0);
            RunClassRec *rec = smallOn(m);
            rec->max_count = 4;
            rec->_count = ResourceAmount<int>(USED_CONNOTATION);
            // Brings the count to max_count, so the class has no room on m1 although all the
            // machine's starters are free.
            if (m == machines[0] && c.m1_class_full) rec->_count.increaseReal(4, -1);
            rec->_count.resetVirtual(0);
        }
        startCycle();
        EXPECT_EQ(hard->machines_avail, c.avail);
        EXPECT_EQ(hard->num_idle_machines_avail.getReal(), c.idle);
        EXPECT_EQ(hard->num_idle_machines_avail.getVirtual(0), c.idle);
        EXPECT_EQ(small->num_node_avail.getReal(), c.small_nodes);
        EXPECT_EQ(small->num_node_avail.getVirtual(0), c.small_nodes);
        EXPECT_EQ(small->num_init_avail.getReal(), c.small_inits);
        EXPECT_EQ(small->num_init_avail.getVirtual(0), c.small_inits);
        EXPECT_EQ(hard->dstg_machines_avail, 0);
    }
}

TEST_F(HardCycleSetupTest, ALateStepThatMayPreemptEveryClassMarksEveryEarlierStep) {
    cmStep *first = waiting("w.1.0", "default");
    cmStep *staging = waiting("w.2.0", "default");
    // The new flag is joined to those already set, because the inserted element carries the whole
    // flag word.
    staging->stepVars().insert(
        ZV_VarStepVarsFlags,
        Element::allocate_int(staging->stepVars().flags() | STEPVARS_FLAG_STAGE_IN_STEP));
    cmStep *named = waiting("w.3.0", "small");
    cmStep *late = waiting("w.4.0", "default");
    cmStep *last = waiting("w.5.0", "small");
    rule(process->classpath.do_get("default"), "azavazudes", nullptr);
    startCycle();
    // late, the fourth step, is the last one of class default, so the three before it are marked
    // whatever their class, and last, behind it, is not.
    for (cmStep *s : {first, staging, named}) EXPECT_TRUE(s->mightBePreempted()) << s->id();
    EXPECT_FALSE(last->mightBePreempted());
    EXPECT_TRUE(staging->isDstgStep());

    // A rule naming a class marks only that class's earlier steps.
    delete process->classpath.do_get("default")->preempt_class;
    process->classpath.do_get("default")->preempt_class = nullptr;
    rule(process->classpath.do_get("default"), "small", small);
    // This set-up must also clear old marks: first and staging were marked by the previous one and
    // may not be now.
    startCycle();
    EXPECT_EQ(small->lowest_preemptor_class_index, 4);
    EXPECT_TRUE(named->mightBePreempted());
    for (cmStep *s : {first, staging, late, last}) EXPECT_FALSE(s->mightBePreempted()) << s->id();
}

// A starting step still waiting for one victim drops the one whose
// preemption was reported, and learns that its wait list changed.
TEST_F(HardCycleSetupTest, TheStartsVictimsWhosePreemptionSucceededAreDropped) {
    cmStep *starter = waiting("s.1.0", "default");
    cmStep *gone = makeStep("v.1.0", {});
    cmStep *still = makeStep("v.2.0", {});
    for (cmStep *v : {gone, still}) v->insertState(STATE_VACATE_PENDING);
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    collection->locksem();
    ZV_STEP_LOCK_READ_PROMOTABLE(starter->stepLock(), starter->id());
    collection->addStartingCMStep(starter, {gone, still}, {}, {});
    ZV_STEP_LOCK_RELEASE(starter->stepLock(), starter->id());
    ZV_STEP_LOCK_WRITE(gone->stepLock(), gone->id());
    // The state changes before the handler is told, both under the step's write lock.
    gone->insertState(STATE_PREEMPTED);
    collection->preemptSuccessEventHandler(gone);
    ZV_STEP_LOCK_RELEASE(gone->stepLock(), gone->id());
    StartingPosition at = collection->findStartingStep(starter);
    // Kept in a variable because a failing ASSERT leaves the test at once, which would leave the
    // collection locked.
    const bool starting = at != collection->startingStepsEnd();
    collection->unlocksem();
    ASSERT_TRUE(starting);
    // Set to true beforehand, so that false after the cycle shows the set-up itself noticed the
    // dropped victim.
    starter->_waiting_on_steps_uptodate = true;

    startCycle();
    collection->locksem();
    const bool gone_left = collection->findPreemptPendingStep(gone) == nullptr;
    const bool still_kept = collection->findPreemptPendingStep(still) != nullptr;
    std::vector<cmStep *> direct;
    // The position found before the cycle is used again here, which works only while starter is
    // still a starting step; still, its remaining victim, keeps it one.
    for (PreemptPendingCMStepContainer *v : (*at)->directPreemptDependenceStepList)
        direct.push_back(v->cm_step);
    collection->unlocksem();
    EXPECT_TRUE(gone_left);
    EXPECT_TRUE(still_kept);
    EXPECT_EQ(direct, std::vector<cmStep *>{still});
    EXPECT_FALSE(starter->waitingOnStepsUpToDate());
}

// Bound steps count with the waiting ones; one that may not outlast its
// reservation and would needs only what is left of the reservation.
TEST_F(HardCycleSetupTest, ABoundStepsNeedIsBoundedByItsReservationUnlessItMayExceedIt) {
    waiting("w.1.0", "default")->stepVars().wallClockLimit().hard(600);
    cmReservation *r = activeReservation("m1.1.r", 120);  // ends at NOW + 3480
    cmStep *bound = boundIn(r, "b.1.0", 1800);
    // The waiting step's 600 gives 605, the least any case can yield. A bound limit of 1800 gives
    // 1805; 7200 is cut to the 3480 seconds left unless it may exceed them, then it gives 7205;
    // 300 gives less than 605, so the waiting step decides.
    const struct {
        int limit;
        const char *may_exceed;
        time_t longest;
    } cases[] = {
        {1800, "false", 1805},
        {7200, "false", 3480},
        {7200, "true", 7205},
        {300, "false", 605},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + c.may_exceed);
        bound->stepVars().wallClockLimit().hard(c.limit);
        cmTestConfig exceeding;
        ASSERT_EQ(
            exceeding.read(std::string("RESERVATION_CAN_BE_EXCEEDED = ") + c.may_exceed + "\n"), 0);
        hard->computeLongestWallClockLimit();
        EXPECT_EQ(process->longest_wall_clock_limit, c.longest);
    }
}

// Preempted steps first, then each active reservation's bound steps in the
// index's order (by start), then the waiting steps.
TEST_F(HardCycleSetupTest, BoundStepsAreNumberedBetweenThePreemptedAndTheWaiting) {
    // Steps and reservations are made in an order unlike the expected one: the waiting step first,
    // and the later reservation with b3 before the earlier with b1 and b2. Creation order alone
    // therefore cannot pass the test.
    cmStep *idle = waiting("w.1.0", "default");
    cmStep *preempted = makeStep("p.1.0", {});
    process->systempreemptedpath.enqueue(preempted, nullptr);
    cmReservation *later = activeReservation("m1.2.r", 60);
    cmReservation *earlier = activeReservation("m1.1.r", 120);
    cmStep *b3 = boundIn(later, "b.3.0", 600);
    cmStep *b1 = boundIn(earlier, "b.1.0", 600);
    cmStep *b2 = boundIn(earlier, "b.2.0", 600);
    hard->initializeStepQueuePositions();
    const std::vector<cmStep *> order = {preempted, b1, b2, b3, idle};
    // Positions run from 0 without a gap or restart across the queues: preempted 0, b1 1, b2 2, b3
    // 3, idle 4.
    for (size_t i = 0; i < order.size(); i++)
        EXPECT_EQ(order[i]->queuePosition(), static_cast<int>(i)) << order[i]->id();
}

}  // namespace
