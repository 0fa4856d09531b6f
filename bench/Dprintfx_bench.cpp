// The log path: one formatted line per iteration into a printer that drops
// it, so the cost shown is the formatting, the arguments' escaping and the
// header. Plain arguments take the path of nearly every line; a line break in
// an argument takes the escaping one.
#include <benchmark/benchmark.h>

#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"

namespace {

class DroppingPrinter : public Printer {
protected:
    void write(const char *, size_t) override {}
};

void BM_Dprintfx_PlainArguments(benchmark::State &state) {
    DroppingPrinter p;
    Printer *previous = Printer::setDefPrinter(&p);
    for (auto _ : state)
        dprintfx(DBG_ALWAYS, "ZV: Step %s: state change %s(old)->%s(cur)->%s(new)\n",
                 "node1.example.com.1234.0", "Idle", "Pending", "Starting");
    Printer::setDefPrinter(previous);
    state.SetItemsProcessed(state.iterations());
}

void BM_Dprintfx_ALineBreakInAnArgument(benchmark::State &state) {
    DroppingPrinter p;
    Printer *previous = Printer::setDefPrinter(&p);
    for (auto _ : state)
        dprintfx(DBG_ALWAYS, "ZV: Step %s: state change %s(old)->%s(cur)->%s(new)\n",
                 "node1.1.0\nZV: Step node1.2.0", "Idle", "Pending", "Starting");
    Printer::setDefPrinter(previous);
    state.SetItemsProcessed(state.iterations());
}

void BM_Dprintfx_CategoryOff(benchmark::State &state) {
    DroppingPrinter p;
    Printer *previous = Printer::setDefPrinter(&p);
    for (auto _ : state)
        dprintfx(DBG_LOCKING, "LOCK: (%s, %d) Attempting to lock %s for write.\n", __func__,
                 __LINE__, "Step node1.1.0");
    Printer::setDefPrinter(previous);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Dprintfx_PlainArguments)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Dprintfx_ALineBreakInAnArgument);
BENCHMARK(BM_Dprintfx_CategoryOff);
BENCHMARK_MAIN();
