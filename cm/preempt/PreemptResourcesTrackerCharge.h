// The machines' share of a started step's real charge in one batch: each
// slice's reset, accumulation and application run one after another on
// one pool thread, so the step is cut once and the calling thread waits
// for one batch instead of three. The calling thread cuts only positions
// of the nodes' machine lists and hands the pool one claimer per thread
// but its own, then claims beside them; each claimer takes the next slice
// not yet taken, reads its machines and usages and makes and runs its items
// there, so that the calling thread starts at once and the pool's threads
// make and let go of their own items; the calling thread then waits for
// the slices, not for a claimer woken after all were taken. The records'
// share stays with the tracker's phases, in their order.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/timed/PreemptResourcesTrackerWorkItem.h"
#include "lib/thread/ThreadPool.h"

class Node;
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
    // Gives each kept result to apply, in slice order, then lets them go.
    void takeResults(const std::function<void(PreemptResourcesTrackerResultItem &)> &apply);

private:
    // Positions begin to end of the node's machine list.
    struct Slice {
        Node *node;
        int begin;
        int end;
        int per_instance;
    };

    MachineCharge(cmStep *step, _backfill_preempt_method method);
    // Slice k's items made and run on the calling thread; its result and
    // initiators kept in slot k.
    void chargeSlice(size_t k);

    cmStep *const _step;
    const _backfill_preempt_method _method;
    // Asked once by the creator for every slice's items.
    const PreemptResourcesTrackerWorkItem::Settings _settings;
    // Written by the creator before the batch, then only read.
    std::vector<Slice> _slices;
    // The process's pool, when it has one.
    ThreadPool *_pool = nullptr;
    // How many of the pool's threads claim beside the calling thread (none
    // when it charges alone).
    size_t _takers = 0;
    // Slot k is written by the claimer that took slice k only; read once
    // the batch has run (the wait for the slices orders the writes before).
    std::vector<ResultItem *> _results;
    std::vector<int> _slice_initiators;
};

}  // namespace tracker
