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

constexpr int BANDS_IN_BLOCK = BLOCK / machine_check::BAND;

// A band's counts of the writes begun and done.
struct Band {
    std::atomic<uint64_t> started{0}, ended{0};
};
struct Block {
    std::array<std::atomic<uint64_t>, BLOCK> counts{};
    std::array<Band, BANDS_IN_BLOCK> bands{};
};

std::array<std::atomic<Block *>, BLOCKS> blocks{};
std::atomic<uint64_t> timeline{0};
std::atomic<uint64_t> any{0};
// A machine outside the blocks counts here, shared: it still changes.
std::atomic<uint64_t> beyond{0};
Band beyond_band;

Block &blockOf(int index) {
    std::atomic<Block *> &slot = blocks[static_cast<size_t>(index / BLOCK)];
    Block *block = slot.load(std::memory_order_acquire);
    if (block == nullptr) {
        auto *made = new Block{};
        if (slot.compare_exchange_strong(block, made, std::memory_order_acq_rel))
            block = made;
        else
            delete made;
    }
    return *block;
}

std::atomic<uint64_t> &countAt(int index) {
    if (index < 0 || index >= BLOCK * BLOCKS) return beyond;
    return blockOf(index).counts[static_cast<size_t>(index % BLOCK)];
}

Band &bandAt(int band) {
    if (band < 0 || band >= BLOCKS * BANDS_IN_BLOCK) return beyond_band;
    return blockOf(band * machine_check::BAND).bands[static_cast<size_t>(band % BANDS_IN_BLOCK)];
}

std::atomic<uint64_t> &countOf(const cmMachine *machine) {
    return countAt(machine->index_number);
}

}  // namespace

namespace machine_check {

void changed(const cmMachine *machine) {
    // Begun before the machine's count moves and done after it: a band
    // whose counts are equal and stay so holds no count moving.
    Band &band = bandAt(bandOf(machine));
    band.started.fetch_add(1);
    countOf(machine).fetch_add(1);
    any.fetch_add(1, std::memory_order_acq_rel);
    band.ended.fetch_add(1);
}

uint64_t generation(const cmMachine *machine) {
    return countOf(machine).load(std::memory_order_acquire);
}

uint64_t generationAt(int index) {
    return countAt(index).load(std::memory_order_acquire);
}

int bandOf(const cmMachine *machine) {
    const int index = machine->index_number;
    return index < 0 || index >= BLOCK * BLOCKS ? -1 : index / BAND;
}

uint64_t bandStarted(int band) {
    return bandAt(band).started.load();
}

uint64_t bandEnded(int band) {
    return bandAt(band).ended.load();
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
