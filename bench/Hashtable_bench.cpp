// The string-keyed hash table as the central manager creates it (19, 0.75):
// look-up, insertion with growth, and a walk over all entries, at 10^3, 10^5
// and 10^6 entries.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

#include "bench/BenchKeys.h"
#include "lib/util/Hashtable.h"

namespace {

typedef Hashtable<string, int, hashfunction<string>, std::equal_to<string> > Table;

struct Fixture {
    explicit Fixture(int n) : keys(bench_keys(n)), table(19, 0.75f) {
        for (size_t i = 0; i < keys.size(); ++i) table.insert(keys[i], static_cast<int>(i), 0);
    }
    std::vector<string> keys;
    Table table;
};

Fixture &fixture(int n) {
    static std::unique_ptr<Fixture> f3, f5, f6;
    std::unique_ptr<Fixture> &f = n <= 1000 ? f3 : (n <= 100000 ? f5 : f6);
    if (!f) f = std::make_unique<Fixture>(n);
    return *f;
}

void BM_Hashtable_Find(benchmark::State &state) {
    Fixture &f = fixture(static_cast<int>(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.table.find(f.keys[i]));
        if (++i == f.keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// Builds a table of n entries from (19, 0.75); reported per insert.
void BM_Hashtable_Insert(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    std::vector<string> keys = bench_keys(n);
    for (auto _ : state) {
        Table t(19, 0.75f);
        for (int i = 0; i < n; ++i) t.insert(keys[i], i, 0);
        benchmark::DoNotOptimize(t.size());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Hashtable_Walk(benchmark::State &state) {
    Fixture &f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        long sum = 0;
        for (Table::iterator it = f.table.begin(); it != f.table.end(); ++it) sum += *it;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Hashtable_Find)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_Hashtable_Insert)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hashtable_Walk)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
