// A machine applying the planner's pending requirements: its counters, and
// the positions at which it stops or starts being idle, in total and for its
// island.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"

namespace {

// Positions run from 0 to 4, so the virtual forms fill five entries of a vector.
constexpr int SPACES = 5;

// m1 starts with one task at spaces 0 to 2 and is idle at 3 and 4. Tests put pending requirements
// on its counters and apply them with the decrease and increase functions, which report their
// effects through idle, islands, nodes and inits. The counters hold what is used, so decreasing
// the machine's resources raises them and increasing lowers them.
class CmMachineRequirementsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read("class default {\n}\nclass small {\n}\nclass data_stage {\n}\n"
                           "machine m1 {\n  ISLAND = east\n  CLASS = small(4)\n}\n"),
                  0);
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(SPACES);
        vs.setCurrentVirtualSpace(0);
        // With 0 as the current space and 4 as the last interfering one, the virtual functions
        // reach all five positions.
        vs.setLastInterferingVirtualSpace(SPACES - 1);
        m = dynamic_cast<cmMachine *>(Machine::find_machine("m1"));
        ASSERT_NE(m, nullptr);
        m->max_starters = 4;
        // Without this flag the machine's counters still move but no idleness is counted.
        m->machine_flags = ON_SERVERPATH;
        // The registry keeps the machine from test to test.
        for (ResourceAmount<int> *a :
             {&m->tasks_running, &m->dstg_tasks_running, &m->steps_scheduled, &m->reserved,
              &m->exclusive_use, &m->runningStepCount()})
            *a = ResourceAmount<int>(USED_CONNOTATION);
        // No data-staging starters by default; a test that needs them sets its own limit.
        m->dstg_max_starters = 0;
        // One task at spaces 0 to 2, none at 3 and 4.
        m->tasks_running.increaseVirtual(1, 0, 2);
    }
    void TearDown() override {
        // Run class records point to class records through class_rec, so they go before the class
        // records do.
        deleteAllRecords(m->runclasspath);
        m->rel_ref("test");
        deleteClassRecords(*process);
        virtual_spaces().resetForTesting();
        delete process->globalCMFairShareHashtable;
    }
    // Gives a record for data_stage too, although m1's CLASS line names small alone. The write
    // lock is held because the call can add to runclasspath.
    RunClassRec *record(const char *cls) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        RunClassRec *rec = m->get_runclass(process->classpath.do_get(cls));
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        return rec;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    cmMachine *m = nullptr;
    // The functions add to what these containers hold, so two calls on the same ones accumulate.
    std::vector<int> idle;
    cmMachine::IslandIdleMap islands;
    ClassAvailMap nodes, inits;
};

// At spaces 3 and 4 the tasks go from 0 to 2, so each gets a count of 1 for the idleness lost.
// Spaces 0 to 2 go from 1 to 3 and were not idle before, so their count stays 0. The machine's
// island gets the same figures.
TEST_F(CmMachineRequirementsTest, IdleMachineIsCountedWhereItLosesAndRegainsIdleness) {
    m->tasks_running.increaseRequirement(2);
    m->runningStepCount().increaseRequirement(1);
    m->decreaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE, &idle, &islands, &nodes,
                                              &inits);
    EXPECT_EQ(idle, (std::vector<int>{0, 0, 0, 1, 1}));
    ASSERT_EQ(islands.size(), 1u);
    EXPECT_EQ(islands.begin()->second, (std::vector<int>{0, 0, 0, 1, 1}));
    EXPECT_EQ(m->tasks_running.getVirtual(3), 2);
    EXPECT_EQ(m->tasks_running.getVirtual(0), 3);
    EXPECT_EQ(m->runningStepCount().getVirtual(4), 1);

    m->increaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE, &idle, &islands, &nodes,
                                              &inits);
    // Going back from 2 tasks to 0 is counted as well, and added: 1 + 1 gives 2. The vector counts
    // changes of idleness in both directions and does not balance them against each other.
    EXPECT_EQ(idle, (std::vector<int>{0, 0, 0, 2, 2}));
    EXPECT_EQ(islands.begin()->second, (std::vector<int>{0, 0, 0, 2, 2}));
    EXPECT_EQ(m->tasks_running.getVirtual(3), 0);
}

