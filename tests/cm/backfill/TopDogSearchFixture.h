// A backfill cluster for the top-dog search: the loopback cluster's four
// machines report, each takes one task (one starter), and the
// timeline is a cycle's start (V0 now, V1 at the end of time). Running
// steps are steps placed at V0, given their machines and charged, then
// marked running with an expected end.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/place/Accumulator.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/sched/BackfillLoopback.h"

class TopDogSearchFixture : public BackfillLoopback {
protected:
    void SetUp() override {
        BackfillLoopback::SetUp();
        if (HasFatalFailure()) return;
        std::vector<StartdReport> reports;
        for (const char *n : reporting) reports.push_back(StartdReport{n});
        report(reports);
        passReports();
        for (cmMachine *m : machines) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            // The registry keeps machines from test to test.
            for (ResourceAmount<int> *a : {&m->tasks_running, &m->dstg_tasks_running,
                                           &m->exclusive_use, &m->runningStepCount()})
                *a = ResourceAmount<int>(USED_CONNOTATION);
            m->max_starters = 1;
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        now = time(nullptr);
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(2);
        vs.setTimeAtVirtualSpace(0, now);
        vs.setTimeAtVirtualSpace(1, INT_MAX);
        vs.setCurrentVirtualSpace(0);
        // The class's machines and initiators, counted on both spaces as a
        // cycle's start counts them.
        vs.setLastInterferingVirtualSpace(1);
        ZV_LOCK_WRITE(process->classpath.lock, "classpath");
        ClassRec *cls = process->classpath.do_get("default");
        ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
        cls->num_node_avail.setReal(3);
        cls->num_init_avail.setReal(3);
        vs.setLastInterferingVirtualSpace(0);
        process->longest_wall_clock_limit = 3600;
        // The class's record on the machines that serve it, as their first
        // report made it before an earlier test let it go.
        for (int i = 0; i < 3; i++) {
            cmMachine *m = machines[i];
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->get_runclass(cls)->max_count = 2;
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
    }
    void TearDown() override {
        SimpleVector<ResourceAllocation *> &allocations = process->resource_allocation_list;
        std::vector<TopDog *> dogs;
        for (int i = 0; i < allocations.size(); i++)
            if (auto *td = dynamic_cast<TopDog *>(allocations[i])) dogs.push_back(td);
        for (TopDog *td : dogs) {
            td->removeUsage();
            delete td;
        }
        delete process->_cas;
        process->_cas = nullptr;
        // The queues let go of them as idle steps, whatever a preemption
        // made of them.
        for (cmStep *s : running_steps) refile(s, STATE_IDLE);
        // A preempted step stays in its machines' trees of running steps.
        for (cmMachine *m : machines) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            while (m->runningstepspath.locate_first() != nullptr)
                m->runningstepspath.delete_element();
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        virtual_spaces().resetForTesting();
        BackfillLoopback::TearDown();
        // The registry keeps machines from test to test; the records of
        // this test's classes go once its steps have let go of them.
        for (cmMachine *m : machines) deleteAllRecords(m->runclasspath);
    }

    // An idle step of class default needing count machines, its hard
    // wall-clock limit limit seconds.
    cmStep *idle(int number, int count, int limit = 3600) {
        cmStep *s = handIn(number, count, count);
        if (s == nullptr) return nullptr;
        s->stepVars().wallClockLimit().hard(limit);
        build(s);
        return s;
    }
    // A step running on count machines, expected to end ends_in seconds
    // from now, charged on the timeline.
    cmStep *running(int number, int count, int ends_in) {
        cmStep *s = idle(number, count);
        if (s == nullptr) return nullptr;
        Accumulator *acc = place(s);
        EXPECT_NE(acc, nullptr) << s->id();
        if (acc == nullptr) return s;
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        hard->virtual_assign_single_step(s, acc);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        charge(s);
        acc->rel_ref("test");
        refile(s, STATE_RUNNING);
        running_steps.push_back(s);
        s->set_expected_end_time(static_cast<int>(now + ends_in));
        return s;
    }
    // The step filed in the queues by its new state, as a report files it.
    static void refile(cmStep *s, Step::state_code state) {
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        cm::thecm->dequeue_step(s);
        s->insertState(state);
        cm::thecm->enqueue_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
    }
    // Charges a running step's use at V0: the spaces after it hold no
    // value of their own yet and read V0's.
    void charge(cmStep *s) {
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_READ(s->stepLock(), s->id());
        PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
        PreemptResourcesTracker::decreaseVirtualResourcesBy(s, TERMINATE, false);
        PreemptResourcesTracker::unlockMachinesOf(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
    }
    // The cycle's availability space, made as the cycle makes it: under
    // the start and preempt collection's lock, no step lock held.
    ClusterAvailabilityVSpace &space() {
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        ZV_LOCK_WRITE(c->lock, "JobStartPreemptCollection");
        ClusterAvailabilityVSpace *cas = cm::thecm->getClusterAvailabilityVSpace();
        ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
        return *cas;
    }
    // The search as the dispatch decision asks it: serverpath (read), the
    // queues lock, the collection's lock and the step's promotable lock.
    TopDog *search(cmStep *s) {
        space();
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_LOCK_WRITE(c->lock, "JobStartPreemptCollection");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        TopDog *td = hard->compute_top_dog_start_time(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        return td;
    }
    // The names of the machines the step's nodes hold.
    static std::vector<std::string> machinesOf(cmStep *s) {
        std::vector<std::string> names;
        for (int n = 0; n < s->nodeCount(); n++) {
            Node *node = s->theNode(n);
            Node::machine_cursor_t link = nullptr;
            for (Machine *m = node->getFirstMachine(link); m != nullptr;
                 m = node->getNextMachine(link))
                names.push_back(m->name());
        }
        return names;
    }

    // The machines that report; set before SetUp.
    std::vector<const char *> reporting{ALIKE[0], ALIKE[1], ALIKE[2], OTHER};
    time_t now = 0;
    std::vector<cmStep *> running_steps;
};
