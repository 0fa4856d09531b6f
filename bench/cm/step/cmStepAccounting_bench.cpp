// The leave accounting of one step on 1,000 machines with 8 pool threads:
// the per-machine release runs on the pool in groups of machines while the
// caller waits. A leave should stay under 5 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"

namespace {

constexpr int MACHINES = 1000;
constexpr int THREADS = 8;

void decrementCountOfALargeStep(benchmark::State &state) {
    Thread::setup();
    cm process;
    cmTestConfig cfg;
    cfg.read("class default {\n}\nuser default {\n}\ngroup default {\n}\n");
    process.the_scheduler = new HoldandDefer;
    process.the_scheduler->internal_scheduler = HOLD_AND_DEFER_ALGO;
    process.cm_thread_pool = new ThreadPool(THREADS);
    ClassRec cls("small");
    std::vector<cmMachine *> machines;
    for (int i = 0; i < MACHINES; i++) {
        cmMachine *m = new cmMachine;  // the index's; the process object ends it
        m->machine_flags |= STARTD_RECOVERED;
        m->get_runclass(&cls);
        machines.push_back(m);
    }
    for (auto _ : state) {
        state.PauseTiming();
        cmStep *s = new cmStep;
        s->id("bench.1.0");
        s->get_ref("bench");
        s->state(STATE_RUNNING);
        s->class_rec = &cls;
        Node *node = new Node;
        node->addTask(new Task(Task::PARALLEL, 1));
        for (cmMachine *m : machines) {
            Node::machine_cursor_t link = nullptr;
            node->addMachine(m, link)->count(1);
        }
        s->addNode(node);
        state.ResumeTiming();

        s->decrement_count();

        state.PauseTiming();
        s->class_rec = nullptr;
        s->rel_ref("bench");
        state.ResumeTiming();
    }
    // Machines released, as the run class counts show.
    state.SetItemsProcessed(
        -static_cast<int64_t>(machines[0]->get_runclass(&cls)->_count.getReal()) * MACHINES);
    delete process.cm_thread_pool;
    process.cm_thread_pool = nullptr;
    delete process.globalCMFairShareHashtable;
}
BENCHMARK(decrementCountOfALargeStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
