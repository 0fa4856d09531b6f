// Counts kept by machine index in blocks that are made once and never
// move, so that a count is read and bumped without a lock from the report
// threads and the tracker's work items alike.
#include "cm/sched/MachineCheckGeneration.h"

#include <array>
#include <atomic>

#include "cm/machine/cmMachine.h"

namespace {

constexpr int BLOCK = 1024;
constexpr int BLOCKS = 4096;  // machine indexes up to 4 Mi

using Block = std::array<std::atomic<uint64_t>, BLOCK>;

std::array<std::atomic<Block *>, BLOCKS> blocks{};
std::atomic<uint64_t> timeline{0};
std::atomic<uint64_t> any{0};
// A machine outside the blocks counts here, shared: it still changes.
std::atomic<uint64_t> beyond{0};

std::atomic<uint64_t> &countAt(int index) {
    if (index < 0 || index >= BLOCK * BLOCKS) return beyond;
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
    any.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t generation(const cmMachine *machine) {
    return countOf(machine).load(std::memory_order_acquire);
}

uint64_t generationAt(int index) {
    return countAt(index).load(std::memory_order_acquire);
}

uint64_t anyGeneration() {
    return any.load(std::memory_order_acquire);
}

void reservationsChanged() {
    any.fetch_add(1, std::memory_order_acq_rel);
}

void timelineChanged() {
    timeline.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t timelineGeneration() {
    return timeline.load(std::memory_order_acquire);
}

}  // namespace machine_check
