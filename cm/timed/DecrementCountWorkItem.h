// The release of one node of a leaving step on a group of its machines, run
// on the central manager's thread pool, and the split of a step's machines
// into such groups.
#pragma once

#include <vector>

#include "lib/thread/ThreadPool.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class Node;
class NodeMachineUsage;
class cmMachine;
class cmStep;

class DecrementCountWorkItem : public WorkItem {
public:
    // One group: machines of one node and the node's usage of each.
    struct Batch {
        Node *node;
        SimpleVector<cmMachine *> *machines;       // owned
        SimpleVector<NodeMachineUsage *> *usages;  // owned
    };

    // Machines per item for machines machines over threads pool threads:
    // an even share, at least min_per_thread.
    static int machinesPerItem(int machines, int threads, int min_per_thread);
    // The groups of the step's nodes (migration nodes with migration), at
    // most per_item machines each and never across two nodes; initiators
    // gets the step's initiators on those machines. The caller owns the
    // lists of every batch.
    static std::vector<Batch> split(cmStep *step, bool migration, int per_item, int &initiators);

    // Takes over both lists and a reference on the step. A null step or
    // list is fatal.
    DecrementCountWorkItem(cmStep *step, SimpleVector<cmMachine *> *machines,
                           SimpleVector<NodeMachineUsage *> *usages, Node *node);
    ~DecrementCountWorkItem() override;

    // Under each machine's write lock in turn (and no other lock): the step
    // leaves the machine's running steps, its run class, task and step
    // counts and exclusive use go back (unless a backfill preemption gave
    // them back already), then its processors and windows (unless the
    // machine still counts the step as unaccounted since its recovery), and
    // its consumables on the machine, every kind.
    ResultItem *do_work() override;

private:
    cmStep *cm_step;  // referenced
    SimpleVector<cmMachine *> *machine_list;
    // Entry i is the node's usage of machine i.
    SimpleVector<NodeMachineUsage *> *machine_usage_list;
    Node *node;  // not owned
    // Under the backfill scheduler, a step whose preemption gave its counts
    // back already.
    bool hard_and_preempted;
    string step_id;
    string class_name;
    bool not_shared;
    bool slice_not_shared;
    int node_init_count;
};
