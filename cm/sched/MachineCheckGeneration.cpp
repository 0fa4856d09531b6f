// Counts kept by machine index in blocks that are made once and never
// move, so that a count is read and bumped without a lock from the report
// threads and the tracker's work items alike.
#include "cm/sched/MachineCheckGeneration.h"

#include <array>
#include <atomic>
#include <vector>

#include "cm/machine/cmMachine.h"

namespace {

constexpr int BLOCK = 1024;
constexpr int BLOCKS = 4096;  // machine indexes up to 4 Mi

struct Counts {
    std::atomic<uint64_t> generation{0};
    std::atomic<uint64_t> last_change{0};
};
using Block = std::array<Counts, BLOCK>;

std::array<std::atomic<Block *>, BLOCKS> blocks{};
std::atomic<uint64_t> timeline{0};
std::atomic<uint64_t> any{0};
std::atomic<uint64_t> epochs{0};
// Inside a MovingSpace: the per-space writes are the moving space's own.
std::atomic<int> moving{0};
// A machine outside the blocks counts here, shared: it still changes.
Counts beyond;

Counts &countAt(int index) {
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

Counts &countOf(const cmMachine *machine) {
    return countAt(machine->index_number);
}

// The timeline's thread only.
struct Spaces {
    std::vector<machine_check::Space> by_slot;
    uint64_t serials = 0;

    machine_check::Space *at(int slot) {
        if (slot < 0) return nullptr;
        if (by_slot.size() <= static_cast<size_t>(slot))
            by_slot.resize(static_cast<size_t>(slot) + 1);
        return &by_slot[static_cast<size_t>(slot)];
    }
};

Spaces &spaces() {
    static Spaces made;
    return made;
}

void moved(const cmMachine *machine) {
    countOf(machine).generation.fetch_add(1, std::memory_order_acq_rel);
    any.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

namespace machine_check {

void changed(const cmMachine *machine) {
    Counts &c = countOf(machine);
    c.generation.fetch_add(1, std::memory_order_acq_rel);
    any.fetch_add(1, std::memory_order_acq_rel);
    // Never back: two writers of one machine may store out of turn.
    const uint64_t mine = epochs.fetch_add(1, std::memory_order_acq_rel) + 1;
    uint64_t seen = c.last_change.load(std::memory_order_acquire);
    while (seen < mine &&
           !c.last_change.compare_exchange_weak(seen, mine, std::memory_order_acq_rel)) {
    }
}

uint64_t generation(const cmMachine *machine) {
    return countOf(machine).generation.load(std::memory_order_acquire);
}

uint64_t generationAt(int index) {
    return countAt(index).generation.load(std::memory_order_acquire);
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

void virtuallyChanged(const cmMachine *machine) {
    if (moving.load(std::memory_order_acquire) != 0)
        moved(machine);
    else
        changed(machine);
}

uint64_t lastChange(const cmMachine *machine) {
    return countOf(machine).last_change.load(std::memory_order_acquire);
}

uint64_t epoch() {
    return epochs.load(std::memory_order_acquire);
}

MovingSpace::MovingSpace(int slot) : slot(slot) {
    moving.fetch_add(1, std::memory_order_acq_rel);
}

MovingSpace::~MovingSpace() {
    moving.fetch_sub(1, std::memory_order_acq_rel);
    Spaces &all = spaces();
    if (Space *s = all.at(slot)) s->serial = ++all.serials;
}

void spaceMade(int slot, bool from_v0) {
    Spaces &all = spaces();
    Space *s = all.at(slot);
    if (s == nullptr) return;
    s->serial = s->made = ++all.serials;
    s->made_at = epoch();
    s->from_v0 = from_v0;
    s->booked = 0;
}

void spaceBooked(int slot) {
    if (Space *s = spaces().at(slot)) s->booked = s->serial;
}

void spaceRemoved(int slot) {
    Spaces &all = spaces();
    if (Space *s = all.at(slot)) *s = Space{++all.serials, 0, 0, false, 0};
}

Space space(int slot) {
    Spaces &all = spaces();
    if (slot < 0 || all.by_slot.size() <= static_cast<size_t>(slot)) return Space{};
    return all.by_slot[static_cast<size_t>(slot)];
}

uint64_t spaceSerial() {
    return spaces().serials;
}

}  // namespace machine_check
