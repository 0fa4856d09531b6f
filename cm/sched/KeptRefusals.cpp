// The kept refusals of a pass: per machine index, one record per step key
// and timeline position, valid while the machine's check generation and
// the timeline's stay as they were when its check began; and the refusals
// of the top-dog search's probes, per step key and the moving space's time
// (see ProbeTable).
#include "cm/sched/KeptRefusals.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>

#include "cm/machine/cmMachine.h"
#include "cm/place/KeptWalks.h"
#include "cm/queue/ClassRec.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/sched/ReasonCapture.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvRunpolicy.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/util/Expression.h"
#include "lib/util/VirtualSpaces.h"

namespace {

using StepKey = KeptRefusals::Known::Key;

struct Record {
    cmMachine *machine = nullptr;
    uint64_t timeline = 0, generation = 0;
    // The machine's last change (machine_check::lastChange), for a probe's.
    uint64_t last_change = 0;
    KeptRefusals::Refusal refusal;
};

// A space of a probe's span after the moving one: its slot and serial.
struct SpanSlot {
    int slot;
    uint64_t serial;
    bool operator==(const SpanSlot &) const = default;
};

// The refusals of probes at one time, made where the current space was
// copied from V0 within the pass and only moved since, and the span after
// it held these slots at these serials. Such a space holds, on a machine
// not changed since it was made (its last change at most the space's
// made_at), V0 brought to its time by the containers' ends, so the space of
// a later probe at the same time holds the same on a machine unchanged
// since. A record answers a later check there when the machine's last
// change is the one it was made at and at most the made_at of the current
// space, and the span holds the same slots at the same serials, in order,
// with at most some top dogs' spaces added (booked, copied from V0, not
// moved since, made before the machine's last change): on a machine that
// holds no top dog, such a space only adds refusals, in the same words
// (docs/backfill.md, "The top-dog start search").
struct ProbeTable {
    StepKey key;
    long time;
    std::vector<SpanSlot> span;
    std::deque<Record> by_index;  // machine null: none kept
};

// The timeline's current probe, if it is one: read once per timeline
// generation.
struct ProbeView {
    uint64_t timeline = 0;
    bool read = false;
    bool probe = false;
    long time = 0;
    uint64_t made_at = 0;
    struct Entry {
        SpanSlot at;
        // A booked top dog's space that may be added (see ProbeTable).
        bool may_add;
        uint64_t made_at;
    };
    std::vector<Entry> span;
};

}  // namespace

// By machine index: a walk finds its key's table once and each machine's
// record in one step. A record stays where it is as the table grows, so
// that a walk may hold the refusals it passed over while its visits add
// others.
struct KeptRefusals::Known::Table {
    StepKey key;
    int current, last;
    std::deque<Record> by_index;  // machine null: none kept
};