// Off the server path the tasks still rise to 2, but no idleness and no island is recorded.
// Without a requirement the vector is filled with zeros and the island still gets its entry. A
// vector holding {7, 7} is extended to five places, and one with six keeps its last value, 9.
TEST_F(CmMachineRequirementsTest, IdleCountsNeedTheServerPathAndARequirement) {
    struct Case {
        const char *what;
        unsigned flags;
        int requirement;
        std::vector<int> idle_before;
        std::vector<int> idle_after;
        int tasks_at_3;
    };
    const Case cases[] = {
        {"off the server path", 0, 2, {}, {0, 0, 0, 0, 0}, 2},
        {"no requirement", ON_SERVERPATH, 0, {}, {0, 0, 0, 0, 0}, 0},
        {"short vector extended", ON_SERVERPATH, 1, {7, 7}, {7, 7, 0, 1, 1}, 1},
        {"long vector kept", ON_SERVERPATH, 1, {0, 0, 0, 0, 0, 9}, {0, 0, 0, 1, 1, 9}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m->machine_flags = c.flags;
        // Gives each row the same starting counts and drops the requirement left by the row
        // before.
        m->tasks_running = ResourceAmount<int>(USED_CONNOTATION);
        m->tasks_running.increaseVirtual(1, 0, 2);
        m->tasks_running.increaseRequirement(c.requirement);
        std::vector<int> v = c.idle_before;
        // A new map for each row, so that its size shows whether this call made an entry.
        cmMachine::IslandIdleMap isl;
        m->decreaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE, &v, &isl, &nodes,
                                                  &inits);
        EXPECT_EQ(v, c.idle_after);
        EXPECT_EQ(m->tasks_running.getVirtual(3), c.tasks_at_3);
        EXPECT_EQ(isl.size(), c.flags != 0 ? 1u : 0u);
    }
}

// The real form gives six entries: the real amount comes first, and space p is at index p + 1. The
// real amount goes from 0 to 1, which sets entry 0, and the idle spaces 3 and 4 appear at entries
// 4 and 5.
TEST_F(CmMachineRequirementsTest, RealDecreaseCountsTheRealAmountFirst) {
    // Idle now and at spaces 3 and 4.
    m->tasks_running.increaseRequirement(1);
    m->decreaseRealResourcesByRequirements(cmMachine::EXEC_MACHINE, &idle, &islands, &nodes,
                                           &inits);
    EXPECT_EQ(idle, (std::vector<int>{1, 0, 0, 0, 1, 1}));
    EXPECT_EQ(m->tasks_running.getReal(), 1);
}

// small draws on max_starters and tasks_running, data_stage on dstg_max_starters and
// dstg_tasks_running. The class record and the machine counter of each kind get the same
// requirement of 1, so both limits move together.
TEST_F(CmMachineRequirementsTest, RunClassesSeeTheirOwnKindOfStarters) {
    RunClassRec *small = record("small");
    RunClassRec *dstg = record("data_stage");
    small->max_count = 4;
    dstg->max_count = 2;
    // SetUp leaves this limit at 0, which would give data_stage no starter to lose.
    m->dstg_max_starters = 2;
    small->_count.increaseRequirement(1);
    dstg->_count.increaseRequirement(1);
    m->tasks_running.increaseRequirement(1);
    m->dstg_tasks_running.increaseRequirement(1);
    m->decreaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE, &idle, &islands, &nodes,
                                              &inits);
    // Each class lost one usable starter at every position.
    EXPECT_EQ(inits[small->class_rec->name], (std::vector<int>(SPACES, 1)));
    EXPECT_EQ(inits[dstg->class_rec->name], (std::vector<int>(SPACES, 1)));
    EXPECT_EQ(small->_count.getVirtual(0), 1);
    EXPECT_EQ(dstg->_count.getVirtual(4), 1);
}

