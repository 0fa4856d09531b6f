#include "cm/preempt/PreemptResourcesTrackerCharge.h"

#include "cm/preempt/PreemptResourcesTrackerSupport.h"
#include "cm/timed/PreemptResourcesTrackerWorkItem.h"

namespace tracker {

namespace {

// Its parts one after another on one thread; the result is the last
// part's. Holds one reference on each part.
class ChainWorkItem : public WorkItem {
public:
    explicit ChainWorkItem(std::vector<WorkItem *> parts) : _parts(std::move(parts)) {
        for (WorkItem *w : _parts) w->get_ref(LABEL);
    }
    ~ChainWorkItem() override {
        for (WorkItem *w : _parts) w->rel_ref(LABEL);
    }
    ResultItem *do_work() override {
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
    static constexpr const char *LABEL = "tracker::ChainWorkItem";
    std::vector<WorkItem *> _parts;
};

}  // namespace

std::unique_ptr<MachineCharge> MachineCharge::make(cmStep *step, _backfill_preempt_method method,
                                                   bool migration) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    if (scaleAcrossMain()) return nullptr;
    Slices cut = sliceStep(step, migration);
    if (cut.shared_machine) {
        freeSlices(cut);
        return nullptr;
    }
    std::unique_ptr<MachineCharge> charge(new MachineCharge);
    charge->_initiators = cut.initiators;
    for (Slice &s : cut.slices) {
        auto *reset = new InitializeRequirementsWorkItem(step, s.machines, method);
        auto *add = new IncreaseRequirementsByStepWorkItem(
            step, new std::vector<cmMachine *>(*s.machines), s.usages, method, s.node);
        auto *apply =
            new DecreaseRealWorkItem(step, new std::vector<cmMachine *>(*s.machines), method);
        WorkItem *w = new ChainWorkItem({reset, add, apply});
        w->get_ref(LABEL);
        charge->_items.insert_last(w);
    }
    return charge;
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