namespace {

using Table = KeptRefusals::Known::Table;

std::atomic<bool> keeping{true};

// The dispatching thread's pass.
struct State {
    int depth = 0;
    std::vector<std::unique_ptr<Table>> tables;  // few: one per key and position
    std::vector<std::unique_ptr<ProbeTable>> probe_tables;
    // Slots made after this serial were made within the pass.
    uint64_t first_serial = 0;
    ProbeView view;
    // The probe tables that answer at the view for one key, with the
    // least made_at a machine's last change may reach.
    StepKey matched_key;
    uint64_t matched_timeline = 0;
    size_t matched_tables = 0;
    bool matched = false;
    std::vector<std::pair<const ProbeTable *, uint64_t>> matching;
    bool not_keepable = false;
};
thread_local State state;
// Numbers the thread's outermost passes.
thread_local uint64_t passes_opened = 0;

// The log categories the check and what it calls write to.
bool checkLogs() {
    for (uint64_t flag : {DBG_SCHEDULE, DBG_DETAIL, DBG_TRACE, DBG_CONSUMABLE, DBG_RESERVATION})
        if (dprintf_flag_is_set(flag)) return true;
    return false;
}

// The machine's START answers alike for every step: evaluated without any
// context it reads no name and still gives a value.
bool startReadsNoName(cmMachine *machine) {
    ZvRunpolicy *policy = machine->getCurrentRunpolicy();
    if (policy == nullptr) return false;
    int value = -1;
    return evaluate_bool(policy->get_start_expression(), nullptr, nullptr, nullptr, value) >= 0;
}

Table *tableOf(const StepKey &key, int current, int last) {
    for (const std::unique_ptr<Table> &t : state.tables)
        if (t->current == current && t->last == last && t->key == key) return t.get();
    return nullptr;
}

// Files record at its machine's index, in place of what was there.
template <class T>
Record &store(T &table, Record record) {
    const auto index = static_cast<size_t>(record.machine->index_number);
    if (table.by_index.size() <= index) table.by_index.resize(index + 1);
    return table.by_index[index] = std::move(record);
}

template <class T>
const Record *find(const T *table, cmMachine *machine) {
    const int index = machine->index_number;
    if (table == nullptr || index < 0 || static_cast<size_t>(index) >= table->by_index.size())
        return nullptr;
    const Record &r = table->by_index[static_cast<size_t>(index)];
    return r.machine == machine ? &r : nullptr;
}

bool madeInPass(const machine_check::Space &s) {
    return s.made > state.first_serial;
}

const ProbeView &probeView() {
    ProbeView &v = state.view;
    const uint64_t timeline = machine_check::timelineGeneration();
    if (v.read && v.timeline == timeline) return v;
    v.read = true;
    v.timeline = timeline;
    v.probe = false;
    v.span.clear();
    const VirtualSpaces &vs = virtual_spaces();
    const int current = vs.getCurrentVirtualSpace();
    const int last = vs.getLastInterferingVirtualSpace();
    if (current < 1 || last < current) return v;
    const machine_check::Space moving = machine_check::space(vs.vsMap(current));
    if (!moving.from_v0 || !madeInPass(moving)) return v;
    for (int p = current + 1; p <= last; p++) {
        const int slot = vs.vsMap(p);
        if (slot < 0) return v;
        const machine_check::Space s = machine_check::space(slot);
        const bool may_add = s.booked != 0 && s.booked == s.serial && s.from_v0 && madeInPass(s);
        v.span.push_back(ProbeView::Entry{SpanSlot{slot, s.serial}, may_add, s.made_at});
    }
    v.probe = true;
    v.time = vs.getTimeAtCurrentVirtualSpace();
    v.made_at = moving.made_at;
    return v;
}

// Whether table answers at view: the least made_at a machine's last change
// may reach, or none.
bool answersAt(const ProbeTable &table, const ProbeView &view, uint64_t &limit) {
    if (table.time != view.time) return false;
    limit = view.made_at;
    size_t t = 0;
    for (const ProbeView::Entry &e : view.span) {
        if (t < table.span.size() && table.span[t] == e.at) {
            t++;
            continue;
        }
        if (!e.may_add) return false;
        limit = std::min(limit, e.made_at);
    }
    return t == table.span.size();
}

// The probe tables answering for key at the timeline as it is.
const std::vector<std::pair<const ProbeTable *, uint64_t>> &matching(const StepKey &key) {
    const ProbeView &view = probeView();
    if (state.matched && state.matched_timeline == view.timeline &&
        state.matched_tables == state.probe_tables.size() && state.matched_key == key)
        return state.matching;
    state.matched = true;
    state.matched_timeline = view.timeline;
    state.matched_tables = state.probe_tables.size();
    state.matched_key = key;
    state.matching.clear();
    if (!view.probe) return state.matching;
    for (const std::unique_ptr<ProbeTable> &t : state.probe_tables) {
        uint64_t limit = 0;
        if (t->key == key && answersAt(*t, view, limit))
            state.matching.emplace_back(t.get(), limit);
    }
    return state.matching;
}

// A probe's refusal of machine answering now for key.
const Record *findProbe(const StepKey &key, cmMachine *machine) {
    if (state.probe_tables.empty()) return nullptr;
    const uint64_t last_change = machine_check::lastChange(machine);
    for (const auto &[table, limit] : matching(key)) {
        const Record *r = find(table, machine);
        if (r != nullptr && r->last_change == last_change && last_change <= limit) return r;
    }
    return nullptr;
}

void keepProbe(StepKey key, const ProbeView &view, Record record) {
    std::vector<SpanSlot> span;
    span.reserve(view.span.size());
    for (const ProbeView::Entry &e : view.span) span.push_back(e.at);
    ProbeTable *table = nullptr;
    for (const std::unique_ptr<ProbeTable> &t : state.probe_tables)
        if (t->time == view.time && t->span == span && t->key == key) {
            table = t.get();
            break;
        }
    if (table == nullptr) {
        state.probe_tables.push_back(std::make_unique<ProbeTable>(
            ProbeTable{std::move(key), view.time, std::move(span), {}}));
        table = state.probe_tables.back().get();
    }
    store(*table, std::move(record));
}

}  // namespace

KeptRefusals::Pass::Pass() {
    if (state.depth++ == 0) {
        passes_opened++;
        state.first_serial = machine_check::spaceSerial();
        state.view.read = false;
        state.matched = false;
    }
}

KeptRefusals::Pass::~Pass() {
    if (--state.depth == 0) {
        state.tables.clear();
        state.probe_tables.clear();
        state.matching.clear();
        state.matched = false;
        KeptWalks::forget();
    }
}