// The same counts per position, stored in the slots of their own numbers or
// in swapped ones, change alike and give the same idle and class changes.
TEST_F(CmMachineRequirementsTest, SlotOrderDoesNotChangeTheOutcome) {
    // Eleven positions leave one before the current space, 1, and one after the last interfering
    // space, 9.
    constexpr int LONG = 11;
    // A copy by position of what one run left, needed because the next run overwrites the
    // machine's counters.
    struct Outcome {
        std::vector<int> idle, nodes, inits, tasks, count;
        int real_tasks = 0;
    };
    RunClassRec *small = record("small");
    small->max_count = 3;
    // Sets up the spaces and the counters it uses anew, so that the second run owes nothing to the
    // first.
    auto run = [&](bool swapped) {
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(LONG);
        if (swapped) {
            // Exchanges position 0, outside the interfering range, with 9, the last inside it.
            // Code that walked a range of slots as if it were a range of positions would then give
            // a different outcome. The swaps come before any amount is stored.
            vs.vsSwap(0, 9);
            vs.vsSwap(2, 5);
        }
        vs.setCurrentVirtualSpace(1);
        vs.setLastInterferingVirtualSpace(LONG - 2);
        m->tasks_running = ResourceAmount<int>(USED_CONNOTATION);
        m->runningStepCount() = ResourceAmount<int>(USED_CONNOTATION);
        small->_count = ResourceAmount<int>(USED_CONNOTATION);
        for (int p = 0; p < LONG; p++) {
            // Gives 0, 1, 2, 0, 4, 0, 0, 2, 3, 0, 0 for positions 0 to 10, so that idle and busy
            // places alternate irregularly.
            m->tasks_running.increaseVirtual(p % 3 == 0 ? 0 : p % 5, p, p);
            small->_count.increaseVirtual(p % 3, p, p);
        }
        m->tasks_running.increaseRequirement(2);
        small->_count.increaseRequirement(1);
        std::vector<int> idle_v;
        cmMachine::IslandIdleMap isl;
        ClassAvailMap node_map, init_map;
        // The first three calls add 2 tasks, take them away and add them again at spaces 1 to 9, a
        // net 2 there. The real form then adds 2 more, from space 0 on.
        m->decreaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE, &idle_v, &isl, &node_map,
                                                  &init_map);
        m->increaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE, &idle_v, &isl, &node_map,
                                                  &init_map);
        m->decreaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE, &idle_v, &isl, &node_map,
                                                  &init_map);
        m->decreaseRealResourcesByRequirements(cmMachine::EXEC_MACHINE, &idle_v, &isl, &node_map,
                                               &init_map);
        Outcome o;
        // The real form puts the real amount first while the virtual form starts with a space, so
        // an entry here mixes different positions. The vector serves to compare the two runs, not
        // to be read by position.
        o.idle = idle_v;
        o.nodes = node_map[small->class_rec->name];
        o.inits = init_map[small->class_rec->name];
        for (int p = 0; p < LONG; p++) {
            o.tasks.push_back(m->tasks_running.getVirtual(p));
            o.count.push_back(small->_count.getVirtual(p));
        }
        o.real_tasks = m->tasks_running.getReal();
        return o;
    };
    Outcome in_order = run(false), swapped = run(true);
    EXPECT_EQ(swapped.idle, in_order.idle);
    EXPECT_EQ(swapped.nodes, in_order.nodes);
    EXPECT_EQ(swapped.inits, in_order.inits);
    EXPECT_EQ(swapped.tasks, in_order.tasks);
    EXPECT_EQ(swapped.count, in_order.count);
    EXPECT_EQ(in_order.real_tasks, 2);
    EXPECT_EQ(swapped.real_tasks, 2);
    // Spaces 1 to 9 take the requirement twice, space 0 once (the real form).
    EXPECT_EQ(in_order.tasks[3], 0 + 4);
    EXPECT_EQ(in_order.tasks[0], 2);
    // Space 10 lies past the last interfering space and keeps its first count, 10 % 3 = 1. Space 4
    // starts at 1 and takes the requirement of 1 twice.
    EXPECT_EQ(in_order.count[10], 1);
    EXPECT_EQ(in_order.count[4], 1 + 2);
}

// SCHEDD_MACHINE moves steps_scheduled and RESERVED_MACHINE moves reserved, while the 3 tasks stay
// pending. The virtual form leaves the real amount at 0. For these roles the containers may be
// null.
TEST_F(CmMachineRequirementsTest, OtherRolesTouchOnlyTheirCounterAndNeedNoContainers) {
    m->steps_scheduled.increaseRequirement(1);
    m->reserved.increaseRequirement(1);
    m->tasks_running.increaseRequirement(3);
    m->decreaseVirtualResourcesByRequirements(cmMachine::SCHEDD_MACHINE, nullptr, nullptr, nullptr,
                                              nullptr);
    m->decreaseRealResourcesByRequirements(cmMachine::RESERVED_MACHINE, nullptr, nullptr, nullptr,
                                           nullptr);
    EXPECT_EQ(m->steps_scheduled.getVirtual(2), 1);
    EXPECT_EQ(m->steps_scheduled.getReal(), 0);
    EXPECT_EQ(m->reserved.getReal(), 1);
    EXPECT_EQ(m->tasks_running.getVirtual(3), 0);
}

