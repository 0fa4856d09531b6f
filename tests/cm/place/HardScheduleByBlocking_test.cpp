// Blocking placement over the walk fixture's machines: whole blocks of the
// blocking factor, one per machine per sweep in path order (machines with
// virtually preempted steps first), the remainder block once, and the one
// extra sweep of a scale-across step.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cm/reservation/cmReservation.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/sdo/Element.h"
#include "tests/cm/place/FreeSlotsFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// Runs schedule_by_blocking on steps with a given task count, blocking factor and machine list,
// and compares the tasks per machine, the counters and the return code. blocked builds the step,
// slots fixes how many tasks a machine can still take, and candidate makes the accumulator that
// receives the placement, all before the call. The result is 0 when every task is placed, 1 when
// tasks are left over, and -1 in the test where no machine is reusable.
class BlockingTest : public FreeSlotsFixture {
protected:
    // A step of tasks in blocks of factor, its vector only the machines named.
    cmStep *blocked(int tasks, int factor, const std::vector<std::string> &on) {
        cmStep *s = stepOn(tasks, on);
        s->stepVars().insert(ZV_VarStepVarsBlockingType, Element::allocate_int(Bound<int>::VALUE));
        s->stepVars().insert(ZV_VarStepVarsBlockingValue, Element::allocate_int(factor));
        return s;
    }
};

TEST_F(BlockingTest, BlocksGoRoundTheMachinesAndTheRemainderOnce) {
    // 10 by 4 makes two blocks of 4 and a remainder of 2. On two machines of 8 the first sweep
    // gives each 4, and the second gives w1 the 2, which joins its existing allocation: 6 and 4.
    // For 5 by 4, w1 with 3 slots cannot hold a whole block, so w3 takes it and comes first in the
    // run list; w1 gets the last task.
    const struct {
        const char *what;
        std::vector<std::pair<std::string, int>> free;  // in path order
        int tasks, factor;
        // The extra sweep offers the remainder alone, 10 % 4 = 2, so machines of 3 slots place 2
        // tasks with it and none without it.
        bool scale_across;
        Placed placed;  // in run-list order, one allocation per machine
        int rc;
        // 0 where the factor divides the task count, as in 3 by 1, or where the whole blocks never
        // fit and no extra sweep follows.
        size_t remainder_blocks;
    } cases[] = {
        {"10 by 4 on two of 8: the first takes the remainder in the second sweep",
         {{"w1", 8}, {"w3", 8}},
         10,
         4,
         false,
         {{"w1", 6}, {"w3", 4}},
         0,
         1},
        {"a third machine takes the remainder in the first sweep",
         {{"w1", 8}, {"w3", 8}, {"w4", 8}},
         10,
         4,
         false,
         {{"w1", 4}, {"w3", 4}, {"w4", 2}},
         0,
         1},
        {"3 by 4: one remainder block of 3", {{"w1", 8}}, 3, 4, false, {{"w1", 3}}, 0, 1},
        {"a machine of 3 waits until 3 or fewer are left",
         {{"w1", 3}, {"w3", 8}},
         5,
         4,
         false,
         {{"w3", 4}, {"w1", 1}},
         0,
         1},
        {"scale-across on machines of 3: the remainder of 2 alone",
         {{"w1", 3}, {"w3", 3}},
         10,
         4,
         true,
         {{"w1", 2}},
         1,
         1},
        {"the same without scale-across places nothing",
         {{"w1", 3}, {"w3", 3}},
         10,
         4,
         false,
         {},
         1,
         0},
        {"factor 1 fills the machines one task a sweep",
         {{"w1", 2}, {"w3", 2}},
         3,
         1,
         false,
         {{"w1", 2}, {"w3", 1}},
         0,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> on;
        for (const auto &[name, n] : c.free) {
            slots(name.c_str(), n);
            on.push_back(name);
        }
        cmStep *s = blocked(c.tasks, c.factor, on);
        if (c.scale_across) s->stepVars().scaleAcross(1);
        Accumulator *a = candidate(s);
        LogCapture log(DBG_SCHEDULE | DBG_REFCOUNT);

        EXPECT_EQ(hard.schedule_by_blocking(s, a, 0, 0), c.rc);
        EXPECT_EQ(tasks(a), c.placed);
        int placed = 0;
        for (const auto &p : c.placed) placed += p.second;
        EXPECT_EQ(a->taskCount(), placed);
        EXPECT_EQ(a->workers_needed, c.tasks - placed);
        EXPECT_EQ(a->master_needed, 0);
        EXPECT_EQ(log->count("schedule_by_blocking : Assigning remainder block of"),
                  c.remainder_blocks)
            << log->text();
        // Taken off the fixture's list before its release, so that no pointer to it stays there.
        // The reference lines are counted only afterwards, because the run list holds its
        // allocations until then.
        accs.pop_back();
        a->rel_ref("test");
        const size_t taken = log->count("+REF(Machine_Allocation)");
        // Without this, the comparison below would also hold with no reference lines at all, as 0
        // equals 0.
        EXPECT_GT(taken, 0u);
        EXPECT_EQ(taken, log->count("-REF(Machine_Allocation)"))
            << "a slot or an allocation was kept";
    }
}

// The step's task bound below the next block ends the sweeps alike with the
// placement's lines on and off: the same blocks, the same remainder, and a
// scale-across step's extra sweep for the remainder alone.
TEST_F(BlockingTest, ATaskBoundBelowTheNextBlockEndsTheSweepsLoggedOrNot) {
    // The bound is held against the tasks placed plus the next block. After 4 and 4 the remainder
    // makes 10: too many for 9, just enough for 10. With a bound of 6 a second block would make 8,
    // so the sweep ends after w1 although the others are free; in the scale-across sweep 4 + 2 = 6
    // still fits.
    const struct {
        const char *what;
        int machines;  // of 8 free slots: w1, w3, w4 in path order
        int bound;     // max_cluster_tasks_virtual
        bool scale_across;
        Placed placed;
        int rc;
    } cases[] = {
        {"10 by 4, bound 9: the remainder block of 2 is one too many",
         2,
         9,
         false,
         {{"w1", 4}, {"w3", 4}},
         1},
        {"bound 10: exactly enough for the remainder", 2, 10, false, {{"w1", 6}, {"w3", 4}}, 0},
        {"bound 6: the first sweep ends after one block", 3, 6, false, {{"w1", 4}}, 1},
        {"the same scale-across: the remainder of 2 in the extra sweep",
         3,
         6,
         true,
         {{"w1", 6}},
         1},
    };
    const std::vector<std::string> names = {"w1", "w3", "w4"};
    for (const auto &c : cases) {
        for (bool logged : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (logged ? ", logged" : ", unlogged"));
            const std::vector<std::string> on(names.begin(), names.begin() + c.machines);
            for (const std::string &n : on) slots(n.c_str(), 8);
            cmStep *s = blocked(10, 4, on);
            if (c.scale_across) s->stepVars().scaleAcross(1);
            s->max_cluster_tasks_virtual = c.bound;
            Accumulator *a = candidate(s);
            // The capture exists only in the logged run and ends with it, so the unlogged run
            // really has none.
            std::optional<LogCapture> log;
            if (logged) log.emplace(DBG_SCHEDULE);
            EXPECT_EQ(hard.schedule_by_blocking(s, a, 0, 0), c.rc);
            EXPECT_EQ(tasks(a), c.placed);
            int placed = 0;
            for (const auto &p : c.placed) placed += p.second;
            EXPECT_EQ(a->taskCount(), placed);
            EXPECT_EQ(a->workers_needed, 10 - placed);
        }
    }
}

