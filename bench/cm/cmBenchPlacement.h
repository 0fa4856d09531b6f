// A placement benchmark's cluster: alike machines on the server path (one
// machine group), each taking SLOTS tasks of one class, a user and a group,
// and idle steps of one node requirement placed, charged to the timeline
// and given back as a dispatch pass does.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/cm/cmBenchCluster.h"
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/PassLocks.h"
#include "tests/cm/cmTestConfig.h"

constexpr int SLOTS = 16;  // tasks a machine takes

struct BenchPlacementCluster {
    // classes: stanzas of further classes, read before the machines.
    explicit BenchPlacementCluster(int machines, const std::string &classes = "") {
        Thread::setup();
        // ZVBENCH_KEPT_REFUSALS=off: every machine checked, the baseline of
        // refusals kept within a pass.
        if (const char *kept = std::getenv("ZVBENCH_KEPT_REFUSALS");
            kept != nullptr && std::string(kept) == "off")
            KeptRefusals::keepForTesting(false);
        std::string text = "user default {\n}\ngroup default {\n}\nclass default {\n}\n" + classes;
        text += benchMachineStanzas("10.4.", machines);
        if (config.read(text) != 0) return;
        hard.internal_scheduler = HARD_ALGO;
        hard.NumberOfBits = machines;
        cm::thecm->lockQueues("bench");
        user = cm::do_get_user("u1");
        group = cm::do_get_group("g1");
        ZV_LOCK_WRITE(process.classpath.lock, "classpath");
        cls = process.classpath.do_get("default");
        ZV_LOCK_RELEASE(process.classpath.lock, "classpath");
        cm::thecm->unlockQueues("bench");
        all = enqueueBenchMachines(process, "10.4.", machines, cls, SLOTS);
        for (cmMachine *m : all) hard.groupMachine(m);
        // What a backfill cycle's set-up counts.
        cls->num_node_avail.setReal(machines);
        cls->num_init_avail.setReal(machines * SLOTS);
        hard.num_idle_machines_avail.setReal(machines);
        ok = static_cast<int>(all.size()) == machines;
    }
    ~BenchPlacementCluster() {
        for (cmStep *s : steps) s->rel_ref("bench");
    }
    BenchPlacementCluster(const BenchPlacementCluster &) = delete;
    BenchPlacementCluster &operator=(const BenchPlacementCluster &) = delete;

    // An idle step of one node requirement of count machines, per_machine
    // tasks each, of class of (default's when null).
    cmStep *newStep(int count, bool preferences, bool not_shared, int per_machine = 1,
                    ClassRec *of = nullptr) {
        ClassRec *cls = of != nullptr ? of : this->cls;
        auto *s = new cmStep;
        s->get_ref("bench");
        s->id(("10.4.0.1." + std::to_string(steps.size() + 1) + ".0").c_str());
        s->insertState(STATE_IDLE);
        s->user_rec = user;
        s->group_rec = group;
        s->class_rec = cls;
        s->uclass_rec = user->get_uclass(cls);
        s->gclass_rec = group->get_gclass(cls);
        if (not_shared) s->nodeUsage(Step::NOT_SHARED);
        s->stepVars().wallClockLimit().hard(3600);
        auto *node = new Node;
        node->instances(count, count);
        node->addTask(new Task(Task::PARALLEL, per_machine));
        if (preferences) node->preferences(string("LoadAvg < 2"));
        s->addNode(node);
        steps.push_back(s);
        build(s);
        return s;
    }
    // A running step of tasks on machine i, named 10.4.0.2.<i>.0, its
    // records the cluster's; charged and filed by the caller as it needs.
    // Released with the cluster.
    cmStep *runningStepOn(int i, int tasks) {
        auto *s = new cmStep;
        s->get_ref("bench");
        s->id(("10.4.0.2." + std::to_string(i) + ".0").c_str());
        s->user_rec = user;
        s->group_rec = group;
        s->class_rec = cls;
        s->uclass_rec = user->get_uclass(cls);
        s->gclass_rec = group->get_gclass(cls);
        auto *node = new Node;
        node->instances(1, 1);
        node->addTask(new Task(Task::PARALLEL, tasks));
        s->addNode(node);
        Node::machine_cursor_t link = nullptr;
        node->addMachine(all[static_cast<size_t>(i) % all.size()], link);
        steps.push_back(s);
        return s;
    }
    void build(cmStep *s) { buildMapAsAPass(hard, s); }
    // The placement as the dispatch pass asks it: serverpath, the queues
    // lock and the step's promotable read lock held.
    Accumulator *place(cmStep *s) { return placeAsAPass(hard, s); }
    // Gives the placement to the step and takes it from the timeline, or
    // back.
    void charge(cmStep *s, Accumulator *acc) {
        cm::thecm->lockQueues("bench");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        hard.virtual_assign_single_step(s, acc);
        PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
        PreemptResourcesTracker::decreaseVirtualResourcesBy(s, TERMINATE, false);
        PreemptResourcesTracker::unlockMachinesOf(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("bench");
    }
    void discharge(cmStep *s) {
        cm::thecm->lockQueues("bench");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
        PreemptResourcesTracker::increaseVirtualResourcesBy(s, TERMINATE, false);
        PreemptResourcesTracker::unlockMachinesOf(s);
        ZV_STEP_LOCK_PROMOTE(s->stepLock(), s->id());
        hard.virtual_unassign_single_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("bench");
    }
    void setBusy(bool busy) {
        for (cmMachine *m : all) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->tasks_running.setReal(busy ? SLOTS : 0);
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
    }

    cmTestConfig config;
    cm process;
    Hard hard;
    std::vector<cmMachine *> all;
    std::vector<cmStep *> steps;
    UserRec *user = nullptr;
    GroupRec *group = nullptr;
    ClassRec *cls = nullptr;
    bool ok = false;
};

// The machines of a placement benchmark's cluster: ZVBENCH_PLACEMENT_MACHINES
// (10,000 when unset); a run at twice the size shows how a placement grows
// with the cluster.
inline int benchPlacementMachines() {
    const char *text = std::getenv("ZVBENCH_PLACEMENT_MACHINES");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 10000;
}

// A benchmark program's one cluster, never destroyed: its destructor takes
// locks, and at the process's exit the main thread's lock records are gone
// before the statics are.
template <class C = BenchPlacementCluster>
C &heldPlacementCluster() {
    static C *held = new C(benchPlacementMachines());
    return *held;
}
