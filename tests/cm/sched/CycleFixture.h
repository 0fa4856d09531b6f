// The intake's central manager with three machines on the server list,
// each with one starter for the class default, and idle steps of the daemon
// node1 filed through the intake, each given a node of chosen machine
// counts and task instances. Whatever a test leaves assigned is given back
// before the steps leave.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/IntakeFixture.h"

class CycleFixture : public IntakeFixture {
protected:
    void SetUp() override {
        config_prefix = cluster_config + "machine node3 {\n" + node3_config + "}\n";
        IntakeFixture::SetUp();
        if (HasFatalFailure()) return;
        // Held steps stay held for the test: no release runs beside it.
        process->assignedqueue.update_delay_time(86400);
        third = dynamic_cast<cmMachine *>(Machine::find_machine("node3", 0));
        ASSERT_NE(third, nullptr);
        machines = {schedd, other, third};
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->max_starters = 1;
            RunClassRec *rec = m->get_runclass(process->classpath.do_get("default"));
            rec->max_count = 1;
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            process->enqueue_serverpath(m);
        }
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }
    void TearDown() override {
        schedd->setScheddQueue(&parked);
        cm::thecm->lockQueues("test");
        for (cmStep *s : steps) {
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            cm::thecm->dequeue_minimum(s);
            Step::state_code st = s->state();
            if (st == STATE_PENDING || st == STATE_STARTING) {
                cm::thecm->dequeue_step(s);
                s->state(STATE_IDLE);
                cm::thecm->enqueue_step(s);
            } else if (process->assignedqueue.dequeue(s) || s->num_nodes > 0) {
                s->decrement_count();
                s->removeMachines();
                s->num_nodes = 0;
            }
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
        cm::thecm->unlockQueues("test");
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines)
            if (m->machine_flags & ON_SERVERPATH) process->dequeue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        IntakeFixture::TearDown();
        for (cmMachine *m : machines) deleteAllRecords(m->runclasspath);
    }

    // Files idle steps node1.<job>.0 .. n-1 through the intake, each with one
    // node of min to max machines whose task has the given instances; with 0
    // instances the step keeps no node, as the intake files it.
    void file(int job_number, int n, int min = 1, int max = 1, int instances = 1) {
        std::vector<StepSpec> specs;
        for (int i = 0; i < n; i++) specs.push_back({i});
        ASSERT_EQ(receive(jobListBytes({job("node1", job_number, specs)}, ListEnd::INTEGER)), 1);
        merge();
        for (int i = 0; i < n; i++) {
            std::string id = "node1." + std::to_string(job_number) + "." + std::to_string(i);
            cmStep *s = heldStep(id.c_str());
            ASSERT_NE(s, nullptr) << id;
            if (instances > 0) {
                auto *node = new Node;
                node->instances(min, max);
                node->addTask(new Task(Task::UNSPECIFIED, instances));
                ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
                s->addNode(node);
                ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
            }
            steps.push_back(s);
            // The machines serve the class the intake gave the step.
            for (cmMachine *m : machines) {
                ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
                RunClassRec *rec = m->get_runclass(s->class_rec);
                if (rec->max_count == 0) rec->max_count = 1;
                ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            }
        }
    }

    // The candidate of machine m for assign_step, as a pass makes it.
    static Machine_Allocation *candidate(cmMachine *m) {
        auto *a = new Machine_Allocation;
        a->cm_machine = m;
        a->get_ref("test");
        return a;
    }

    // The run class of the first filed step's class, else of default.
    RunClassRec *runClass(cmMachine *m) {
        const char *name = steps.empty() ? "default" : steps.front()->class_rec->name;
        return m->runclasspath.locate_value(name, nullptr);
    }

    Step::state_code stateOf(cmStep *s) {
        ZV_STEP_LOCK_READ(s->stepLock(), s->id());
        Step::state_code st = s->state();
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        return st;
    }

    // Cluster-wide statements and node3's own, set before SetUp.
    std::string cluster_config, node3_config;
    // Stopped: what the steps send outside a test's own queue is refused at
    // once, never left on a queue that outlives the process.
    cmMachine *third = nullptr;
    std::vector<cmMachine *> machines;
    std::vector<cmStep *> steps;  // no references: the queues hold them
};
