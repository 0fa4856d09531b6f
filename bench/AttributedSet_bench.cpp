// Machine status sets as a job query's answer brings them: 100,000 sets of
// 10 machines each (1,000,000 entries), drawn from the 10,000 machines of
// the configuration, written in the full and the fast form and read back
// into new sets that look their machines up in the registry. Beside them,
// in the same run, the baseline: a std::unordered_map filled with the same
// names, one map per set.
//
// Counters: items_per_second is entries a second; refs_back is 1 when, after
// the sets read are gone, every machine's reference count is what it was
// before (the sets gave back all they took) and the heap is back within
// 64 KiB of where it was (no status record is left behind).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "lib/config/ZvMachine.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Status.h"
#include "lib/util/AttributedSet.h"

namespace {

typedef AttributedSetX<ZvMachine, Status> MachineSet;

constexpr int SET_COUNT = 100000;
constexpr int PER_SET = 10;
constexpr int MACHINE_COUNT = 10000;

std::string machineName(int n) {
    return "node" + std::to_string(n) + ".bench.example";
}

// The configuration's machines, in the registry for the life of the run.
std::vector<ZvMachine *> &machines() {
    static std::vector<ZvMachine *> *made = [] {
        auto *v = new std::vector<ZvMachine *>;
        for (int n = 0; n < MACHINE_COUNT; n++)
            v->push_back(static_cast<ZvMachine *>(Machine::add_machine(machineName(n).c_str())));
        return v;
    }();
    return *made;
}

int machineOf(int set, int j) {
    return (set * PER_SET + j * 7) % MACHINE_COUNT;
}

// The sets the answer is written from: a running step on each machine.
std::vector<MachineSet *> &sent() {
    static std::vector<MachineSet *> *made = [] {
        auto *v = new std::vector<MachineSet *>;
        for (int k = 0; k < SET_COUNT; k++) {
            MachineSet *set = new MachineSet;
            for (int j = 0; j < PER_SET; j++) {
                MachineSet::cursor_t c = nullptr;
                set->insert_last(machines()[machineOf(k, j)], c);
                set->attribute(c)->state(STATE_RUNNING);
            }
            v->push_back(set);
        }
        return v;
    }();
    return *made;
}

size_t heapInUse() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A memory stream that tells how much it wrote.
class CountingStream : public ZvStream {
public:
    using ZvStream::ZvStream;
    size_t written() { return xdr_getpos(stream); }
};

size_t writeAll(std::vector<char> &buffer, bool fast) {
    datum d{buffer.data(), static_cast<int>(buffer.size())};
    CountingStream s(d, XDR_ENCODE);
    for (MachineSet *set : sent())
        if (!(fast ? set->routeFastPath(s) : Element::route(s, set))) return 0;
    return s.written();
}

std::vector<char> &answer(bool fast) {
    static std::vector<char> *bytes[2] = {nullptr, nullptr};
    std::vector<char> *&b = bytes[fast];
    if (b == nullptr) {
        b = new std::vector<char>(size_t{1} << 30);
        b->resize(writeAll(*b, fast));
        b->shrink_to_fit();
    }
    return *b;
}

void encode(benchmark::State &state, bool fast) {
    sent();
    std::vector<char> buffer(size_t{1} << 30);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = writeAll(buffer, fast);
        if (bytes == 0) state.SkipWithError("the answer did not fit");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * SET_COUNT * PER_SET);
    state.counters["answer_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

// Reads the whole answer into new sets; false when a set did not read.
bool readAll(std::vector<char> &bytes, bool fast, std::vector<MachineSet *> &received) {
    received.reserve(SET_COUNT);
    datum d{bytes.data(), static_cast<int>(bytes.size())};
    ZvStream s(d, XDR_DECODE);
    for (int k = 0; k < SET_COUNT; k++) {
        MachineSet *set = new MachineSet;
        Element *into = set;
        if (!(fast ? set->routeFastPath(s) : Element::route_decode(s, into))) {
            delete set;
            return false;
        }
        received.push_back(set);
    }
    return received.back()->size() == PER_SET;
}

void decode(benchmark::State &state, bool fast) {
    std::vector<char> &bytes = answer(fast);
    // A first read gives the registry's machines what the answer says of
    // them, which they keep; the heap is measured after it.
    std::vector<MachineSet *> received;
    bool read = readAll(bytes, fast, received);
    for (MachineSet *set : received) delete set;
    std::vector<int> refs;
    for (ZvMachine *m : machines()) refs.push_back(m->display_ref());
    size_t heapBefore = heapInUse();
    bool back = true;
    for (auto _ : state) {
        received.clear();
        if (!read || !readAll(bytes, fast, received)) {
            state.SkipWithError("the sets read are not the sets written");
            read = false;
        }
        state.PauseTiming();
        for (MachineSet *set : received) delete set;
        state.ResumeTiming();
    }
    for (int n = 0; n < MACHINE_COUNT; n++)
        if (machines()[n]->display_ref() != refs[n]) back = false;
    if (heapInUse() > heapBefore + (64 << 10)) back = false;
    state.SetItemsProcessed(state.iterations() * SET_COUNT * PER_SET);
    state.counters["refs_back"] = back ? 1 : 0;
}

void BM_EncodeFull(benchmark::State &state) {
    encode(state, false);
}
void BM_EncodeFast(benchmark::State &state) {
    encode(state, true);
}
void BM_DecodeFull(benchmark::State &state) {
    decode(state, false);
}
void BM_DecodeFast(benchmark::State &state) {
    decode(state, true);
}

// The baseline: the same names into a hash map, a new one per set.
void BM_UnorderedMapFill(benchmark::State &state) {
    std::vector<std::string> names;
    for (int n = 0; n < MACHINE_COUNT; n++) names.push_back(machineName(n));
    for (auto _ : state) {
        size_t total = 0;
        for (int k = 0; k < SET_COUNT; k++) {
            std::unordered_map<std::string, int> map;
            for (int j = 0; j < PER_SET; j++) map.emplace(names[machineOf(k, j)], j);
            total += map.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * SET_COUNT * PER_SET);
}

BENCHMARK(BM_UnorderedMapFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFull)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