KeptRefusals::Check::Check(cmStep *step, Node *node, cmMachine *machine)
    : step(step), node(node), machine(machine) {
    if (state.depth == 0 || !keeping.load() || machine->index_number < 0 ||
        step->adapterReqCount() != 0 || step->rejectList.count != 0 ||
        machine->top_dogs.count != 0 || checkLogs())
        return;
    // Read before the check, so that a write during it leaves the record
    // stale rather than wrong.
    generation = machine_check::generation(machine);
    timeline = machine_check::timelineGeneration();
    last_change = machine_check::lastChange(machine);
    const VirtualSpaces &vs = virtual_spaces();
    const StepKey key = StepKey::of(step, node);
    const Record *r = find(
        tableOf(key, vs.getCurrentVirtualSpace(), vs.getLastInterferingVirtualSpace()), machine);
    if (r == nullptr || r->generation != generation || r->timeline != timeline)
        r = findProbe(key, machine);
    if (r != nullptr) {
        Known::addReasons(r->refusal);
        held_ = true;
        rc_ = r->refusal.rc;
        return;
    }
    // A probe's refusal is kept only where the moving space holds what
    // V0 brought to its time does.
    const ProbeView &view = probeView();
    probe = view.probe && view.timeline == timeline && last_change <= view.made_at;
    capturing = true;
    state.not_keepable = false;
    reason_capture::into(&reasons);
}

KeptRefusals::Check::~Check() {
    if (capturing) reason_capture::into(nullptr);
}

void KeptRefusals::Check::done(int rc, bool checked_alone) {
    if (!capturing) return;
    reason_capture::into(nullptr);
    capturing = false;
    if (rc >= 0 || state.not_keepable || !startReadsNoName(machine)) return;
    const VirtualSpaces &vs = virtual_spaces();
    const int current = vs.getCurrentVirtualSpace();
    const int last = vs.getLastInterferingVirtualSpace();
    Refusal refusal{rc, checked_alone, SchedulingReasons::hashed(std::move(reasons))};
    StepKey key = StepKey::of(step, node);
    Table *table = tableOf(key, current, last);
    if (table == nullptr) {
        state.tables.push_back(std::make_unique<Table>(Table{key, current, last, {}}));
        table = state.tables.back().get();
    }
    const Record &made =
        store(*table, Record{machine, timeline, generation, last_change, std::move(refusal)});
    // The view is the one the check began at while the timeline stays.
    if (probe && machine_check::timelineGeneration() == timeline &&
        machine_check::lastChange(machine) == last_change)
        keepProbe(std::move(key), probeView(), made);
}

KeptRefusals::Known::Known(cmStep *step, Node *node) : step(step) {
    // The log categories are read once per walk: they change only on a
    // reconfiguration.
    if (node == nullptr || state.depth == 0 || !keeping.load() || step->adapterReqCount() != 0 ||
        checkLogs())
        return;
    key_ = std::make_shared<const Key>(StepKey::of(step, node));
}

KeptRefusals::Known::~Known() = default;

bool KeptRefusals::Known::applies() const {
    return key_ != nullptr && state.depth != 0 && step->rejectList.count == 0;
}

const KeptRefusals::Refusal *KeptRefusals::Known::find(cmMachine *machine) const {
    const VirtualSpaces &vs = virtual_spaces();
    const int current = vs.getCurrentVirtualSpace();
    const int last = vs.getLastInterferingVirtualSpace();
    // The key's table, once there is one at this position.
    if (table == nullptr || table_current != current || table_last != last) {
        table = tableOf(*key_, current, last);
        table_current = current;
        table_last = last;
    }
    const Record *r = ::find(table, machine);
    if (r == nullptr || r->generation != machine_check::generation(machine) ||
        r->timeline != machine_check::timelineGeneration())
        r = findProbe(*key_, machine);
    return r != nullptr ? &r->refusal : nullptr;
}

void KeptRefusals::Known::addReasons(const Refusal &refusal) {
    SchedulingReasons::addReasons(refusal.reasons);
}

void KeptRefusals::notKeepable() {
    state.not_keepable = true;
}

void KeptRefusals::keepForTesting(bool on) {
    keeping.store(on);
}

uint64_t KeptRefusals::openPass() {
    return state.depth != 0 ? passes_opened : 0;
}

bool KeptRefusals::takeNotKeepable() {
    const bool said = state.not_keepable;
    state.not_keepable = false;
    return said;
}

bool KeptRefusals::startReadsNoName(cmMachine *machine) {
    return ::startReadsNoName(machine);
}

bool KeptRefusals::checkLogsOn() {
    return checkLogs();
}
