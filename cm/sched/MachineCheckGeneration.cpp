// Counts kept by machine index in blocks that are made once and never
// move, so that a count is read and bumped without a lock from the report
// threads and the tracker's work items alike.
#include "cm/sched/MachineCheckGeneration.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

#include "cm/machine/cmMachine.h"

namespace {

constexpr int BLOCK = 1024;
constexpr int BLOCKS = 4096;  // machine indexes up to 4 Mi
// One count on a cache line of its own.
constexpr size_t LINE = 64;

struct Counts {
    std::atomic<uint64_t> generation{0};
    std::atomic<uint64_t> last_change{0};
};

constexpr int BANDS_IN_BLOCK = BLOCK / machine_check::BAND;

// A band's counts of the writes begun and done, on a line of its own.
struct alignas(LINE) Band {
    std::atomic<uint64_t> started{0}, ended{0};
};
struct Block {
    std::array<Counts, BLOCK> counts{};
    std::array<Band, BANDS_IN_BLOCK> bands{};
};

struct alignas(LINE) Count {
    std::atomic<uint64_t> value{0};
};

// Only read once a block is made: apart from the counts bumped beside it.
alignas(LINE) std::array<std::atomic<Block *>, BLOCKS> blocks{};
Count timeline;
// The spaces' marks: each space's making takes the next. A machine's last
// change lies above every mark made before it (LOW bits of the machine's own
// count below the mark), so no write of a machine touches a line that the
// others write.
constexpr int LOW = 24;
alignas(LINE) std::atomic<uint64_t> marks{1};
// Inside a MovingSpace: the per-space writes are the moving space's own.
alignas(LINE) std::atomic<int> moving{0};
// A machine outside the blocks counts here, shared: it still changes.
alignas(LINE) Counts beyond;
Band beyond_band;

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

Counts &countAt(int index) {
    if (index < 0 || index >= BLOCK * BLOCKS) return beyond;
    return blockOf(index).counts[static_cast<size_t>(index % BLOCK)];
}

Band &bandAt(int band) {
    if (band < 0 || band >= BLOCKS * BANDS_IN_BLOCK) return beyond_band;
    return blockOf(band * machine_check::BAND).bands[static_cast<size_t>(band % BANDS_IN_BLOCK)];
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

// Begun before the machine's count moves and done after it: a band whose
// counts are equal and stay so holds no count moving.
void moved(const cmMachine *machine) {
    Band &band = bandAt(machine_check::bandOf(machine));
    band.started.fetch_add(1, std::memory_order_acq_rel);
    countOf(machine).generation.fetch_add(1, std::memory_order_acq_rel);
    anyOfThisThread().fetch_add(1, std::memory_order_acq_rel);
    band.ended.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

namespace machine_check {

void changed(const cmMachine *machine) {
    moved(machine);
    // Above the machine's last and above the last mark; never back, as two
    // writers of one machine may store out of turn. More than 2^LOW writes
    // of one machine between two marks only lift its count above a later
    // mark: its refusals are then checked anew, never answered wrongly.
    Counts &c = countOf(machine);
    const uint64_t floor = marks.load(std::memory_order_acquire) << LOW;
    uint64_t seen = c.last_change.load(std::memory_order_acquire);
    while (!c.last_change.compare_exchange_weak(seen, std::max(seen + 1, floor),
                                                std::memory_order_acq_rel)) {
    }
}

uint64_t generation(const cmMachine *machine) {
    return countOf(machine).generation.load(std::memory_order_acquire);
}

uint64_t generationAt(int index) {
    return countAt(index).generation.load(std::memory_order_acquire);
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

namespace {

// Inside a VirtualWritesCountedAfter of this thread.
thread_local bool counted_after = false;

}  // namespace

VirtualWritesCountedAfter::VirtualWritesCountedAfter() {
    counted_after = true;
}

VirtualWritesCountedAfter::~VirtualWritesCountedAfter() {
    counted_after = false;
}

void virtuallyChanged(const cmMachine *machine) {
    if (counted_after) return;
    if (moving.load(std::memory_order_acquire) != 0)
        moved(machine);
    else
        changed(machine);
}

uint64_t lastChange(const cmMachine *machine) {
    return countOf(machine).last_change.load(std::memory_order_acquire);
}

uint64_t epoch() {
    return (marks.load(std::memory_order_acquire) << LOW) - 1;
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
    // Above every write so far; every write from now on lies above it.
    const uint64_t mark = marks.fetch_add(1, std::memory_order_acq_rel) + 1;
    s->made_at = (mark << LOW) - 1;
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
