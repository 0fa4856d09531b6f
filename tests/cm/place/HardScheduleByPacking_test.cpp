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
#include "tests/cm/place/PlacementFixture_walk.h"
#include "tests/support/LogCapture.h"

namespace {

// A reservation on w1 from 1050 to 2000, within a step's window from 1000.
class ReservedW1 {
public:
    ReservedW1(cm &process, cmMachine *w1, int bits) : process(process), w1(w1) {
        virtual_spaces().setTimeAtCurrentVirtualSpace(1000);
        r = new cmReservation(string("w1.5.r"));
        r->get_ref("test");
        r->setActualReservationStartTime(1050);
        r->setActualReservationEndTime(2000);
        r->getReservationMachines().insert(string("w1"));
        r->reservation_bitmap = BitArray(bits, 0);
        r->reservation_bitmap.set(w1->index_number);
        w1->addReservation(r);
        process.global_reservation_path.enqueue(r, nullptr);
    }
    ~ReservedW1() {
        string id("w1.5.r");
        process.global_reservation_path.dequeue(&id);
        w1->removeReservation(&id);
        r->rel_ref("test");
    }

private:
    cm &process;
    cmMachine *w1;
    cmReservation *r;
};

class PackingTest : public WalkFixture {
protected:
    void SetUp() override {
        WalkFixture::SetUp();
        StepScheduleResult::setCurrent(&result);
    }
    void TearDown() override {
        StepScheduleResult::setCurrent(nullptr);
        WalkFixture::TearDown();
    }

    // The machine takes at most slots tasks of the class.
    void slots(const char *name, int n) {
        cmMachine *m = machine(name);
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->max_starters = n;
        m->get_runclass(cls)->max_count = n;
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    // A step of instances tasks whose vector holds only the machines named.
    cmStep *packed(int instances, const std::vector<const char *> &on) {
        cmStep *s = step({{instances, instances, 1}});
        BitVector *v = s->step_vector[0];
        *v = BitVector(bits);
        for (const char *n : on) v->set(machine(n)->index_number);
        return s;
    }
    // The tasks each machine of the run list takes, in list order.
    static std::vector<std::pair<std::string, int>> tasks(Accumulator *a) {
        std::vector<std::pair<std::string, int>> out;
        UiList<Machine_Allocation>::cursor_t c = nullptr;
        for (Machine_Allocation *m = a->run_list[0].next(c); m != nullptr;
             m = a->run_list[0].next(c))
            out.emplace_back(m->cm_machine->name(), m->num_tasks);
        return out;
    }

    StepScheduleResult result;
};

// Whether every allocation reference the log shows taken was given back.
bool balanced(LogCapture &log) {
    const size_t taken = log->count("+REF(Machine_Allocation)");
    return taken > 0 && taken == log->count("-REF(Machine_Allocation)");
}

TEST_F(PackingTest, MostFreeSlotsFirstWithinTheTaskBound) {
    using Placed = std::vector<std::pair<std::string, int>>;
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
    EXPECT_EQ(tasks(a), (std::vector<std::pair<std::string, int>>{{"w2", 3}}));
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
    EXPECT_EQ(tasks(a), (std::vector<std::pair<std::string, int>>{{"w2", 5}, {"w1", 2}}));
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
    EXPECT_EQ(tasks(a), (std::vector<std::pair<std::string, int>>{{"w3", 4}, {"w4", 4}}));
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
    EXPECT_EQ(tasks(a), (std::vector<std::pair<std::string, int>>{{"w2", 3}}));
    EXPECT_NE(reasons().find(std::string("RES(schedule_by_packing): Step ") + s->id() +
                             " cannot run on machine w1 because it would overlap with a "
                             "reservation.\n"),
              std::string::npos);
}

}  // namespace
