// The kept free-slot answers of a pass: per step key and timeline position,
// one record per machine index, valid while the machine's check generation
// and the timeline's stay as they were when its check began. A walk reads
// the record of every machine it passes, so a record holds only what the
// walk tests (32 bytes); the few answers with texts keep them apart.
#include "cm/sched/KeptFreeSlots.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "cm/machine/cmMachine.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/sched/ReasonCapture.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulerMachineAffinity.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/util/VirtualSpaces.h"

namespace {

struct Record {
    cmMachine *machine = nullptr;  // null: none kept
    uint64_t timeline = 0, generation = 0;
    int32_t slots = 0;
    int16_t rc = 0;      // -2 to 0
    bool texts = false;  // the answer's texts are in the table's texts
};
static_assert(sizeof(Record) == 32);

using Texts = std::vector<SchedulingReasons::HashedText>;

}  // namespace

struct KeptFreeSlots::Known::Table {
    Key key;
    int current, last;
    std::vector<Record> by_index;
    std::vector<Texts> texts;  // by machine index, where a record has texts
    Entries entries;
    // By position in the path order: the stretch kept there, and the one
    // it replaced (the last walk's entries may name it).
    std::vector<KeptFreeSlots::Stretch> stretches, replaced;
    uint64_t serial = 0;  // the last a stretch took
};

namespace {

using Key = KeptFreeSlots::Known::Key;
using Table = KeptFreeSlots::Known::Table;

std::atomic<bool> keeping{true};

// The dispatching thread's tables, of the pass numbered pass.
struct State {
    uint64_t pass = 0;
    std::vector<std::unique_ptr<Table>> tables;  // few: one per key and position
};
thread_local State state;

// The walks' own lines, and their candidates' references, run as they were.
bool walkLogs() {
    return KeptRefusals::checkLogsOn() || dprintf_flag_is_set(DBG_REFCOUNT);
}

bool asksResources(Node *node) {
    if (node->resourceReqCount() != 0) return true;
    UiList<Task>::cursor_t c = nullptr;
    for (Task *t = node->getFirstTask(c); t != nullptr; t = node->getNextTask(c))
        if (t->resourceReqCount() != 0) return true;
    return false;
}

bool readsReservation(cmStep *step) {
    cmReservation *res = step->getCurrentReservationWithFR();
    if (res == nullptr) return false;
    res->rel_ref("KeptFreeSlots");
    return true;
}

Table *tableOf(Key &&key, int current, int last) {
    for (const std::unique_ptr<Table> &t : state.tables)
        if (t->current == current && t->last == last && t->key == key) return t.get();
    state.tables.push_back(
        std::make_unique<Table>(Table{std::move(key), current, last, {}, {}, {}, {}, {}, 0}));
    return state.tables.back().get();
}

}  // namespace

KeptFreeSlots::Known::Known(cmStep *step, Node *node, int whatfor, bool reservation)
    : step(step), node(node) {
    const uint64_t pass = KeptRefusals::openPass();
    // The logs first: the reservation's look-up takes a reference, which
    // D_REFCOUNT would show.
    if (node == nullptr || pass == 0 || !keeping.load() || whatfor != 0 || reservation ||
        walkLogs() || step->adapterReqCount() != 0 || step->rsetReq().type != RSET_NONE ||
        asksCoreAffinity(step) || asksResources(node) || readsReservation(step))
        return;
    if (state.pass != pass) {
        state.tables.clear();
        state.pass = pass;
    }
    const VirtualSpaces &vs = virtual_spaces();
    table = tableOf(Key::of(step, node), vs.getCurrentVirtualSpace(),
                    vs.getLastInterferingVirtualSpace());
}

KeptFreeSlots::Known::~Known() = default;

bool KeptFreeSlots::Known::open() const {
    // The rejections change on the request threads.
    return table != nullptr && state.pass == KeptRefusals::openPass() &&
           step->rejectList.count == 0;
}

bool KeptFreeSlots::Known::find(cmMachine *machine, int index, Answer &answer) const {
    if (!open()) return false;
    if (index < 0 || static_cast<size_t>(index) >= table->by_index.size()) return false;
    const auto at = static_cast<size_t>(index);
    const Record &r = table->by_index[at];
    if (r.machine != machine || r.generation != machine_check::generationAt(index) ||
        r.timeline != machine_check::timelineGeneration())
        return false;
    answer = Answer{r.rc, r.slots, r.texts ? &table->texts[at] : nullptr};
    return true;
}

