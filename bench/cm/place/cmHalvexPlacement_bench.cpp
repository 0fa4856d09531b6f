// Halvex placement at V0 on a simulated 4x4x4x8 machine of 512-node
// midplanes holding 20 blocks, 5 of them reusable: a pass of N Halvex steps
// (sizes from 32 nodes to 8 midplanes, and shapes with rotation) placed one
// after another, each block found charged at V0 so that the next step sees
// it taken, with block reuse off and on. Baseline in the same run: the same
// number of steps each asking for one existing block by name. Charges are
// given back after each pass, outside the timing. Counted: the steps
// placed and the machine model's check_solution calls per step. Each pass
// starts as the cycle's does, with no kept check of the pass before. Last,
// the cycle's Halvex set-up on the same machine with the steps filed, and
// the whole pass: the set-up followed by the placements.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/cm/cmBenchSteps.h"
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxManager.h"
#include "cm/place/Accumulator.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Job.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/VirtualSpaces.h"
#include "platform/hxsim/HxSim.h"
#include "tests/cm/cmTestConfig.h"

namespace {

// The machine and its blocks: 15 in use by control-system jobs, 5 the
// scheduler booted and nobody uses.
std::string description() {
    std::string text = "machine 4 4 4 8\n";
    char mp[8];
    for (int i = 0; i < 20; i++) {
        snprintf(mp, sizeof mp, "M%X%X%X%X", i % 4, (i / 4) % 4, i / 16, 7);
        text += "block B" + std::to_string(i) + " status INITIALIZED owner root booter root " +
                "users u1 midplanes " + mp + " torus ABCD\n";
        if (i >= 5)
            text += "job " + std::to_string(i) + " step other." + std::to_string(i) + ".0 block B" +
                    std::to_string(i) + "\n";
    }
    return text;
}

struct HalvexBench {
    HalvexBench() {
        Thread::setup();
        owner.credentialUser("u1");
        ok = configure(false);
        if (!ok) return;
        HxSimMachine hardware;
        std::string error;
        if (!HxSimMachine::parse(description(), hardware, error)) {
            ok = false;
            return;
        }
        auto sim = std::make_unique<HxSim>(hardware);
        HxSim *raw = sim.get();
        process.hx_manager = new cmHxManager;
        process.hx_manager->hxvsched = std::move(sim);
        process.hx_machine = new cmHxMachine;
        std::vector<std::string> mps, boards;
        ok = process.hx_machine->initResources(*raw, 1, mps, boards) == 0;
        process.hx_block_manager = new cmHxBlockManager(process.hx_machine);
        ZV_LOCK_WRITE(process.hx_block_manager->lock, "hx_block_manager.lock");
        process.hx_block_manager->loadBlocks();
        ZV_LOCK_RELEASE(process.hx_block_manager->lock, "hx_block_manager.lock");
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(2);
        vs.setTimeAtVirtualSpace(0, 1700000000);
        vs.setTimeAtVirtualSpace(1, 2147483647);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(0);
        // The blocks in use hold their hardware, as the cycle set-up
        // charges them (a decrease of what is free: the use rises).
        cmHxMachine &m = *process.hx_machine;
        ZV_LOCK_WRITE(m.lock, "hx_machine.lock");
        m.initializeRequirementsOnResources(nullptr);
        for (int i = 5; i < 20; i++)
            m.increaseRequirementsOnResourcesBy(
                process.hx_block_manager->findBlock(("B" + std::to_string(i)).c_str()));
        m.decreaseVirtualResourcesByRequirements(nullptr);
        ZV_LOCK_RELEASE(m.lock, "hx_machine.lock");
    }
    bool configure(bool reuse) {
        if (config.read(std::string("class default {\n}\nHX_ENABLED = true\nHX_BLOCK_REUSE = ") +
                        (reuse ? "true" : "false") + "\n") != 0)
            return false;
        ZvConfig::this_cluster->set_hx_active(1);
        return true;
    }

