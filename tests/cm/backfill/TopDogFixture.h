// A cluster for top dogs: machines m1 to m3 (4 starters, class small), the
// backfill scheduler, a timeline begun as a cycle begins it (V0 at the
// fake clock's now alone) and the cycle's availability space; steps of
// class small with one task per node.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/StepRecords.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"

class TopDogTest : public ::testing::Test {
protected:
    static constexpr time_t NOW = 1700000000;
    static constexpr time_t END_OF_TIME = 2147483647;

    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read(cluster_config + "class default {\n}\nclass small {\n}\n"
                                            "machine m1 {\n  CLASS = small(4)\n}\n"
                                            "machine m2 {\n  CLASS = small(4)\n}\n"
                                            "machine m3 {\n  CLASS = small(4)\n}\n"),
                  0);
        for (const char *name : {"m1", "m2", "m3"}) {
            cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
            ASSERT_NE(m, nullptr);
            // The registry keeps machines from test to test.
            for (ResourceAmount<int> *a : {&m->tasks_running, &m->dstg_tasks_running,
                                           &m->exclusive_use, &m->runningStepCount()})
                *a = ResourceAmount<int>(USED_CONNOTATION);
            m->top_dogs.destroy();
            m->max_starters = 4;
            m->decreaseVirtuallyPreemptedStepCount(m->virtually_preempted_step_count);
            machines.push_back(m);
        }
        // A new space takes its values from the machines of the path.
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines) process->enqueue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        small = process->classpath.do_get("small");
        process->the_scheduler = hard = new Hard;
        clock = std::make_unique<FakeClock>(NOW);
        // The cycle's start: the timeline afresh, no persistent top dog yet.
        startCycle();
    }
    void TearDown() override {
        for (cmMachine *m : machines) m->top_dogs.destroy();
        process->resource_allocation_list.resize(0);
        process->top_dogs_from_last_dispatching_cycle.resize(0);
        process->persistent_top_dogs.resize(0);
        delete process->_cas;
        process->_cas = nullptr;
        for (TopDog *td : owned) delete td;
        for (cmStep *s : steps) s->rel_ref("test");
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines) process->dequeue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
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

    // The cycle's set-up at the clock's present.
    void startCycle() {
        time_t now = Clock::current()->now();
        hard->initializeResources(now, hard->machines_avail, hard->dstg_machines_avail,
                                  hard->num_domains, false, nullptr);
    }

    // An idle step of an hour whose node k lists the machines of nodes[k].
    cmStep *makeStep(const char *id, const std::vector<std::vector<cmMachine *>> &nodes) {
        cmStep *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        s->id(id);
        s->insertState(STATE_IDLE);
        s->stepVars().wallClockLimit().hard(3600);
        giveStepRecords(*process, s, "ann", "staff", "small");
        for (const std::vector<cmMachine *> &list : nodes) {
            Node *n = new Node;
            n->addTask(new Task(Task::UNSPECIFIED, 1));
            s->addNode(n);
            Node::machine_cursor_t link = nullptr;
            for (cmMachine *m : list) n->addMachine(m, link);
        }
        return s;
    }
    // A top dog of the step starting at start; the fixture deletes it
    // unless the test hands it on (release).
    TopDog *makeTopDog(cmStep *s, time_t start, bool persistent = false) {
        TopDog *td = new TopDog(s);
        td->setStartTime(start);
        td->persistent(persistent);
        owned.push_back(td);
        return td;
    }
    void release(TopDog *td) { std::erase(owned, td); }
    // Recorded at a new space at its start, as the start search books it.
    int book(TopDog *td) {
        int at = hard->addVirtualSpace(td->getStartTime());
        td->virtual_space = at;
        td->recordUsage();
        return at;
    }
    // The step's resources taken from space at through its last
    // interfering one, as a top dog's creator charges them.
    void charge(cmStep *s, int at) {
        VirtualSpaces &vs = virtual_spaces();
        const int current = vs.getCurrentVirtualSpace();
        const int last = vs.getLastInterferingVirtualSpace();
        vs.setCurrentVirtualSpace(at);
        hard->calculateInterfereTime(s);
        PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
        PreemptResourcesTracker::decreaseVirtualResourcesBy(s, TERMINATE, false);
        PreemptResourcesTracker::unlockMachinesOf(s);
        vs.setCurrentVirtualSpace(current);
        vs.setLastInterferingVirtualSpace(last);
    }
    // The availability space as the cycle's first user makes it, under the
    // start and preempt collection's lock.
    ClusterAvailabilityVSpace *space() {
        JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
        ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
        ClusterAvailabilityVSpace *cas = process->getClusterAvailabilityVSpace();
        ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
        return cas;
    }
    static int refs(cmStep *s) {
        s->get_ref("probe");
        return s->rel_ref("probe");
    }
    static int timesOn(cmMachine *m, TopDog *td) {
        int n = 0;
        for (TopDog *x : m->top_dogs) n += x == td;
        return n;
    }
    bool allocated(TopDog *td) { return process->resource_allocation_list.locate(td, 0) >= 0; }

    // Cluster statements the configuration begins with; set before SetUp.
    std::string cluster_config;
    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::unique_ptr<FakeClock> clock;
    std::vector<cmMachine *> machines;
    ClassRec *small = nullptr;
    Hard *hard = nullptr;
    std::vector<cmStep *> steps;
    std::vector<TopDog *> owned;
};
