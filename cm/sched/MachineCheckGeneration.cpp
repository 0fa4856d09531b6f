// Counts kept by machine index in blocks that are made once and never
// move, so that a count is read and bumped without a lock from the report
// threads and the tracker's work items alike.
#include "cm/sched/MachineCheckGeneration.h"

#include <array>
#include <atomic>
#include <cstddef>

#include "cm/machine/cmMachine.h"

namespace {

constexpr int BLOCK = 1024;
constexpr int BLOCKS = 4096;  // machine indexes up to 4 Mi
// One count on a cache line of its own.
constexpr size_t LINE = 64;

using Block = std::array<std::atomic<uint64_t>, BLOCK>;

struct alignas(LINE) Count {
    std::atomic<uint64_t> value{0};
};

// Only read once a block is made: apart from the counts bumped beside it.
alignas(LINE) std::array<std::atomic<Block *>, BLOCKS> blocks{};
Count timeline;
// A machine outside the blocks counts here, shared: it still changes.
Count beyond;

// The pass-wide count is the sum of one count per thread (threads beyond
// SHARDS share): a large step's pool threads bumped one count with every
// machine they wrote, and waited on its line more than they worked. Each
// shard only grows, so two sums read one after the other are equal only if
// no shard moved between the two reads.
constexpr size_t SHARDS = 16;
std::array<Count, SHARDS> any{};
std::atomic<size_t> next_shard{0};

std::atomic<uint64_t> &anyOfThisThread() {
    thread_local std::atomic<uint64_t> *mine = nullptr;
    if (mine == nullptr)
        mine = &any[next_shard.fetch_add(1, std::memory_order_relaxed) % SHARDS].value;
    return *mine;
}

std::atomic<uint64_t> &countAt(int index) {
    if (index < 0 || index >= BLOCK * BLOCKS) return beyond.value;
    std::atomic<Block *> &slot = blocks[static_cast<size_t>(index / BLOCK)];
    Block *block = slot.load(std::memory_order_acquire);
    if (block == nullptr) {
        auto *made = new Block{};
        if (slot.compare_exchange_strong(block, made, std::memory_order_acq_rel))
            block = made;
        else
            delete made;
    }
    return (*block)[static_cast<size_t>(index % BLOCK)];
}

std::atomic<uint64_t> &countOf(const cmMachine *machine) {
    return countAt(machine->index_number);
}

}  // namespace

namespace machine_check {

void changed(const cmMachine *machine) {
    countOf(machine).fetch_add(1, std::memory_order_acq_rel);
    anyOfThisThread().fetch_add(1, std::memory_order_acq_rel);
}

uint64_t generation(const cmMachine *machine) {
    return countOf(machine).load(std::memory_order_acquire);
}

uint64_t generationAt(int index) {
    return countAt(index).load(std::memory_order_acquire);
}

uint64_t anyGeneration() {
    uint64_t sum = 0;
    for (const Count &c : any) sum += c.value.load(std::memory_order_acquire);
    return sum;
}

void reservationsChanged() {
    anyOfThisThread().fetch_add(1, std::memory_order_acq_rel);
}

void timelineChanged() {
    timeline.value.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t timelineGeneration() {
    return timeline.value.load(std::memory_order_acquire);
}

}  // namespace machine_check
