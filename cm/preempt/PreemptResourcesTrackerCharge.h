// The machines' share of a started step's real charge in one batch: each
// slice's reset, accumulation and application run one after another in
// one item on the pool, so the step is cut once and the calling thread
// waits for one batch instead of three. The calling thread cuts only
// positions of the nodes' machine lists; each item reads its own slice's
// machines and usages. The records' share stays with the tracker's phases,
// in their order.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "cm/backfill/Hard.h"
#include "lib/thread/ThreadPool.h"

class PreemptResourcesTrackerResultItem;
class cmStep;

namespace tracker {

class MachineCharge {
public:
    // Null when the phases must visit the machines one by one: a machine
    // listed by two nodes (its requirement items run one at a time), or
    // the main cluster of a scale-across set (it accumulates no machine).
    static std::unique_ptr<MachineCharge> make(cmStep *step, _backfill_preempt_method method,
                                               bool migration);
    ~MachineCharge();
    MachineCharge(const MachineCharge &) = delete;
    MachineCharge &operator=(const MachineCharge &) = delete;

    // The step's initiators over its machines, as the accumulation counts
    // them; known once the batch has run.
    int initiators() const;
    // Runs the batch and waits for it, keeping the application's results.
    // The caller holds the step's machines' write locks, as for the charge.
    void run();
    // Gives each kept result to apply, then lets them go.
    void takeResults(const std::function<void(PreemptResourcesTrackerResultItem &)> &apply);

private:
    MachineCharge() = default;

    UiList<WorkItem> _items;
    std::vector<ResultItem *> _results;
    // Each slice's initiators, written by its item.
    std::vector<int> _slice_initiators;
};

}  // namespace tracker