// One null container is enough to end the process. EXPECT_DEATH makes the call in a child process,
// so the machine here is not changed by it.
TEST_F(CmMachineRequirementsTest, ExecutingMachineWithoutContainersIsFatal) {
    EXPECT_DEATH(m->decreaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE, nullptr,
                                                           &islands, &nodes, &inits),
                 "Received NULL arguments");
}

// a and b share a class, so 5 - 2 leaves 3 on both the class record and the tasks. The counters
// differ at their lower end: running and scheduled steps go to -1 when nothing was there to take,
// while exclusive use and reserved stop at 0.
TEST_F(CmMachineRequirementsTest, TakingOutAStepsShare) {
    RunClassRec *small = record("small");
    cmStep a, b, c;
    a.class_rec = b.class_rec = process->classpath.do_get("small");
    c.class_rec = process->classpath.do_get("data_stage");
    small->_count.increaseRequirement(5);
    m->tasks_running.increaseRequirement(5);
    m->exclusive_use.increaseRequirement(1);

    m->decreaseRequirementsOnResources(cmMachine::EXEC_MACHINE, &a, 2, 1, &b, 0);
    EXPECT_EQ(small->_count.getAmountRequirement(), 3);
    EXPECT_EQ(m->tasks_running.getAmountRequirement(), 3);
    EXPECT_EQ(m->runningStepCount().getAmountRequirement(), -1);
    EXPECT_EQ(m->exclusive_use.getAmountRequirement(), 0);

    // Another class: the records stay; exclusive use stays at 0.
    m->decreaseRequirementsOnResources(cmMachine::EXEC_MACHINE, &a, 2, 1, &c, 0);
    EXPECT_EQ(small->_count.getAmountRequirement(), 3);
    // Taking out a share must not create a record for a class that has none on this machine.
    EXPECT_EQ(m->runclasspath.locate_value(c.class_rec->name, nullptr), nullptr);
    EXPECT_EQ(m->exclusive_use.getAmountRequirement(), 0);

    m->decreaseRequirementsOnResources(cmMachine::RESERVED_MACHINE, nullptr, 0, 0, nullptr, 0);
    EXPECT_EQ(m->reserved.getAmountRequirement(), 0);
    m->decreaseRequirementsOnResources(cmMachine::SCHEDD_MACHINE, nullptr, 0, 0, nullptr, 0);
    EXPECT_EQ(m->steps_scheduled.getAmountRequirement(), -1);
}

// A data-staging class counts its slot in data-staging starters whatever
// the step, so that what the increase adds the decrease takes away.
TEST_F(CmMachineRequirementsTest, ADataStagingClassSlotGetsBackWhatItTook) {
    RunClassRec *dstg = record("data_stage");
    // Both passes expect the same numbers, so it is the class and not the step's flag that
    // decides.
    for (bool dstg_step : {false, true}) {
        SCOPED_TRACE(dstg_step);
        cmStep s;
        s.class_rec = process->classpath.do_get("data_stage");
        if (dstg_step)
            s.stepVars().insert(ZV_VarStepVarsFlags,
                                Element::allocate_int(STEPVARS_FLAG_STAGE_IN_STEP));
        m->initializeRequirementsOnResources(cmMachine::EXEC_MACHINE, &s);
        // As the tracker's items give a data-staging class's initiators.
        m->increaseRequirementsOnResources(cmMachine::EXEC_MACHINE, &s, 0, 0, 3);
        EXPECT_EQ(dstg->_count.getAmountRequirement(), 3);
        // The last argument gives back the 3 added above, which brings the class count from 3 to
        // 0.
        m->decreaseRequirementsOnResources(cmMachine::EXEC_MACHINE, &s, 0, 0, &s, 3);
        EXPECT_EQ(dstg->_count.getAmountRequirement(), 0);
        EXPECT_EQ(m->dstg_tasks_running.getAmountRequirement(), 0);
    }
}

}  // namespace
