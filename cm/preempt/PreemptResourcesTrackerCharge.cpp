#include "cm/preempt/PreemptResourcesTrackerCharge.h"

#include <algorithm>
#include <numeric>

#include "cm/preempt/PreemptResourcesTrackerSupport.h"
#include "cm/step/cmStep.h"
#include "cm/timed/PreemptResourcesTrackerWorkItem.h"
#include "lib/job/Node.h"

namespace tracker {

namespace {

// One slice of one node's machines, positions begin to end of its list,
// read on the pool thread into the parts' lists; then the parts one after
// another on that thread, the result being the last part's. The parts are
// made on the creator's thread with empty lists, which only this item
// fills, before they run. Holds one reference on each part.
class SliceChargeWorkItem : public WorkItem {
public:
    struct Lists {
        std::vector<cmMachine *> *reset;
        std::vector<cmMachine *> *add;
        std::vector<cmMachine *> *apply;
        std::vector<NodeMachineUsage *> *usages;
    };
    // initiators receives the slice's initiators once the item has run.
    SliceChargeWorkItem(Node *node, int begin, int end, int per_instance, Lists lists,
                        std::vector<WorkItem *> parts, int *initiators)
        : _node(node),
          _begin(begin),
          _end(end),
          _per_instance(per_instance),
          _lists(lists),
          _parts(std::move(parts)),
          _initiators(initiators) {
        for (WorkItem *w : _parts) w->get_ref(LABEL);
    }
    ~SliceChargeWorkItem() override {
        for (WorkItem *w : _parts) w->rel_ref(LABEL);
    }
    ResultItem *do_work() override {
        readSlice();
        ResultItem *last = nullptr;
        for (WorkItem *w : _parts) {
            if (last != nullptr) {
                last->get_ref(LABEL);
                last->rel_ref(LABEL);
            }
            last = w->do_work();
        }
        return last;
    }

private:
    // A machine without a usage in the node is left out, as in the cut.
    void readSlice() {
        const size_t size = static_cast<size_t>(_end - _begin);
        for (auto *list : {_lists.reset, _lists.add, _lists.apply}) list->reserve(size);
        _lists.usages->reserve(size);
        int initiators = 0;
        for (int i = _begin; i < _end; i++) {
            const Node::MachinePlace &place = _node->machineAt(i);
            auto *machine = dynamic_cast<cmMachine *>(place.machine);
            if (machine == nullptr || place.usage == nullptr) continue;
            initiators += _per_instance * place.usage->count();
            for (auto *list : {_lists.reset, _lists.add, _lists.apply}) list->push_back(machine);
            _lists.usages->push_back(place.usage);
        }
        *_initiators = initiators;
    }

    static constexpr const char *LABEL = "tracker::SliceChargeWorkItem";
    Node *_node;
    const int _begin;
    const int _end;
    const int _per_instance;
    const Lists _lists;
    std::vector<WorkItem *> _parts;
    int *_initiators;
};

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

}  // namespace

std::unique_ptr<MachineCharge> MachineCharge::make(cmStep *step, _backfill_preempt_method method,
                                                   bool migration) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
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
    // The slices of the cut, each read by its own item.
    const int per = poolChunkSize(count);
    std::unique_ptr<MachineCharge> charge(new MachineCharge);
    size_t slices = 0;
    for (Node *n : nodes) slices += static_cast<size_t>((n->machineCount() + per - 1) / per);
    charge->_slice_initiators.assign(slices, 0);
    int *initiators = charge->_slice_initiators.data();
    for (Node *n : nodes) {
        const int per_instance = n->initiatorCount(0);
        for (int begin = 0; begin < n->machineCount(); begin += per) {
            SliceChargeWorkItem::Lists lists{
                new std::vector<cmMachine *>, new std::vector<cmMachine *>,
                new std::vector<cmMachine *>, new std::vector<NodeMachineUsage *>};
            auto *reset = new InitializeRequirementsWorkItem(step, lists.reset, method);
            auto *add =
                new IncreaseRequirementsByStepWorkItem(step, lists.add, lists.usages, method, n);
            auto *apply = new DecreaseRealWorkItem(step, lists.apply, method, false);
            WorkItem *w =
                new SliceChargeWorkItem(n, begin, std::min(begin + per, n->machineCount()),
                                        per_instance, lists, {reset, add, apply}, initiators++);
            w->get_ref(LABEL);
            charge->_items.insert_last(w);
        }
    }
    return charge;
}

int MachineCharge::initiators() const {
    return std::accumulate(_slice_initiators.begin(), _slice_initiators.end(), 0);
}

MachineCharge::~MachineCharge() {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    for (ResultItem *r : _results) r->rel_ref(LABEL);
    for (WorkItem *w = _items.delete_first(); w != nullptr; w = _items.delete_first())
        w->rel_ref(LABEL);
}

void MachineCharge::run() {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    tracker::run(_items, false, [this](ResultItem *r) {
        r->get_ref(LABEL);
        _results.push_back(r);
    });
}

void MachineCharge::takeResults(
    const std::function<void(PreemptResourcesTrackerResultItem &)> &apply) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    for (ResultItem *r : _results) {
        if (auto *res = dynamic_cast<PreemptResourcesTrackerResultItem *>(r)) apply(*res);
        r->rel_ref(LABEL);
    }
    _results.clear();
}

}  // namespace tracker
