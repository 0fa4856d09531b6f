// The tracker's virtual charge and give-back of a step over what placement
// reads, and the locks of the step's machines around it.
#include "cm/preempt/PreemptResourcesTracker.h"

#include <gtest/gtest.h>

#include <thread>

#include "cm/queue/AuxClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "tests/cm/place/PlacementFixture_timeline.h"
#include "tests/support/LogCapture.h"

namespace {

// Runs the tracker's static calls on one step placed over the fixture's machines, then reads what
// they left per virtual space or as requirement amounts. A virtual charge covers the spaces from
// the current to the last interfering one, so a test sets both before it calls charge(). The
// step's machines are locked before the tracker changes them and unlocked after. Each give-back is
// checked against the baselines laid in SetUp or against zero.
class PreemptResourcesTrackerTest : public PlacementTimelineTest {
protected:
    void SetUp() override {
        // The base fixture goes first: the scheduler and the step used below come from it.
        PlacementTimelineTest::SetUp();
        // Two idle machines at every space.
        scheduler->num_idle_machines_avail.increaseVirtual(2, 0, SPACES - 1);
        cls = step->class_rec;
        // The bounds are inclusive, so 0 to SPACES - 1 fills every space. The give-back must later
        // land on exactly these 6 and 24.
        cls->num_node_avail.increaseVirtual(6, 0, SPACES - 1);
        cls->num_init_avail.increaseVirtual(24, 0, SPACES - 1);
    }
    // The step placed on m1 (2 instances) and m2 (1), 3 initiators each.
    void place() {
        // Three initiators an instance: m1 listed twice runs 2 x 3 = 6 tasks, m2 runs 3, and the
        // step's total is 9.
        Node *n = addNode(3);
        Node::machine_cursor_t link = nullptr;
        n->addMachine(machines[0], link);
        n->addMachine(machines[0], link);
        // The cursor belongs to the machine just added, so it starts from null again for the next
        // one.
        link = nullptr;
        n->addMachine(machines[1], link);
    }
    // Decrease refers to what is left available: charge(true) raises the running counts and lowers
    // the idle and available ones, charge(false) does the reverse.
    void charge(bool decrease, _backfill_preempt_method method = TERMINATE) {
        // With no table the locks are found again through the step, so the placement must not
        // change before unlockMachinesOf(step).
        PreemptResourcesTracker::lockMachinesOf(step, nullptr, false);
        if (decrease)
            PreemptResourcesTracker::decreaseVirtualResourcesBy(step, method, false);
        else
            PreemptResourcesTracker::increaseVirtualResourcesBy(step, method, false);
        PreemptResourcesTracker::unlockMachinesOf(step);
    }
    ClassRec *cls = nullptr;
};

TEST_F(PreemptResourcesTrackerTest,
       AChargeTakesTheStepsUseFromCurrentToLastAndTheGiveBackReturnsIt) {
    place();
    cmMachine *m1 = machines[0], *m2 = machines[1];
    VirtualSpaces &vs = virtual_spaces();
    // Spaces 1 and 2 are charged; space 0 and those past 2 show that nothing leaks out of the
    // range.
    vs.setCurrentVirtualSpace(1);
    vs.setLastInterferingVirtualSpace(2);
    LogCapture log(DBG_SCHEDULE);
    charge(true);
    EXPECT_TRUE(log->contains("BF PR: VR -V1..2(c1.7.0 by TERMINATE)\n")) << log->text();
    for (int v = 0; v < SPACES; v++) {
        SCOPED_TRACE(v);
        const bool in = v == 1 || v == 2;
        EXPECT_EQ(m1->tasks_running.getVirtual(v), in ? 6 : 0);
        EXPECT_EQ(m2->tasks_running.getVirtual(v), in ? 3 : 0);
        // The step counts once on m1 although it has two instances there; only the tasks are
        // multiplied.
        EXPECT_EQ(m1->runningStepCount().getVirtual(v), in ? 1 : 0);
        EXPECT_EQ(m1->get_runclass(cls)->_count.getVirtual(v), in ? 6 : 0);
        EXPECT_EQ(m1->exclusive_use.getVirtual(v), 0);
        EXPECT_EQ(step->user_rec->steps_running.getVirtual(v), in ? 1 : 0);
        // The records of user, group and class hold the whole step, 6 + 3 tasks, not one machine's
        // share.
        EXPECT_EQ(step->user_rec->cur_total_tasks.getVirtual(v), in ? 9 : 0);
        EXPECT_EQ(step->group_rec->cur_total_tasks.getVirtual(v), in ? 9 : 0);
        EXPECT_EQ(step->uclass_rec->steps_running.getVirtual(v), in ? 1 : 0);
        EXPECT_EQ(cls->cur_total_tasks.getVirtual(v), in ? 9 : 0);
        // Both machines stop being idle where the step runs.
        EXPECT_EQ(scheduler->num_idle_machines_avail.getVirtual(v), in ? 0 : 2);
        if (in) {
            // Only the direction is checked while the charge holds; the exact 24 is checked
            // outside the range and after the give-back.
            EXPECT_LT(cls->num_init_avail.getVirtual(v), 24);
        } else {
            EXPECT_EQ(cls->num_init_avail.getVirtual(v), 24);
        }
    }
    EXPECT_EQ(m1->virtually_preempted_step_count, 0);  // not at V0

    // The range is unchanged since the charge, so the same spaces get back what they lost.
    charge(false);
    EXPECT_TRUE(log->contains("BF PR: VR +V1..2(c1.7.0 by TERMINATE)\n"));
    for (int v = 0; v < SPACES; v++) {
        SCOPED_TRACE(v);
        EXPECT_EQ(m1->tasks_running.getVirtual(v), 0);
        EXPECT_EQ(m1->get_runclass(cls)->_count.getVirtual(v), 0);
        EXPECT_EQ(step->user_rec->cur_total_tasks.getVirtual(v), 0);
        EXPECT_EQ(scheduler->num_idle_machines_avail.getVirtual(v), 2);
        EXPECT_EQ(cls->num_node_avail.getVirtual(v), 6);
        EXPECT_EQ(cls->num_init_avail.getVirtual(v), 24);
    }
}

TEST_F(PreemptResourcesTrackerTest,
       TheMethodDecidesTheRecordsRunningStepsAndNotSharedTheExclusiveUse) {
    struct Case {
        _backfill_preempt_method method;
        Step::node_usage_t usage;
        int record_steps;
        int exclusive;
    };
    // The two columns vary separately: the ASSIGN methods leave the records' running steps at 0,
    // while either NOT_SHARED usage gives an exclusive use of 1, whatever the method.
    const Case cases[] = {
        {SUSPEND, Step::SHARED, 1, 0},
        {TERMINATE, Step::NOT_SHARED, 1, 1},
        {ASSIGN_STEP, Step::SLICE_NOT_SHARED, 0, 1},
        {ASSIGN_SUSPENDED_STEP, Step::SHARED, 0, 0},
    };
    // Placed once for all cases; each case gives back what it charged, so the next starts from
    // zero.
    place();
    VirtualSpaces &vs = virtual_spaces();
    vs.setCurrentVirtualSpace(0);
    vs.setLastInterferingVirtualSpace(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(PreemptResourcesTracker::toString(c.method));
        step->nodeUsage(c.usage);
        charge(true, c.method);
        EXPECT_EQ(step->user_rec->steps_running.getVirtual(0), c.record_steps);
        EXPECT_EQ(cls->steps_running.getVirtual(0), c.record_steps);
        // The user's record within the class and the machine count the step under every method,
        // unlike the user and class records above.
        EXPECT_EQ(step->uclass_rec->steps_running.getVirtual(0), 1);
        EXPECT_EQ(machines[0]->runningStepCount().getVirtual(0), 1);
        EXPECT_EQ(machines[0]->exclusive_use.getVirtual(0), c.exclusive);
        // Charging a step that waits to be placed preempts nobody.
        EXPECT_EQ(machines[0]->virtually_preempted_step_count, 0);
        charge(false, c.method);
        EXPECT_EQ(step->user_rec->steps_running.getVirtual(0), 0);
        EXPECT_EQ(machines[0]->exclusive_use.getVirtual(0), 0);
        EXPECT_EQ(machines[0]->virtually_preempted_step_count, 0);
    }
}

// The decrease undoes the increase on the machines and always takes one
// running step from the records, whatever the method.
TEST_F(PreemptResourcesTrackerTest, TheRequirementDecreaseIsTheIncreasesTwin) {
    place();
    step->nodeUsage(Step::NOT_SHARED);
    cmMachine *m1 = machines[0];
    PreemptResourcesTracker::lockMachinesOf(step, nullptr, false);
    // Initialized before anything is added, so the amounts read below are this step's alone.
    PreemptResourcesTracker::initializeRequirementsOnResources(step, ASSIGN_STEP, false);
    PreemptResourcesTracker::increaseRequirementsOnResourcesBy(step, ASSIGN_STEP, false);
    EXPECT_EQ(m1->tasks_running.getAmountRequirement(), 6);
    EXPECT_EQ(m1->exclusive_use.getAmountRequirement(), 1);
    EXPECT_EQ(step->user_rec->steps_running.getAmountRequirement(), 0);
    EXPECT_EQ(step->user_rec->cur_total_tasks.getAmountRequirement(), 9);
    // Capture starts after the increase, so the lines found come from the decrease.
    LogCapture log(DBG_TRACE);
    PreemptResourcesTracker::decreaseRequirementsOnResourcesBy(step, ASSIGN_STEP);
    PreemptResourcesTracker::unlockMachinesOf(step);
    EXPECT_TRUE(log->contains("decreaseRequirementsOnResourcesBy: Entered\n")) << log->text();
    EXPECT_TRUE(log->contains("decreaseRequirementsOnResourcesBy: Exiting\n")) << log->text();
    for (cmMachine *m : {machines[0], machines[1]}) {
        EXPECT_EQ(m->tasks_running.getAmountRequirement(), 0) << m->name();
        EXPECT_EQ(m->runningStepCount().getAmountRequirement(), 0) << m->name();
        EXPECT_EQ(m->exclusive_use.getAmountRequirement(), 0) << m->name();
        EXPECT_EQ(m->get_runclass(cls)->_count.getAmountRequirement(), 0) << m->name();
    }
    // ASSIGN_STEP added no running step here, yet the decrease takes one: 0 - 1 = -1. The tasks
    // went up by 9 and down by 9, hence 0 below.
    EXPECT_EQ(step->user_rec->steps_running.getAmountRequirement(), -1);
    EXPECT_EQ(cls->steps_running.getAmountRequirement(), -1);
    EXPECT_EQ(step->uclass_rec->steps_running.getAmountRequirement(), 0);
    EXPECT_EQ(step->user_rec->cur_total_tasks.getAmountRequirement(), 0);
}

TEST_F(PreemptResourcesTrackerTest, OnlyARunningStepGivenBackAtV0IsVirtuallyPreempted) {
    place();
    VirtualSpaces &vs = virtual_spaces();
    vs.setCurrentVirtualSpace(0);
    vs.setLastInterferingVirtualSpace(0);
    struct Case {
        Step::state_code state;
        int preempted;
    };
    for (const Case &c : {Case{STATE_IDLE, 0}, Case{STATE_RUNNING, 1}}) {
        SCOPED_TRACE(c.state);
        step->insertState(c.state);
        // The give-back comes first here, with no charge before it. For a running step at V0 it
        // adds one to each machine's count, and the charge that follows takes it off again.
        charge(false);
        EXPECT_EQ(machines[0]->virtually_preempted_step_count, c.preempted);
        EXPECT_EQ(machines[1]->virtually_preempted_step_count, c.preempted);
        charge(true);
        EXPECT_EQ(machines[0]->virtually_preempted_step_count, 0);
    }
}

TEST_F(PreemptResourcesTrackerTest, NothingMovesWhenTheCurrentSpaceIsPastTheLastInterfering) {
    place();
    VirtualSpaces &vs = virtual_spaces();
    vs.setCurrentVirtualSpace(2);
    vs.setLastInterferingVirtualSpace(1);
    LogCapture log(DBG_SCHEDULE);
    charge(true);
    // The line is logged even for the empty range 2..1, so it alone does not show that anything
    // was charged.
    EXPECT_TRUE(log->contains("BF PR: VR -V2..1(c1.7.0 by TERMINATE)\n"));
    for (int v = 0; v < SPACES; v++) EXPECT_EQ(machines[0]->tasks_running.getVirtual(v), 0);
    EXPECT_EQ(scheduler->num_idle_machines_avail.getVirtual(2), 2);
}

TEST_F(PreemptResourcesTrackerTest, AMachineOfTwoNodesIsLockedOnceAndCountedForBoth) {
    Node *a = addNode(2);
    Node *b = addNode(1);
    Node::machine_cursor_t link = nullptr;
    a->addMachine(machines[0], link);
    link = nullptr;
    b->addMachine(machines[0], link);
    VirtualSpaces &vs = virtual_spaces();
    vs.setCurrentVirtualSpace(0);
    vs.setLastInterferingVirtualSpace(0);
    // A second write lock of the same machine would never be granted.
    std::thread worker([&] { charge(true); });
    worker.join();
    // Both nodes' tasks add up, 2 + 1 = 3. The step count is 2 since it goes by node, whereas two
    // instances within one node count once.
    EXPECT_EQ(machines[0]->tasks_running.getVirtual(0), 3);
    EXPECT_EQ(machines[0]->runningStepCount().getVirtual(0), 2);
    // Asked from this thread, which never held the lock: the worker both took and released it.
    EXPECT_TRUE(unlocked(machines[0]));
}

TEST_F(PreemptResourcesTrackerTest, ATableLocksEachMachineOnceAcrossSteps) {
    place();
    cmStep *other = new cmStep;
    other->get_ref("test");
    other->id("c1.8.0");
    Node *n = new Node;
    n->addTask(new Task(Task::UNSPECIFIED, 1));
    other->addNode(n);
    Node::machine_cursor_t link = nullptr;
    // The second machine is shared with the first step, so the two steps list four machines but
    // only three different ones.
    n->addMachine(machines[1], link);
    link = nullptr;
    n->addMachine(machines[2], link);

    PreemptResourcesTracker::MachineTable table(19, 0.75f);
    // The coscheduled flag without a table locks nothing.
    PreemptResourcesTracker::lockMachinesOf(step, nullptr, true);
    EXPECT_TRUE(unlocked(machines[0]));
    PreemptResourcesTracker::lockMachinesOf(step, &table, false);
    // The shared machine is already in the table and is passed over; locking it again would leave
    // this thread waiting on itself.
    PreemptResourcesTracker::lockMachinesOf(other, &table, false);
    EXPECT_EQ(table.size(), 3u);
    for (cmMachine *m : machines) EXPECT_FALSE(unlocked(m)) << m->name();
    // Released through the table, not step by step, so the shared machine is unlocked once, as it
    // was locked.
    PreemptResourcesTracker::unlockMachinesOf(&table);
    for (cmMachine *m : machines) EXPECT_TRUE(unlocked(m)) << m->name();
    other->rel_ref("test");
}

TEST(PreemptResourcesTrackerNames, MethodsByName) {
    EXPECT_STREQ(PreemptResourcesTracker::toString(SUSPEND), "SUSPEND");
    EXPECT_STREQ(PreemptResourcesTracker::toString(TERMINATE), "TERMINATE");
    EXPECT_STREQ(PreemptResourcesTracker::toString(ASSIGN_STEP), "ASSIGN_STEP");
    EXPECT_STREQ(PreemptResourcesTracker::toString(ASSIGN_SUSPENDED_STEP), "ASSIGN_SUSPENDED_STEP");
    // A number that is none of the four methods, above or below them, still gives a printable
    // name.
    EXPECT_STREQ(PreemptResourcesTracker::toString(4), "UNDEFINED");
    EXPECT_STREQ(PreemptResourcesTracker::toString(-1), "UNDEFINED");
}

}  // namespace
