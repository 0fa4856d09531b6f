// The kept refusals of a pass: per machine index, one record per step key
// and timeline position, valid while the machine's check generation and
// the timeline's stay as they were when its check began.
#include "cm/sched/KeptRefusals.h"

#include <atomic>

#include "cm/machine/cmMachine.h"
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

// What the check reads of the step.
struct StepKey {
    ClassRec *cls = nullptr;
    string job_class;
    int inits = 0;
    bool not_shared = false;
    bool dstg = false;
    int64_t image = 0;
    int large_page = 0;
    int64_t disk = 0;

    bool operator==(const StepKey &o) const {
        return cls == o.cls && inits == o.inits && not_shared == o.not_shared && dstg == o.dstg &&
               image == o.image && large_page == o.large_page && disk == o.disk &&
               strcmpx(job_class.c_str(), o.job_class.c_str()) == 0;
    }
};

struct Record {
    cmMachine *machine;
    StepKey key;
    int current, last;
    uint64_t timeline, generation;
    int rc;
    std::vector<string> reasons;
};

std::atomic<bool> keeping{true};

// The dispatching thread's pass.
struct State {
    int depth = 0;
    std::vector<std::vector<Record>> by_index;
    bool not_keepable = false;
};
thread_local State state;

// The log categories the check and what it calls write to.
bool checkLogs() {
    for (uint64_t flag : {DBG_SCHEDULE, DBG_DETAIL, DBG_TRACE, DBG_CONSUMABLE, DBG_RESERVATION})
        if (dprintf_flag_is_set(flag)) return true;
    return false;
}

StepKey keyOf(cmStep *step, Node *node) {
    StepKey k;
    k.cls = step->class_rec;
    k.job_class = step->stepVars().jobClass();
    k.inits = node->initiatorCount(0);
    k.not_shared = step->isNotShared();
    k.dstg = step->isDstgStep();
    k.image = step->stepVars().imageSize();
    k.large_page = step->stepVars().largePage();
    k.disk = step->disk_needed;
    return k;
}

// The machine's START answers alike for every step: evaluated without any
// context it reads no name and still gives a value.
bool startReadsNoName(cmMachine *machine) {
    ZvRunpolicy *policy = machine->getCurrentRunpolicy();
    if (policy == nullptr) return false;
    int value = -1;
    return evaluate_bool(policy->get_start_expression(), nullptr, nullptr, nullptr, value) >= 0;
}

Record *find(cmMachine *machine, const StepKey &key, int current, int last) {
    const int index = machine->index_number;
    if (index < 0 || static_cast<size_t>(index) >= state.by_index.size()) return nullptr;
    for (Record &r : state.by_index[static_cast<size_t>(index)])
        if (r.machine == machine && r.current == current && r.last == last && r.key == key)
            return &r;
    return nullptr;
}

}  // namespace

KeptRefusals::Pass::Pass() {
    state.depth++;
}

KeptRefusals::Pass::~Pass() {
    if (--state.depth == 0) state.by_index.clear();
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
    if (Record *r = find(machine, keyOf(step, node), vs.getCurrentVirtualSpace(),
                         vs.getLastInterferingVirtualSpace());
        r != nullptr && r->generation == generation && r->timeline == timeline) {
        for (const string &reason : r->reasons) SchedulingReasons::addReason(reason);
        held_ = true;
        rc_ = r->rc;
        return;
    }
    capturing = true;
    state.not_keepable = false;
    reason_capture::into(&reasons);
}

KeptRefusals::Check::~Check() {
    if (capturing) reason_capture::into(nullptr);
}

void KeptRefusals::Check::done(int rc) {
    if (!capturing) return;
    reason_capture::into(nullptr);
    capturing = false;
    if (rc >= 0 || state.not_keepable || !startReadsNoName(machine)) return;
    const VirtualSpaces &vs = virtual_spaces();
    const int current = vs.getCurrentVirtualSpace();
    const int last = vs.getLastInterferingVirtualSpace();
    StepKey key = keyOf(step, node);
    if (Record *r = find(machine, key, current, last)) {
        r->timeline = timeline;
        r->generation = generation;
        r->rc = rc;
        r->reasons = std::move(reasons);
        return;
    }
    const auto index = static_cast<size_t>(machine->index_number);
    if (state.by_index.size() <= index) state.by_index.resize(index + 1);
    state.by_index[index].push_back(
        {machine, std::move(key), current, last, timeline, generation, rc, std::move(reasons)});
}

void KeptRefusals::notKeepable() {
    state.not_keepable = true;
}

void KeptRefusals::keepForTesting(bool on) {
    keeping.store(on);
}
