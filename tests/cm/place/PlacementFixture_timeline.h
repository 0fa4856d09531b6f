// A small cluster for the timeline's step operations and the tracker:
// machines m1 to m3 (4 starters, class small), a timeline of spaces V0 to
// V3 and a step of class small with its user, group and class records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/StepRecords.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"

class PlacementTimelineTest : public ::testing::Test {
protected:
    static constexpr int SPACES = 4;

    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read("class default {\n}\nclass small {\n}\n"
                           "machine m1 {\n  CLASS = small(4)\n}\n"
                           "machine m2 {\n  CLASS = small(4)\n}\n"
                           "machine m3 {\n  CLASS = small(4)\n}\n"),
                  0);
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(SPACES);
        for (int i = 0; i < SPACES; i++) vs.setTimeAtVirtualSpace(i, 1000 + 100 * i);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(SPACES - 1);
        for (const char *name : {"m1", "m2", "m3"}) {
            cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
            ASSERT_NE(m, nullptr);
            // The registry keeps machines from test to test.
            for (ResourceAmount<int> *a : {&m->tasks_running, &m->dstg_tasks_running,
                                           &m->exclusive_use, &m->runningStepCount()})
                *a = ResourceAmount<int>(USED_CONNOTATION);
            m->max_starters = 4;
            m->machine_flags = ON_SERVERPATH;
            m->decreaseVirtuallyPreemptedStepCount(m->virtually_preempted_step_count);
            machines.push_back(m);
        }
        process->the_scheduler = scheduler = new Hard;
        step = new cmStep;
        step->get_ref("test");
        step->id("c1.7.0");
        step->set_expected_end_time(1150);  // meets V0 and V1
        giveStepRecords(*process, step, "ann", "staff", "small");
    }
    void TearDown() override {
        step->rel_ref("test");
        for (cmMachine *m : machines) {
            deleteAllRecords(m->runclasspath);
            m->rel_ref("test");
        }
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        deleteClassRecords(*process);
        virtual_spaces().resetForTesting();
        delete process->globalCMFairShareHashtable;
    }

    // A node of one task of instances initiators per placed instance.
    Node *addNode(int instances) {
        Node *n = new Node;
        n->addTask(new Task(Task::UNSPECIFIED, instances));
        step->addNode(n);
        return n;
    }
    // A solution whose run list k holds the machines of lists[k], each
    // with tasks tasks.
    Accumulator *solution(const std::vector<std::vector<cmMachine *>> &lists, int tasks = 1) {
        Accumulator *acc = new Accumulator(static_cast<int>(lists.size()));
        acc->get_ref("test");
        for (size_t k = 0; k < lists.size(); k++)
            for (cmMachine *m : lists[k]) {
                Machine_Allocation *alloc = new Machine_Allocation;
                alloc->get_ref("test");
                alloc->cm_machine = m;
                alloc->num_tasks = tasks;
                acc->run_list[k].insert_last(alloc);
            }
        return acc;
    }
    // Whether another thread could take the machine's lock now.
    static bool unlocked(cmMachine *m) { return m->machineLock().unlocked() != 0; }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> machines;
    Hard *scheduler = nullptr;
    cmStep *step = nullptr;
};
