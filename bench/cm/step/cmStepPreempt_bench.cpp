// Preempting and then vacating 10,000 running steps, as the backfill
// preemption does: the whole operations (orders to an in-process job-queue
// daemon sink included), and the queue moves they make on their own.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/cm/cmBenchSteps.h"
#include "cm/sched/Scheduler.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/job/Preemption.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

constexpr int STEPS = 10000;

struct RunningSteps : BenchSteps {
    RunningSteps() : BenchSteps("p") {
        if (!ok) return;
        process.the_scheduler = new HoldandDefer;
        process.the_scheduler->internal_scheduler = HARD_ALGO;
        schedd = std::make_unique<MachineQueue>(machines[0], ZV_XactSchedd, "127.0.0.1", 1);
        schedd->setCaptureSink([](OutboundTransAction &) { return 1; });
        machines[0]->setScheddQueue(schedd.get());
        cm::thecm->lockQueues("bench");
        for (int n = 0; n < STEPS; n++) {
            cmStep *s = newStep(n, STATE_RUNNING);
            s->adj_q_date = 1700000000 + n;
            s->preemptingStepId("p0.99999.0");
            s->cm_machine = machines[0];
            machines[0]->get_ref("bench");
            place(s, machines[n % BENCH_MACHINES]);
            cm::thecm->enqueue_step(s);
            steps.push_back(s);
        }
        cm::thecm->unlockQueues("bench");
    }
    ~RunningSteps() {
        if (!ok) return;
        schedd->waitIdle(-1);
        machines[0]->setScheddQueue(nullptr);
        schedd->stop();
        cm::thecm->lockQueues("bench");
        for (cmStep *s : steps) cm::thecm->dequeue_step(s);
        cm::thecm->unlockQueues("bench");
        releasePlaced(steps);
    }
    // Every step running again, untimed.
    void restart() REQUIRES(cm::thecm->Queues) {
        for (cmStep *s : steps) move(s, STATE_RUNNING);
    }

    std::unique_ptr<MachineQueue> schedd;
    std::vector<cmStep *> steps;
};

template <class PerStep>
void run(benchmark::State &state, int pairs_per_step, PerStep per_step) {
    QuietLog quiet;
    RunningSteps f;
    if (!f.ok) {
        state.SkipWithError("the configuration was not read");
        return;
    }
    cm::thecm->lockQueues("bench");
    for (auto _ : state) {
        for (cmStep *s : f.steps) per_step(s);
        state.PauseTiming();
        f.restart();
        state.ResumeTiming();
    }
    cm::thecm->unlockQueues("bench");
    state.SetItemsProcessed(state.iterations() * STEPS);
    state.counters["ns_per_step"] =
        benchmark::Counter(static_cast<double>(state.iterations() * STEPS),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_pair"] =
        benchmark::Counter(static_cast<double>(state.iterations() * STEPS * pairs_per_step),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// preempt_nohold then terminate (vacate) per step: two queue moves, two
// orders, the bookkeeping around them.
void BM_PreemptAndTerminate(benchmark::State &state) {
    run(state, 2, [](cmStep *s) REQUIRES(cm::thecm->Queues) {
        s->preempt_nohold();
        s->terminate(cmStep::SYSTEM_REQUEST, nullptr, TERMINATE_BY_VACATE);
    });
}
BENCHMARK(BM_PreemptAndTerminate)->Unit(benchmark::kMillisecond);

// The same two queue moves alone (running to preempt-pending to
// vacate-pending), to set against the whole.
void BM_PreemptAndTerminateQueueMoves(benchmark::State &state) {
    run(state, 2, [](cmStep *s) REQUIRES(cm::thecm->Queues) {
        RunningSteps::move(s, STATE_PREEMPT_PENDING);
        RunningSteps::move(s, STATE_VACATE_PENDING);
    });
}
BENCHMARK(BM_PreemptAndTerminateQueueMoves)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
