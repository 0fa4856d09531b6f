// The tracker's per-machine work of one phase: a step's machines cut into
// work items of consecutive machines of one node, and the batch of those
// items run on the central manager's thread pool.
//
// Items of a batch run at once, each on its own machines. A machine listed
// in two nodes of the step takes both nodes' uses into its requirements, so
// the requirement phases visit it once per node: it is in two items of one
// batch, and such a batch runs one item at a time, in slice order, on the
// calling thread. The phases that apply the requirements visit it once, in
// its first node's slice, and run at once as any other.
#pragma once

#include <functional>
#include <vector>

#include "lib/thread/ThreadPool.h"
#include "lib/util/UiList.h"

class Node;
class NodeMachineUsage;
class cmMachine;
class cmStep;

class PreemptResourcesTrackerBatch {
public:
    // One work item's machines, in node order, and the node's usage of
    // each (entry i for machine i); both vectors are new, for the item to
    // take over.
    struct Slice {
        Node *node;
        std::vector<cmMachine *> *machines;
        std::vector<NodeMachineUsage *> *usages;  // null unless asked for
    };

    // max(ceil(machines / threads), min_per_thread); threads below 1 count
    // as 1.
    static int machinesPerItem(int machines, int threads, int min_per_thread);

    // The slices of the step's nodes (its migration nodes with migration):
    // at most per_item machines each, never two nodes in one, no empty one.
    // repeated tells whether a machine is listed in more than one node;
    // with each_once it is left out of the later nodes' slices.
    static std::vector<Slice> split(cmStep *step, bool migration, int per_item, bool with_usages,
                                    bool each_once, bool &repeated);
    // The same, per_item from the pool's threads and the central manager's
    // min_machines_per_thread (ZORVA_MIN_MACHINES_PER_THREAD), counted over
    // every machine of the nodes.
    static std::vector<Slice> split(cmStep *step, bool migration, bool with_usages, bool each_once,
                                    bool &repeated);

    // Runs the items, each of which holds one reference of the caller's
    // that is released here (the list is emptied): on the pool, or on this
    // thread in list order when one_at_a_time is set or the central manager
    // has no pool. take is called on this thread once per item, with its
    // result, as the results arrive; the result is released afterwards.
    static void run(UiList<WorkItem> &items, bool one_at_a_time,
                    const std::function<void(ResultItem *)> &take);
};