int KeptFreeSlots::Known::check(Scheduler &scheduler, cmMachine *machine, Machine_Allocation *alloc,
                                bool alone, int &slots) {
    if (!alone || !open() || machine->index_number < 0 || machine->top_dogs.count != 0 ||
        machine->get_rset_support_type() != RSET_NONE ||
        machine->getResourceList().resourceCount() != 0)
        return scheduler.get_free_machine_slots(step, node, alloc, slots, false);
    // Read before the check, so that a write during it leaves the record
    // stale rather than wrong.
    const uint64_t generation = machine_check::generation(machine);
    const uint64_t timeline = machine_check::timelineGeneration();
    std::vector<string> texts;
    KeptRefusals::takeNotKeepable();
    reason_capture::into(&texts);
    const int rc = scheduler.get_free_machine_slots(step, node, alloc, slots, false);
    reason_capture::into(nullptr);
    if (KeptRefusals::takeNotKeepable() || rc < -2 || rc > 0 ||
        !KeptRefusals::startReadsNoName(machine))
        return rc;
    const auto index = static_cast<size_t>(machine->index_number);
    if (table->by_index.size() <= index) table->by_index.resize(index + 1);
    const bool any = !texts.empty();
    if (any) {
        if (table->texts.size() <= index) table->texts.resize(index + 1);
        table->texts[index] = SchedulingReasons::hashed(std::move(texts));
    }
    table->by_index[index] =
        Record{machine, timeline, generation, rc == 0 ? slots : 0, static_cast<int16_t>(rc), any};
    return rc;
}

KeptFreeSlots::Entries *KeptFreeSlots::Known::entries() const {
    return open() ? &table->entries : nullptr;
}

const KeptFreeSlots::Stretch *KeptFreeSlots::Known::stretch(uint64_t order, size_t position,
                                                            unsigned &still) const {
    if (!open() || position >= table->stretches.size()) return nullptr;
    const Stretch &s = table->stretches[position];
    if (s.order != order || s.order == 0 || machine_check::timelineGeneration() != s.timeline)
        return nullptr;
    still = 0;
    for (int i = 0; i < s.bands; i++)
        if (machine_check::bandStarted(s.band[i]) == s.started[i]) still |= 1u << i;
    return &s;
}

bool KeptFreeSlots::Known::beginStretch(Stretch &s) const {
    for (int i = 0; i < s.bands; i++) {
        // Done read before begun: equal, no write was under way in between.
        const uint64_t ended = machine_check::bandEnded(s.band[i]);
        s.started[i] = machine_check::bandStarted(s.band[i]);
        if (s.started[i] != ended) return false;
    }
    s.timeline = machine_check::timelineGeneration();
    return true;
}

void KeptFreeSlots::Known::keepStretch(size_t position, const Stretch &stretch) {
    if (!open()) return;
    if (table->stretches.size() <= position) roomForStretches(position + 1);
    Stretch &s = table->stretches[position];
    table->replaced[position] = s;
    s = stretch;
    s.serial = ++table->serial;
    // Each position entered behind those of as many slots or more: they
    // come in order and mostly alike, so few move, and nothing is
    // allocated.
    size_t n = 0;
    for (uint64_t left = s.passed; left != 0; left &= left - 1, n++) {
        const auto position = static_cast<uint8_t>(std::countr_zero(left));
        const int32_t slots = s.slots[position];
        size_t at = n;
        for (; at > 0 && s.slots[s.most[at - 1]] < slots; at--) s.most[at] = s.most[at - 1];
        s.most[at] = position;
    }
}

void KeptFreeSlots::Known::roomForStretches(size_t count) {
    // Whether the pass is open may change during the walk: room is made
    // regardless.
    if (table != nullptr && table->stretches.size() < count) {
        table->stretches.resize(count);
        table->replaced.resize(count);
    }
}

const KeptFreeSlots::Stretch *KeptFreeSlots::Known::keptAs(size_t position, uint64_t serial) const {
    if (table == nullptr || position >= table->stretches.size()) return nullptr;
    if (table->stretches[position].serial == serial) return &table->stretches[position];
    if (table->replaced[position].serial == serial) return &table->replaced[position];
    return nullptr;
}

void KeptFreeSlots::keepForTesting(bool on) {
    keeping.store(on);
}
