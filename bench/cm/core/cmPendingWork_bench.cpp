// Applying the pending work of one negotiation pass: 10^4 recorded
// (step, code) pairs, under the serverpath and queues locks, with and
// without the backfill scheduler's collection lock.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Printer.h"
#include "lib/thread/ThreadPool.h"

namespace {

// The applied reports write a line each; a pass is measured without the
// cost of a log file.
class DiscardingPrinter : public Printer {
protected:
    void write(const char *, size_t) override {}
};

constexpr int PAIRS = 10000;

// Argument 1: the backfill scheduler, 0: none.
void BM_ProcessPendingWork(benchmark::State &state) {
    DiscardingPrinter quiet;
    Printer *previous = Printer::setDefPrinter(&quiet);
    {
        cm process;
        if (state.range(0) != 0) {
            process.the_scheduler = new Hard;
            process.the_scheduler->internal_scheduler = HARD_ALGO;
        }
        std::vector<cmStep *> steps;
        for (int i = 0; i < PAIRS / 2; i++) {
            cmStep *s = new cmStep;
            char id[32];
            std::snprintf(id, sizeof id, "bench.%d.0", i);
            s->id(id);
            s->get_ref("bench");
            steps.push_back(s);
        }
        for (auto _ : state) {
            state.PauseTiming();
            // Each step started and completed: two pairs, one reference each.
            for (cmStep *s : steps) {
                for (AllCommands code : {JobStartedCmd, JobCompletedCmd}) {
                    s->get_ref("pair");
                    process.pendingStatusUpdate(s, code);
                }
            }
            state.ResumeTiming();
            process.processPendingWork();
        }
        state.SetItemsProcessed(state.iterations() * PAIRS);
        for (cmStep *s : steps) s->rel_ref("bench");
        delete process.cm_thread_pool;
    }
    Printer::setDefPrinter(previous);
}
BENCHMARK(BM_ProcessPendingWork)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