TEST_F(BlockingTest, MachinesWithVirtuallyPreemptedStepsGetTheirBlocksFirst) {
    slots("w1", 8);
    slots("w3", 8);
    // There is a single block, so only the machine visited first gets any tasks. w1 leads in path
    // order with equal slots, so w3 can win only through this count.
    machine("w3")->increaseVirtuallyPreemptedStepCount(1);
    cmStep *s = blocked(4, 4, {"w1", "w3"});
    Accumulator *a = candidate(s);

    EXPECT_EQ(hard.schedule_by_blocking(s, a, 0, 0), 0);
    EXPECT_EQ(tasks(a), (Placed{{"w3", 4}}));
}

TEST_F(BlockingTest, NoReusableMachineNeedsNoOtherFabric) {
    busy(machine("w1"));
    cmStep *s = blocked(4, 2, {"w1", "w6"});
    Accumulator *a = candidate(s);
    LogCapture log(DBG_SCHEDULE);

    EXPECT_EQ(hard.schedule_by_blocking(s, a, 0, 0), -1);
    EXPECT_EQ(log->count("by_blocking: Node 0 has NO reusable machines, requires 1 as minimal.\n"),
              1u)
        << log->text();
    EXPECT_EQ(log->count("\tNo need to try next fabric.\n"), 1u);
    // The busy w1 gets no unusable mark, though it cannot serve now either.
    EXPECT_EQ(marked(a->stepVector_unusable), (std::vector<std::string>{"w6"}));
    EXPECT_EQ(a->run_list[0].size(), 0);
}

// A reservation's selection offers each reservable machine the step's
// vector-map count, asking it nothing.
TEST_F(BlockingTest, AReservationsSelectionTakesTheVectorMapCounts) {
    // A check of the machines would refuse them all as busy, so a placement on w1 shows that only
    // the count was used.
    for (cmMachine *m : machines) busy(m);
    process->RESserverpath.enqueue(machine("w1"), nullptr);
    cmStep *s = blocked(6, 3, {"w1", "w3"});
    // Both machines have room for all 6 tasks, but only w1 is on the reservable path, so it takes
    // a block of 3 in each of two sweeps.
    s->max_machine_tasks[machine("w1")->index_number] = 6;
    s->max_machine_tasks[machine("w3")->index_number] = 6;
    Accumulator *a = candidate(s);

    EXPECT_EQ(hard.schedule_by_blocking(s, a, 0, 1), 0);
    EXPECT_EQ(tasks(a), (Placed{{"w1", 6}}));
    process->RESserverpath.dequeue(machine("w1"));
}

// A machine that would overlap a reservation in the step's window is passed
// over with the reason.
TEST_F(BlockingTest, AMachineReservedInTheStepsWindowIsPassedOver) {
    ReservedW1 reserved(*process, machine("w1"), bits);
    cmStep *s = blocked(4, 2, {"w1", "w3"});
    // The end time gives the step a window that meets the reservation. w1 is skipped, w3 takes
    // both blocks of 2, and the step is still placed in full.
    s->set_expected_end_time(1100);
    Accumulator *a = candidate(s);

    EXPECT_EQ(hard.schedule_by_blocking(s, a, 0, 0), 0);
    EXPECT_EQ(tasks(a), (Placed{{"w3", 4}}));
    EXPECT_NE(reasons().find(std::string("RES(schedule_by_blocking): Step ") + s->id() +
                             " cannot run on machine w1 because it would overlap with a "
                             "reservation.\n"),
              std::string::npos);
}

}  // namespace
