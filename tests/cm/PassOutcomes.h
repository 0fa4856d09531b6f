// What a dispatch pass over steps gives, for tests that compare two ways
// of running one: each step placed as the pass places it (each placed step
// charged before the next, some given back within the pass), its
// solution, reasons and schedule result (entries and encoded form) taken.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "cm/place/SchedStructs.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/sdo/Element.h"
#include "tests/support/MemoryStream.h"

// One step's outcome: its machines in solution order, the reasons left by
// its placement and its schedule result per machine.
struct PassOutcome {
    std::vector<std::string> machines;
    std::string reasons;
    std::vector<std::string> results;
    std::vector<char> encoded;  // the schedule result's stream form

    bool operator==(const PassOutcome &o) const {
        return machines == o.machines && reasons == o.reasons && results == o.results &&
               encoded == o.encoded;
    }
};

inline void PrintTo(const PassOutcome &o, std::ostream *os) {
    *os << "machines:";
    for (const std::string &m : o.machines) *os << " " << m;
    *os << "\nreasons: " << o.reasons << "results:";
    for (const std::string &r : o.results) *os << " " << r;
    *os << "\n(" << o.encoded.size() << " bytes encoded)";
}

// A cluster of machines that run the default class, with "other", a class
// they do not run: a refusal of its own key.
struct PassCluster {
    BenchPlacementCluster *cluster = nullptr;
    ClassRec *other = nullptr;
};

// Never destroyed: the cluster's destructor takes locks after the main
// thread's lock records are gone at exit.
inline PassCluster makePassCluster(int machines) {
    PassCluster made;
    made.cluster = new BenchPlacementCluster(machines, "class other {\n}\n");
    ZV_LOCK_WRITE(made.cluster->process.classpath.lock, "classpath");
    made.other = made.cluster->process.classpath.do_get("other");
    ZV_LOCK_RELEASE(made.cluster->process.classpath.lock, "classpath");
    return made;
}

// A fixture on one pass cluster of N machines, made once a process: its
// machines can be put on the server path only once, so every suite on it
// shares them.
template <int N>
class PassClusterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (cluster != nullptr) return;
        const PassCluster made = makePassCluster(N);
        cluster = made.cluster;
        other = made.other;
    }
    static inline BenchPlacementCluster *cluster = nullptr;
    // A class the machines do not run: a refusal of its own key.
    static inline ClassRec *other = nullptr;
};

// A step of tasks tasks packed (factor 0) or blocked by factor.
inline cmStep *packedOrBlockedStep(BenchPlacementCluster &cluster, int tasks, bool not_shared,
                                   ClassRec *of, int factor) {
    cmStep *s = cluster.newStep(tasks, false, not_shared, 1, of);
    s->stepVars().insert(
        ZV_VarStepVarsBlockingType,
        Element::allocate_int(factor > 0 ? Bound<int>::VALUE : Bound<int>::UNLIMITED));
    s->stepVars().insert(ZV_VarStepVarsBlockingValue, Element::allocate_int(factor));
    cluster.build(s);
    return s;
}

// The kinds of idle step the pass comparisons draw.
enum class StepKind {
    TWO_TASKS,       // two tasks on one machine
    ONE_TASK,        // one task
    TWO_MACHINES,    // two machines of two tasks
    THREE_MACHINES,  // three machines of two tasks
    OTHER_CLASS,     // two machines of a class no machine runs
    WHOLE_MACHINE,   // the whole machine
};

inline cmStep *stepOfKind(BenchPlacementCluster &cluster, ClassRec *other, StepKind kind) {
    switch (kind) {
        case StepKind::TWO_TASKS:
            return cluster.newStep(1, false, false, 2);
        case StepKind::ONE_TASK:
            return cluster.newStep(1, false, false, 1);
        case StepKind::TWO_MACHINES:
            return cluster.newStep(2, false, false, 2);
        case StepKind::THREE_MACHINES:
            return cluster.newStep(3, false, false, 2);
        case StepKind::OTHER_CLASS:
            return cluster.newStep(2, false, false, 1, other);
        case StepKind::WHOLE_MACHINE:
            break;
    }
    return cluster.newStep(1, false, true, 1);
}

// Runs of 1 to 6 steps of one kind drawn from kinds (a kind listed twice
// drawn twice as often) until there are count or more.
inline std::vector<cmStep *> runsOfKinds(BenchPlacementCluster &cluster, ClassRec *other,
                                         std::mt19937 &rng, const std::vector<StepKind> &kinds,
                                         size_t count) {
    std::vector<cmStep *> steps;
    while (steps.size() < count) {
        const StepKind kind = kinds[rng() % kinds.size()];
        const int run = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < run; i++) steps.push_back(stepOfKind(cluster, other, kind));
    }
    return steps;
}

inline std::vector<std::string> machinesOf(Accumulator *acc) {
    std::vector<std::string> out;
    for (int k = 0; k < acc->max_nodes; k++)
        for (Machine_Allocation *a : acc->run_list[k])
            out.push_back(std::string(a->cm_machine->name()) + "/" + std::to_string(a->num_tasks));
    return out;
}

