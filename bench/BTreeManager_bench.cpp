// The ordered index keyed by identifier text, as the step and job indexes
// are: look-up on the shared cursor and with find_r, insertion, and the
// ordered walk, at 10^3, 10^5 and 10^6 entries.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "bench/BenchKeys.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/CString.h"

namespace {

struct Entry {
    explicit Entry(const string &i) : id(i) {}
    int get_ref(const char *) { return refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    int rel_ref(const char *) { return refs.fetch_sub(1, std::memory_order_relaxed) - 1; }
    void print_contents() {}

    string id;
    std::atomic<int> refs{0};
};

int id_compare(void *inTree, void *key) {
    return strcmpx(static_cast<Entry *>(inTree)->id, *static_cast<string *>(key));
}

typedef BTreeManager<Entry, string> Index;

// One filled index per size, kept for the whole run.
struct Fixture {
    explicit Fixture(int n) : keys(bench_keys(n)), index(id_compare) {
        for (const string &k : keys) {
            entries.push_back(std::make_unique<Entry>(k));
            index.enqueue(entries.back().get(), &entries.back()->id);
        }
    }
    std::vector<string> keys;
    std::vector<std::unique_ptr<Entry> > entries;
    Index index;
};

Fixture &fixture(int n) {
    static std::unique_ptr<Fixture> f3, f5, f6;
    std::unique_ptr<Fixture> &f = n <= 1000 ? f3 : (n <= 100000 ? f5 : f6);
    if (!f) f = std::make_unique<Fixture>(n);
    return *f;
}

void BM_BTreeManager_Find(benchmark::State &state) {
    Fixture &f = fixture(static_cast<int>(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        Entry *e = f.index.find(&f.keys[i]);
        benchmark::DoNotOptimize(e);
        e->rel_ref(nullptr);
        if (++i == f.keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BTreeManager_FindR(benchmark::State &state) {
    Fixture &f = fixture(static_cast<int>(state.range(0)));
    size_t i = static_cast<size_t>(state.thread_index()) * 7919 % f.keys.size();
    for (auto _ : state) {
        Entry *e = f.index.find_r(&f.keys[i]);
        benchmark::DoNotOptimize(e);
        e->rel_ref(nullptr);
        if (++i == f.keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// Builds an index of n entries from empty; reported per insert.
void BM_BTreeManager_Insert(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    std::vector<string> keys = bench_keys(n);
    std::vector<std::unique_ptr<Entry> > entries;
    for (const string &k : keys) entries.push_back(std::make_unique<Entry>(k));
    for (auto _ : state) {
        Index index(id_compare);
        for (auto &e : entries) index.enqueue(e.get(), &e->id);
        benchmark::DoNotOptimize(index.count());
        state.PauseTiming();
        for (auto &e : entries) e->refs = 0;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// One whole ordered walk per iteration; reported per object visited.
void BM_BTreeManager_Walk(benchmark::State &state) {
    Fixture &f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Index::Level level;
        f.index.lock.pr();
        for (Entry *e = f.index.first(level); e != nullptr; e = f.index.next(level))
            benchmark::DoNotOptimize(e);
        f.index.lock.v();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_BTreeManager_Find)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_BTreeManager_FindR)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(BM_BTreeManager_Insert)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BTreeManager_Walk)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