    // Step i of a pass: mostly sizes, every fifth a shape with rotation,
    // or (by_name) the name of a block in use by nobody.
    cmStep *step(int i, bool by_name) {
        auto *s = new cmStep;
        s->get_ref("bench");
        s->id(("hx.bench." + std::to_string(i) + ".0").c_str());
        s->mode(Step::HALVEX);
        s->stepVars().jobClass("default");
        s->job(&owner);
        auto *n = new Node;
        n->addTask(new Task(Task::UNSPECIFIED, 1));
        s->addNode(n);
        static const int SIZES[] = {32, 64, 128, 256, 512, 1024, 2048, 4096};
        if (by_name) {
            s->stepVars().hxBlock(("B" + std::to_string(i % 5)).c_str());
        } else if (i % 5 == 4) {
            Shape5D shape(2, 1, 2, 1);
            shape.setConn(HXV_TORUS);
            s->stepVars().hxShape(shape);
            s->stepVars().hxRotate(1);
        } else {
            s->stepVars().hxSize(SIZES[i % 8]);
        }
        return s;
    }

    // count steps filed in the step index, where the cycle's set-up finds
    // them; false when one is not filed.
    bool fileSteps(int count, std::vector<cmStep *> &steps) {
        for (int i = 0; i < count; i++) {
            cmStep *s = step(i, false);
            steps.push_back(s);
            string key(s->id());
            if (process.global_steppath.enqueue(s, &key) != 1) return false;
        }
        return true;
    }
    void unfileSteps(const std::vector<cmStep *> &steps) {
        for (cmStep *s : steps) {
            string key(s->id());
            process.global_steppath.dequeue(&key);
            s->job(nullptr);
            s->rel_ref("bench");
        }
    }

    // One pass; the blocks found stay charged until giveBack.
    int pass(const std::vector<cmStep *> &steps, std::vector<cmHxBlock *> &found) {
        int placed = 0;
        cmHxMachine &m = *process.hx_machine;
        for (cmStep *s : steps) {
            auto *acc = new Accumulator(1);
            acc->get_ref("bench");
            UiList<cmReservation> interfering;
            const bool fits = hard.schedule_halvex(s, acc, interfering, 0) == 0;
            if (fits) {
                placed++;
                cmHxBlock *b = acc->hxBlock();
                b->get_ref("bench");
                found.push_back(b);
                ZV_LOCK_WRITE(m.lock, "hx_machine.lock");
                m.initializeRequirementsOnResources(nullptr);
                m.increaseRequirementsOnResourcesBy(b);
                m.decreaseVirtualResourcesByRequirements(nullptr);
                ZV_LOCK_RELEASE(m.lock, "hx_machine.lock");
            }
            acc->rel_ref("bench");
            // As the decision does: a refused step's reasons are its report,
            // a placed step's are dropped as the next step starts.
            if (fits)
                SchedulingReasons::clear();
            else
                benchmark::DoNotOptimize(SchedulingReasons::takeReport(""));
        }
        return placed;
    }
    void giveBack(std::vector<cmHxBlock *> &found) {
        cmHxMachine &m = *process.hx_machine;
        ZV_LOCK_WRITE(m.lock, "hx_machine.lock");
        m.initializeRequirementsOnResources(nullptr);
        for (cmHxBlock *b : found) m.increaseRequirementsOnResourcesBy(b);
        m.increaseVirtualResourcesByRequirements(nullptr);
        // As the cycle's set-up does before every pass: no check kept by
        // this pass answers in the next, so that every pass starts alike.
        m.hardwareChanged();
        ZV_LOCK_RELEASE(m.lock, "hx_machine.lock");
        for (cmHxBlock *b : found) b->rel_ref("bench");
        found.clear();
    }

