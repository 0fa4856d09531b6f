// A cluster from a test configuration, steps of chosen node requirements
// and machine allocations on its machines, for the tests of candidate
// solutions and of the start-class rules.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/support/TestConfig.h"

class CandidateFixture : public ::testing::Test {
protected:
    void configure(const std::string &text) {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(readTestConfiguration(text), 0);
        string ignored;
        SchedulingReasons::getReport(ignored);
    }
    // The machines outlive the test, the class records do not: the
    // machines' records of them go first.
    void TearDown() override {
        for (cmStep *s : steps) s->rel_ref("test");
        for (cmMachine *m : held) {
            deleteAllRecords(m->runclasspath);
            zero(m->tasks_running);
            m->rel_ref("test");
        }
        if (process) {
            deleteClassRecords(*process);
            delete process->globalCMFairShareHashtable;
        }
    }

    static void zero(ResourceAmount<int> &amount) {
        amount.decreaseVirtual(amount.getVirtual());
        amount.decreaseReal(amount.getReal());
        amount.resetRequirement();
    }
    cmMachine *machine(const char *name) {
        auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        if (m == nullptr) return nullptr;
        held.push_back(m);
        zero(m->tasks_running);
        return m;
    }
    ClassRec *cls(const char *name) { return process->classpath.do_get(name); }

    // A step with one node requirement per entry of node_tasks, each one
    // task entry of that many parallel tasks.
    cmStep *step(const std::vector<int> &node_tasks, const char *class_name = nullptr) {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        s->id(("m1.1." + std::to_string(steps.size() - 1)).c_str());
        s->insertState(STATE_IDLE);
        for (int tasks : node_tasks) {
            auto *n = new Node;
            n->addTask(new Task(Task::PARALLEL, tasks));
            s->addNode(n);
        }
        if (class_name != nullptr) s->class_rec = cls(class_name);
        return s;
    }
    // An allocation of tasks tasks on the machine, with one reference: the
    // list or the test that takes it owns it.
    Machine_Allocation *alloc(const char *name, int tasks) {
        auto *a = new Machine_Allocation;
        a->cm_machine = machine(name);
        a->num_tasks = tasks;
        a->get_ref("test");
        return a;
    }
    // The reasons recorded since the last call, which forgets them.
    static std::string reasons() {
        string out;
        SchedulingReasons::getReport(out);
        return out.c_str();
    }

    std::unique_ptr<cm> process;
    std::vector<cmStep *> steps;
    std::vector<cmMachine *> held;
};
