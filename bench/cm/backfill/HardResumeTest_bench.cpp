// The resume test of a preempted step (Hard::do_test_schedule_with_requirements,
// every consumable resource tested) on its N old machines, one task each,
// on an idle cluster of 256 machines of 16 tasks, no log category on; the step's
// machines are locked and its requirements reset outside the timing, as
// the placement driver does around the test. Baseline in the same run: the
// placement's machine check (Scheduler::check_resources) once on each of
// the same N machines, under the same locks.
#include <benchmark/benchmark.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"

namespace {

constexpr int MACHINES = 256;
constexpr int SLOTS = 16;
constexpr time_t T0 = 1800000000;

// Machines named without a dot: a node's table of machine usages hashes a
// name up to its first dot, so numbered names of the form a.b.c.d would
// all share one bucket there.
std::string machineName(int i) {
    return "resume" + std::to_string(i);
}

struct World {
    World() {
        Thread::setup();
        std::string text = "user default {\n}\ngroup default {\n}\nclass default {\n}\n";
        for (int i = 0; i < MACHINES; i++) text += "machine " + machineName(i) + " {\n}\n";
        if (config.read(text) != 0) return;
        hard.internal_scheduler = HARD_ALGO;
        cm::thecm->lockQueues("bench");
        user = cm::do_get_user("u1");
        group = cm::do_get_group("g1");
        ZV_LOCK_WRITE(process.classpath.lock, "classpath");
        cls = process.classpath.do_get("default");
        ZV_LOCK_RELEASE(process.classpath.lock, "classpath");
        cm::thecm->unlockQueues("bench");
        ZV_LOCK_WRITE(process.serverpath.lock, "serverpath");
        for (int i = 0; i < MACHINES; i++) {
            auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(machineName(i).c_str(), 0));
            if (m == nullptr) break;
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->get_runclass(cls)->max_count = SLOTS;
            m->max_starters = SLOTS;
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            process.enqueue_serverpath(m);
            all.push_back(m);
            if (m->index_number >= hard.NumberOfBits) hard.NumberOfBits = m->index_number + 1;
        }
        ZV_LOCK_RELEASE(process.serverpath.lock, "serverpath");
        cls->num_node_avail.setReal(MACHINES);
        cls->num_init_avail.setReal(MACHINES * SLOTS);
        VirtualSpaces &vs = virtual_spaces();
        vs.initialize();
        vs.setNumberVirtualSpaces(2);
        vs.setTimeAtVirtualSpace(0, T0);
        vs.setTimeAtVirtualSpace(1, INT_MAX);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(0);
        ok = static_cast<int>(all.size()) == MACHINES;
    }
    ~World() {
        for (auto &[n, s] : by_count) s->rel_ref("bench");
    }
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    // A step suspended on the first n machines, one task on each, made once
    // per n.
    cmStep *preempted(int n) {
        cmStep *&s = by_count[n];
        if (s != nullptr) return s;
        s = new cmStep;
        s->get_ref("bench");
        s->id(("resume0.1." + std::to_string(n) + ".0").c_str());
        s->insertState(STATE_PREEMPTED);
        s->user_rec = user;
        s->group_rec = group;
        s->class_rec = cls;
        s->uclass_rec = user->get_uclass(cls);
        s->gclass_rec = group->get_gclass(cls);
        s->stepVars().wallClockLimit().hard(3600);
        auto *node = new Node;
        node->instances(n, n);
        node->addTask(new Task(Task::PARALLEL, 1));
        s->addNode(node);
        Node::machine_cursor_t link = nullptr;
        for (int i = 0; i < n; i++) node->addMachine(all[i], link);
        return s;
    }

    cmTestConfig config;
    cm process;
    Hard hard;
    std::vector<cmMachine *> all;
    std::map<int, cmStep *> by_count;
    UserRec *user = nullptr;
    GroupRec *group = nullptr;
    ClassRec *cls = nullptr;
    bool ok = false;
};

World &world() {
    static World w;
    return w;
}

void BM_ResumeTest(benchmark::State &state) {
    World &w = world();
    if (!w.ok) {
        state.SkipWithError("the cluster could not be configured");
        return;
    }
    cmStep *s = w.preempted(static_cast<int>(state.range(0)));
    PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
    PreemptResourcesTracker::initializeRequirementsOnResources(s, SUSPEND, false);
    bool fits = true;
    for (auto _ : state) fits = fits && w.hard.do_test_schedule_with_requirements(s, SUSPEND, true);
    PreemptResourcesTracker::unlockMachinesOf(s);
    if (!fits) state.SkipWithError("the step did not fit on its machines");
}
BENCHMARK(BM_ResumeTest)->Arg(1)->Arg(16)->Arg(256);

void BM_CheckResourcesBaseline(benchmark::State &state) {
    World &w = world();
    if (!w.ok) {
        state.SkipWithError("the cluster could not be configured");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    cmStep *s = w.preempted(n);
    UiList<Node>::cursor_t nc = nullptr;
    Node *node = s->getFirstNode(nc);
    PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
    int refused = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; i++) {
            auto *a = new Machine_Allocation;
            a->cm_machine = w.all[i];
            a->get_ref("bench");
            if (w.hard.check_resources(node, a, false) != 0) refused++;
            a->rel_ref("bench");
        }
    }
    PreemptResourcesTracker::unlockMachinesOf(s);
    string ignored;
    SchedulingReasons::getReport(ignored);
    if (refused != 0) state.SkipWithError("a machine refused the step");
}
BENCHMARK(BM_CheckResourcesBaseline)->Arg(1)->Arg(16)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
