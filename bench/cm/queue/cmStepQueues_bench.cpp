// The step queues under load: dequeue and enqueue pairs of state changes
// while 50,000 admitted steps wait, and the renumbering of queue positions
// that a query asks for over 100,000 waiting steps.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/cm/cmBenchSteps.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

constexpr int ACTIVE = 1000;

struct QueuesFixture : BenchSteps {
    QueuesFixture() : BenchSteps("b") {}
    cmStep *newStep(int n, Step::state_code state) {
        cmStep *s = BenchSteps::newStep(n, state);
        s->queueSysprio(n % 997);
        s->adj_q_date = 1700000000 + n % 5000;
        return s;
    }
};

// Per cycle four pairs: an active step goes pending to starting to running
// and back to pending on one of eight machines, and a waiting step is filed
// again in the class and global wait queues beside the others.
void BM_StateChurn(benchmark::State &state) {
    QuietLog quiet;
    QueuesFixture f;
    if (!f.ok) {
        state.SkipWithError("the configuration was not read");
        return;
    }
    int waiting_count = static_cast<int>(state.range(0));
    std::vector<cmStep *> waiting, active;
    cm::thecm->lockQueues("bench");
    for (int i = 0; i < waiting_count; i++) {
        cmStep *s = f.newStep(i, STATE_IDLE);
        cm::thecm->enqueue_step(s);
        waiting.push_back(s);
    }
    for (int i = 0; i < ACTIVE; i++) {
        cmStep *s = f.newStep(waiting_count + i, STATE_PENDING);
        f.place(s, f.machines[i % BENCH_MACHINES]);
        cm::thecm->enqueue_step(s);
        active.push_back(s);
    }
    size_t next = 0;
    for (auto _ : state) {
        cmStep *a = active[next % ACTIVE];
        cmStep *w = waiting[next % waiting.size()];
        next++;
        BenchSteps::move(a, STATE_STARTING);
        BenchSteps::move(a, STATE_RUNNING);
        BenchSteps::move(a, STATE_PENDING);
        BenchSteps::move(w, STATE_IDLE);
    }
    state.SetItemsProcessed(state.iterations() * 4);
    state.counters["ns_per_pair"] =
        benchmark::Counter(static_cast<double>(state.iterations() * 4),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (cmStep *s : active) cm::thecm->dequeue_step(s);
    for (cmStep *s : waiting) cm::thecm->dequeue_step(s);
    cm::thecm->unlockQueues("bench");
    f.releasePlaced(active);
    for (cmStep *s : waiting) s->rel_ref("bench");
}
BENCHMARK(BM_StateChurn)->Arg(50000)->Unit(benchmark::kMicrosecond);

// A query after an enqueue renumbers the whole global wait queue.
void BM_UpdateQueueInfo(benchmark::State &state) {
    QueuesFixture f;
    if (!f.ok) {
        state.SkipWithError("the configuration was not read");
        return;
    }
    std::vector<cmStep *> waiting;
    for (int i = 0; i < state.range(0); i++) {
        cmStep *s = f.newStep(i, STATE_IDLE);
        f.process.globalwaitpath.enqueue(s, nullptr);
        waiting.push_back(s);
    }
    for (auto _ : state) {
        f.process.queue_dirty_flags_lock.p();
        f.process.queue_dirty_flags |= cm::QUEUE_GLOBAL_WAIT;
        f.process.queue_dirty_flags_lock.v();
        f.process.update_queue_info();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    for (cmStep *s : waiting) {
        f.process.globalwaitpath.dequeue(s);
        s->rel_ref("bench");
    }
}
BENCHMARK(BM_UpdateQueueInfo)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
