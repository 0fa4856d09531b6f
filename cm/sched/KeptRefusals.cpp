// The kept refusals of a pass: per machine index, one record per step key
// and timeline position, valid while the machine's check generation and
// the timeline's stay as they were when its check began.
#include "cm/sched/KeptRefusals.h"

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
    KeptRefusals::Refusal refusal;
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

const Record *find(const Table *table, cmMachine *machine) {
    const int index = machine->index_number;
    if (table == nullptr || index < 0 || static_cast<size_t>(index) >= table->by_index.size())
        return nullptr;
    const Record &r = table->by_index[static_cast<size_t>(index)];
    return r.machine == machine ? &r : nullptr;
}

}  // namespace

KeptRefusals::Pass::Pass() {
    if (state.depth++ == 0) passes_opened++;
}

KeptRefusals::Pass::~Pass() {
    if (--state.depth == 0) {
        state.tables.clear();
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
    const VirtualSpaces &vs = virtual_spaces();
    if (const Record *r = find(tableOf(StepKey::of(step, node), vs.getCurrentVirtualSpace(),
                                       vs.getLastInterferingVirtualSpace()),
                               machine);
        r != nullptr && r->generation == generation && r->timeline == timeline) {
        Known::addReasons(r->refusal);
        held_ = true;
        rc_ = r->refusal.rc;
        return;
    }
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
        state.tables.push_back(std::make_unique<Table>(Table{std::move(key), current, last, {}}));
        table = state.tables.back().get();
    }
    const auto index = static_cast<size_t>(machine->index_number);
    if (table->by_index.size() <= index) table->by_index.resize(index + 1);
    table->by_index[index] = Record{machine, timeline, generation, std::move(refusal)};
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
        return nullptr;
    return &r->refusal;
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
