#include "cm/preempt/PreemptResourcesTrackerCharge.h"

#include <algorithm>
#include <numeric>
#include <typeinfo>

#include "cm/core/cm.h"
#include "cm/preempt/PreemptResourcesTrackerSupport.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/step/cmStep.h"
#include "cm/timed/PreemptResourcesTrackerWorkItem.h"
#include "lib/job/Node.h"

namespace tracker {

namespace {

// Whether two of the nodes list one machine. The list of them all is kept
// from charge to charge: made anew, its allocation cost the calling thread
// more than the sort.
bool listsAMachineTwice(const std::vector<Node *> &nodes, int machines) {
    if (nodes.size() < 2) return false;
    static thread_local std::vector<Machine *> all;
    all.clear();
    all.reserve(static_cast<size_t>(machines));
    for (Node *n : nodes)
        for (int i = 0; i < n->machineCount(); i++) all.push_back(n->machineAt(i).machine);
    std::sort(all.begin(), all.end());
    return std::adjacent_find(all.begin(), all.end()) != all.end();
}

// Asks for the first lines of the place's machine (its type, for the
// cast) and usage (its count), by address only.
void prefetchPlace(const Node::MachinePlace &place) {
    __builtin_prefetch(place.machine);
    __builtin_prefetch(place.usage);
}

}  // namespace

MachineCharge::MachineCharge(cmStep *step, _backfill_preempt_method method)
    : _step(step),
      _method(method),
      _settings(PreemptResourcesTrackerWorkItem::settingsFor(step, method)) {}

std::unique_ptr<MachineCharge> MachineCharge::make(cmStep *step, _backfill_preempt_method method,
                                                   bool migration) {
    if (scaleAcrossMain()) return nullptr;
    std::vector<Node *> nodes;
    int count = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->cmGetFirstNode(nc, migration); n != nullptr;
         n = step->cmGetNextNode(nc, migration)) {
        nodes.push_back(n);
        count += n->machineCount();
    }
    if (listsAMachineTwice(nodes, count)) return nullptr;
    // The slices of the cut, each read by the claimer that takes it.
    const int per = poolChunkSize(count);
    std::unique_ptr<MachineCharge> charge(new MachineCharge(step, method));
    for (Node *n : nodes) {
        // As an item of the node would, were it made here.
        if (n->machineCount() > 0) StepRequirementsWorkItem::makeFirstLevel(n);
        const int per_instance = n->initiatorCount(0);
        for (int begin = 0; begin < n->machineCount(); begin += per)
            charge->_slices.push_back(
                {n, begin, std::min(begin + per, n->machineCount()), per_instance});
    }
    charge->_results.assign(charge->_slices.size(), nullptr);
    charge->_slice_initiators.assign(charge->_slices.size(), 0);
    cm *process = cm::thecm;
    charge->_pool = process != nullptr ? process->cm_thread_pool : nullptr;
    const size_t threads =
        charge->_pool != nullptr ? static_cast<size_t>(charge->_pool->getNumThreads()) : 1;
    // The calling thread is one of the threads.
    charge->_takers = std::max<size_t>(std::min(threads, charge->_slices.size()), 1) - 1;
    return charge;
}

void MachineCharge::chargeSlice(size_t k) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    const Slice &slice = _slices[k];
    const size_t size = static_cast<size_t>(slice.end - slice.begin);
    auto *reset = new std::vector<cmMachine *>;
    auto *add = new std::vector<cmMachine *>;
    auto *apply = new std::vector<cmMachine *>;
    auto *usages = new std::vector<NodeMachineUsage *>;
    for (auto *list : {reset, add, apply}) list->reserve(size);
    usages->reserve(size);
    // A machine without a usage in the node is left out, as in the cut.
    int initiators = 0;
    // The first walk over the slice's machines and usages, whose lines were
    // last written on the calling thread: they are asked for ahead of it.
    const int ahead = static_cast<int>(MACHINES_AHEAD);
    for (int i = slice.begin; i < slice.end && i < slice.begin + ahead; i++)
        prefetchPlace(slice.node->machineAt(i));
    for (int i = slice.begin; i < slice.end; i++) {
        if (i + ahead < slice.end) prefetchPlace(slice.node->machineAt(i + ahead));
        const Node::MachinePlace &place = slice.node->machineAt(i);
        // The type compare spares the cast's walk for the usual machine.
        cmMachine *machine = place.machine != nullptr && typeid(*place.machine) == typeid(cmMachine)
                                 ? static_cast<cmMachine *>(place.machine)
                                 : dynamic_cast<cmMachine *>(place.machine);
        if (machine == nullptr || place.usage == nullptr) continue;
        initiators += slice.per_instance * place.usage->count();
        for (auto *list : {reset, add, apply}) list->push_back(machine);
        usages->push_back(place.usage);
    }
    _slice_initiators[k] = initiators;
    WorkItem *parts[] = {
        new InitializeRequirementsWorkItem(_step, reset, _method, _settings),
        new IncreaseRequirementsByStepWorkItem(_step, add, usages, _method, slice.node, _settings),
        new DecreaseRealWorkItem(_step, apply, _method, false, _settings)};
    ResultItem *last = nullptr;
    auto runPart = [&last](WorkItem *w) {
        w->get_ref(LABEL);
        if (last != nullptr) {
            last->get_ref(LABEL);
            last->rel_ref(LABEL);
        }
        last = w->do_work();
        w->rel_ref(LABEL);
    };
    {
        // The application writes every machine the reset and the
        // accumulation wrote, here and under the same locks, and counts
        // each: one count a machine rather than three.
        const machine_check::VirtualWritesCountedAfter counted_by_application;
        runPart(parts[0]);
        runPart(parts[1]);
    }
    runPart(parts[2]);
    if (last != nullptr) last->get_ref(LABEL);
    _results[k] = last;
}

int MachineCharge::initiators() const {
    return std::accumulate(_slice_initiators.begin(), _slice_initiators.end(), 0);
}

MachineCharge::~MachineCharge() {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    for (ResultItem *r : _results)
        if (r != nullptr) r->rel_ref(LABEL);
}

void MachineCharge::run() {
    if (_takers == 0)
        for (size_t k = 0; k < _slices.size(); k++) chargeSlice(k);
    else
        runAlongside(*_pool, _takers, _slices.size(), [this](size_t k) { chargeSlice(k); });
}

void MachineCharge::takeResults(
    const std::function<void(PreemptResourcesTrackerResultItem &)> &apply) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    for (ResultItem *&r : _results) {
        if (auto *res = dynamic_cast<PreemptResourcesTrackerResultItem *>(r)) apply(*res);
        if (r != nullptr) r->rel_ref(LABEL);
        r = nullptr;
    }
}

}  // namespace tracker