// The cluster's machines filled at random (real tasks, as running steps
// leave them), outside any pass.
inline void fillAtRandom(BenchPlacementCluster &cluster, std::mt19937 &rng) {
    for (cmMachine *m : cluster.all) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->tasks_running.setReal(static_cast<int>(rng() % (SLOTS + 1)));
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
}

// One placement of s as the pass places it, within an open pass: its
// outcome, and its accumulator (null when not placed) into acc.
inline PassOutcome placedOutcome(BenchPlacementCluster &cluster, cmStep *s, Accumulator *&acc) {
    StepScheduleResult::setupScheduleResult(s);
    acc = cluster.place(s);
    PassOutcome o;
    string text;
    SchedulingReasons::getReport(text);
    o.reasons = text.c_str();
    ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
    StepScheduleResult::transferScheduleResult(s);
    if (const StepScheduleResult *r = s->scheduleResult()) {
        for (cmMachine *m : cluster.all)
            if (const auto *e = r->machineResult(m->name()))
                o.results.push_back(std::string(m->name()) + ":" + std::to_string(e->code) + ":" +
                                    e->text + ":" + std::to_string(e->tasks_met));
        MemoryStream form;
        EXPECT_TRUE(const_cast<StepScheduleResult *>(r)->route(form));
        o.encoded = form.bytes();
    }
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    if (acc != nullptr) o.machines = machinesOf(acc);
    return o;
}

// One pass over steps; seed draws which placed steps are given back within
// it, alike in every run. Everything charged is given back after the pass.
// before(i), when given, runs within the pass before the i-th step is placed.
// The cluster's counts of machines and tasks free are put back after it: a
// change made by hand within the pass (setFree, a dog's charge) moves a
// machine's room without them, so the give-backs after it leave other
// counts than the charges found, and the next pass (the other half of a
// comparison, or the next test's) would start from those.
inline std::vector<PassOutcome> passOutcomes(BenchPlacementCluster &cluster,
                                             const std::vector<cmStep *> &steps, unsigned seed,
                                             const std::function<void(size_t)> &before = {}) {
    const ResourceAmount<int> nodes = cluster.cls->num_node_avail;
    const ResourceAmount<int> tasks = cluster.cls->num_init_avail;
    const ResourceAmount<int> idle = cluster.hard.num_idle_machines_avail;
    std::mt19937 rng(seed);
    std::vector<PassOutcome> out;
    std::vector<std::pair<cmStep *, Accumulator *>> charged;
    std::vector<cmStep *> given_back;
    {
        KeptRefusals::Pass kept;
        for (cmStep *s : steps) {
            if (before) before(out.size());
            Accumulator *acc = nullptr;
            PassOutcome o = placedOutcome(cluster, s, acc);
            if (acc != nullptr) {
                cluster.charge(s, acc);
                charged.emplace_back(s, acc);
            }
            out.push_back(o);
            // Now and then a placed step gives its machines back.
            if (!charged.empty() && rng() % 4 == 0) {
                auto [back, back_acc] = charged[rng() % charged.size()];
                if (std::find(given_back.begin(), given_back.end(), back) == given_back.end()) {
                    cluster.discharge(back);
                    given_back.push_back(back);
                }
            }
        }
    }
    for (auto &[s, acc] : charged) {
        if (std::find(given_back.begin(), given_back.end(), s) == given_back.end())
            cluster.discharge(s);
        acc->rel_ref("test");
    }
    cluster.cls->num_node_avail = nodes;
    cluster.cls->num_init_avail = tasks;
    cluster.hard.num_idle_machines_avail = idle;
    return out;
}

// The pass over steps with keeping and without gives each step the same
// outcome, and some steps are placed and some not (else the comparison
// shows little); the outcomes with keeping. keep turns the keeping compared
// on or off (kept refusals by default). before(i) runs before the i-th step
// in both. Keeping is left on.
inline std::vector<PassOutcome> expectPassesAgree(
    BenchPlacementCluster &cluster, const std::vector<cmStep *> &steps, unsigned seed,
    const std::function<void(size_t)> &before = {},
    void (*keep)(bool) = KeptRefusals::keepForTesting) {
    keep(false);
    const std::vector<PassOutcome> without = passOutcomes(cluster, steps, seed, before);
    keep(true);
    const std::vector<PassOutcome> with = passOutcomes(cluster, steps, seed, before);
    EXPECT_EQ(with.size(), without.size());
    if (with.size() != without.size()) return with;
    int placed = 0;
    for (size_t i = 0; i < with.size(); i++) {
        EXPECT_EQ(with[i], without[i]) << "step " << i;
        if (!without[i].machines.empty()) placed++;
    }
    EXPECT_GT(placed, 0);
    EXPECT_LT(placed, static_cast<int>(with.size()));
    return with;
}