    cm process;
    cmTestConfig config;
    Job owner;  // the steps' job, for their owner u1
    Hard hard;
    bool ok = false;
};

// Never destroyed: its destructor takes locks after the main thread's lock
// records are gone.
HalvexBench &bench() {
    static HalvexBench *held = new HalvexBench;
    return *held;
}

// Args: steps, reuse (0/1), by name (0/1).
void BM_HalvexPass(benchmark::State &state) {
    QuietLog quiet;
    HalvexBench &b = bench();
    if (!b.ok) return state.SkipWithError("no Halvex machine");
    const int n = static_cast<int>(state.range(0));
    if (!b.configure(state.range(1) != 0)) return state.SkipWithError("no configuration");
    const bool by_name = state.range(2) != 0;
    std::vector<cmStep *> steps;
    for (int i = 0; i < n; i++) steps.push_back(b.step(i, by_name));
    std::vector<cmHxBlock *> found;
    int placed = 0;
    long checks = 0, passes = 0;
    for (auto _ : state) {
        const long before = b.process.hx_machine->checkSolutionCalls();
        placed = b.pass(steps, found);
        checks += b.process.hx_machine->checkSolutionCalls() - before;
        passes++;
        state.PauseTiming();
        b.giveBack(found);
        state.ResumeTiming();
    }
    state.counters["placed"] = placed;
    state.counters["checks_per_step"] =
        passes > 0 ? static_cast<double>(checks) / static_cast<double>(passes * n) : 0;
    for (cmStep *s : steps) {
        s->job(nullptr);
        s->rel_ref("bench");
    }
}
BENCHMARK(BM_HalvexPass)
    ->Args({200, 0, 1})
    ->Args({200, 0, 0})
    ->Args({400, 0, 0})
    ->Args({200, 1, 0})
    ->Args({400, 1, 0})
    ->Unit(benchmark::kMillisecond);

// Hard::initializeHalvexResources with the steps in the step index: the
// machine, drains, blocks and jobs reloaded, the steps bound again, the V0
// charges and the reuse holds. It charges the blocks its own way and,
// with reuse off, destroys the reusable ones, so it runs after the passes
// (reuse on first). Args: steps, reuse (0/1).
void BM_HalvexSetUp(benchmark::State &state) {
    QuietLog quiet;
    HalvexBench &b = bench();
    if (!b.ok) return state.SkipWithError("no Halvex machine");
    if (!b.configure(state.range(1) != 0)) return state.SkipWithError("no configuration");
    std::vector<cmStep *> steps;
    if (!b.fileSteps(static_cast<int>(state.range(0)), steps))
        return state.SkipWithError("step not filed");
    for (auto _ : state) b.hard.initializeHalvexResources(nullptr);
    b.unfileSteps(steps);
}
BENCHMARK(BM_HalvexSetUp)
    ->Args({200, 1})
    ->Args({400, 1})
    ->Args({200, 0})
    ->Args({400, 0})
    ->Unit(benchmark::kMillisecond);

// The cycle's Halvex pass whole, as a dispatch cycle makes it: the set-up
// with the steps filed, then their V0 placements, each found block charged.
// The charges are given back outside the timing; the set-up reloads the
// machine. Runs last: with reuse off its first set-up destroys the reusable
// blocks. Args: steps, reuse (0/1).
void BM_HalvexCycle(benchmark::State &state) {
    QuietLog quiet;
    HalvexBench &b = bench();
    if (!b.ok) return state.SkipWithError("no Halvex machine");
    if (!b.configure(state.range(1) != 0)) return state.SkipWithError("no configuration");
    std::vector<cmStep *> steps;
    if (!b.fileSteps(static_cast<int>(state.range(0)), steps))
        return state.SkipWithError("step not filed");
    std::vector<cmHxBlock *> found;
    int placed = 0;
    for (auto _ : state) {
        b.hard.initializeHalvexResources(nullptr);
        placed = b.pass(steps, found);
        state.PauseTiming();
        b.giveBack(found);
        state.ResumeTiming();
    }
    state.counters["placed"] = placed;
    b.unfileSteps(steps);
}
BENCHMARK(BM_HalvexCycle)
    ->Args({200, 0})
    ->Args({400, 0})
    ->Args({200, 1})
    ->Args({400, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
