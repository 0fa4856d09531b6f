// Packing placement over the walk fixture's machines: the task instances
// go to the machines with the most free slots first, ties in path order,
// within the step's bound on its tasks; every allocation made is either in
// the solution or given back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cm/machine/cmMachineGroup.h"
#include "cm/reservation/cmReservation.h"
#include "lib/job/StepScheduleResult.h"
#include "tests/cm/place/FreeSlotsFixture.h"
#include "tests/support/LogCapture.h"

namespace {

class PackingTest : public FreeSlotsFixture {
protected:
    cmStep *packed(int instances, const std::vector<std::string> &on) {
        return stepOn(instances, on);
    }
};

// Whether every allocation reference the log shows taken was given back.
bool balanced(LogCapture &log) {
    const size_t taken = log->count("+REF(Machine_Allocation)");
    return taken > 0 && taken == log->count("-REF(Machine_Allocation)");
}

TEST_F(PackingTest, MostFreeSlotsFirstWithinTheTaskBound) {
    const struct {
        const char *what;
        std::map<std::string, int> free;  // free slots per machine, w1 .. w3
        int instances;
        int bound;  // max_cluster_tasks_virtual
        Placed placed;
        int workers_needed;
        int rc;
    } cases[] = {
        {"8, 4, 4 for 10: the third takes nothing",
         {{"w1", 8}, {"w2", 4}, {"w3", 4}},
         10,
         1000,
         {{"w1", 8}, {"w2", 2}},
         0,
         0},
        {"the most first, wherever it stands",
         {{"w1", 4}, {"w2", 8}, {"w3", 4}},
         10,
         1000,
         {{"w2", 8}, {"w1", 2}},
         0,
         0},
        {"equal slots in path order",
         {{"w1", 4}, {"w2", 4}, {"w3", 4}},
         10,
         1000,
         {{"w1", 4}, {"w2", 4}, {"w3", 2}},
         0,
         0},
        {"the bound of 6 leaves 4 needed; the machines stay reusable",
         {{"w1", 8}, {"w2", 4}, {"w3", 4}},
         10,
         6,
         {{"w1", 6}},
         4,
         1},
        {"too few slots in all",
         {{"w1", 2}, {"w2", 1}, {"w3", 1}},
         10,
         1000,
         {{"w1", 2}, {"w2", 1}, {"w3", 1}},
         6,
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[name, n] : c.free) slots(name.c_str(), n);
        cmStep *s = packed(c.instances, {"w1", "w2", "w3"});
        s->max_cluster_tasks_virtual = c.bound;
        Accumulator *a = candidate(s);
        LogCapture log(DBG_REFCOUNT | DBG_SCHEDULE);

        EXPECT_EQ(hard.schedule_by_packing(s, a, 0, 0), c.rc);
        EXPECT_EQ(tasks(a), c.placed);
        EXPECT_EQ(a->workers_needed, c.workers_needed);
        int placed = 0;
        for (const auto &p : c.placed) placed += p.second;
        EXPECT_EQ(a->taskCount(), placed);
        EXPECT_EQ(marked(a->stepVector_reusable[0]), (std::vector<std::string>{"w1", "w2", "w3"}));
        if (c.workers_needed != 0) {
            EXPECT_NE(reasons().find("Not enough resources to run all tasks."), std::string::npos);
            EXPECT_EQ(log->count("\tNo need to try next fabric.\n"), 0u);
        }
        accs.pop_back();
        a->rel_ref("test");
        EXPECT_TRUE(balanced(log)) << log->text();
    }
}

// Busy and never-usable machines: no fabric helps, each is marked once.
TEST_F(PackingTest, NoReusableMachineNeedsNoOtherFabric) {
    busy(machine("w1"));
    cmStep *s = packed(2, {"w1", "w6"});
    Accumulator *a = candidate(s);
    LogCapture log(DBG_SCHEDULE | DBG_REFCOUNT);

    EXPECT_EQ(hard.schedule_by_packing(s, a, 0, 0), -1);
    EXPECT_EQ(log->count("by_packing: Node 0 has NO reusable machines, requires 1 as minimal.\n"),
              1u)
        << log->text();
    EXPECT_EQ(log->count("\tNo need to try next fabric.\n"), 1u);
    EXPECT_EQ(marked(a->stepVector_unusable), (std::vector<std::string>{"w6"}));
    EXPECT_EQ(marked(a->stepVector_checkHistory[0]), (std::vector<std::string>{"w1", "w6"}));
    EXPECT_TRUE(a->run_list[0].size() == 0);
    accs.pop_back();
    a->rel_ref("test");
    EXPECT_TRUE(balanced(log)) << log->text();
}

// A second fabric attempt looks at machines only through the caches: one
// examined and not good is passed over without a check, one good before
// is checked for its adapters only.
TEST_F(PackingTest, TheCachesOfAnEarlierAttemptAreObeyed) {
    cmStep *s = packed(3, {"w1", "w2"});
    Accumulator *a = candidate(s);
    a->stepVector_checkHistory[0]->set(machine("w1")->index_number);
    LogCapture log(DBG_SCHEDULE);

    EXPECT_EQ(hard.schedule_by_packing(s, a, 0, 0), 0);
    EXPECT_EQ(tasks(a), (Placed{{"w2", 3}}));
    EXPECT_EQ(log->count("Machine w1 is marked reusable"), 0u) << log->text();
    EXPECT_EQ(log->count("Machine w2 is marked reusable for step"), 1u);
}

// A reservation's selection asks no machine for its resources: each
// offers the step's vector-map count, on the reservable machines only.
TEST_F(PackingTest, AReservationsSelectionTakesTheVectorMapCounts) {
    for (cmMachine *m : machines) busy(m);
    process->RESserverpath.enqueue(machine("w1"), nullptr);
    process->RESserverpath.enqueue(machine("w2"), nullptr);
    cmStep *s = packed(7, {"w1", "w2", "w3"});
    s->max_machine_tasks[machine("w1")->index_number] = 3;
    s->max_machine_tasks[machine("w2")->index_number] = 5;
    s->max_machine_tasks[machine("w3")->index_number] = 9;
    Accumulator *a = candidate(s);

    EXPECT_EQ(hard.schedule_by_packing(s, a, 0, 1), 0);
    EXPECT_EQ(process->pserverpath, &process->RESserverpath);
    EXPECT_EQ(tasks(a), (Placed{{"w2", 5}, {"w1", 2}}));
    process->RESserverpath.dequeue(machine("w1"));
    process->RESserverpath.dequeue(machine("w2"));
}

// For a not_shared step, an idle machine of a group already sampled takes
// the group's slot count unchecked; the group's cache is empty afterwards.
TEST_F(PackingTest, AGroupsSampleServesItsOtherIdleMachines) {
    for (cmMachine *m : machines) hard.groupMachine(m);
    cmMachineGroup *g = machine("w3")->getMachineGroup();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(machine("w4")->getMachineGroup(), g) << "w3 and w4 are alike";
    cmStep *s = packed(8, {"w3", "w4"});
    s->nodeUsage(Step::NOT_SHARED);
    Accumulator *a = candidate(s);
    LogCapture log(DBG_SCHEDULE | DBG_REFCOUNT);

    EXPECT_EQ(hard.schedule_by_packing(s, a, 0, 0), 0);
    EXPECT_EQ(tasks(a), (Placed{{"w3", 4}, {"w4", 4}}));
    EXPECT_EQ(log->count("by_packing: save to   mg "), 1u) << log->text();
    EXPECT_EQ(log->count("sampleMachAllocs[-] ==> w4, rc = 0, free_machine_slots = 4\n"), 1u);
    EXPECT_EQ(g->byNode_isQualified, std::vector<int>{-255});
    EXPECT_EQ(g->sampleMachAllocs, std::vector<Machine_Allocation *>{nullptr});
    accs.pop_back();
    a->rel_ref("test");
    EXPECT_TRUE(balanced(log));
}

// A machine that would overlap a reservation in the step's window is passed
// over with the reason.
TEST_F(PackingTest, AMachineReservedInTheStepsWindowIsPassedOver) {
    ReservedW1 reserved(*process, machine("w1"), bits);
    cmStep *s = packed(3, {"w1", "w2"});
    s->set_expected_end_time(1100);
    Accumulator *a = candidate(s);

    EXPECT_EQ(hard.schedule_by_packing(s, a, 0, 0), 0);
    EXPECT_EQ(tasks(a), (Placed{{"w2", 3}}));
    EXPECT_NE(reasons().find(std::string("RES(schedule_by_packing): Step ") + s->id() +
                             " cannot run on machine w1 because it would overlap with a "
                             "reservation.\n"),
              std::string::npos);
}

}  // namespace
