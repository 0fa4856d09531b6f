// The processor assignment of one node of a step on a group of its
// machines, run on the central manager's thread pool.
#pragma once

#include "lib/thread/ThreadPool.h"
#include "lib/util/SimpleVector.h"

class Node;
class NodeMachineUsage;
class cmMachine;
class cmStep;

class AssignCpuUsagesWorkItem : public WorkItem {
public:
    // One machine of the node and the node's usage of it.
    struct MachineUse {
        cmMachine *machine;
        NodeMachineUsage *usage;
    };

    // Takes a reference on the step, the node, and each machine and usage of
    // uses; the caller keeps the step's write lock held while the item runs.
    // A null step or list ends the process.
    AssignCpuUsagesWorkItem(cmStep *step, const SimpleVector<MachineUse> *uses, Node *node);
    ~AssignCpuUsagesWorkItem() override;

    // On machines whose execution daemon reported since start-up only: a
    // usage without processor usages gets them from the machine; each is
    // charged to the machine's module manager, and their union to its CPU
    // manager. Takes no machine lock: the step's machines are not changed by
    // others while its processors are assigned.
    ResultItem *do_work() override;

private:
    cmStep *step;
    SimpleVector<MachineUse> uses;
    Node *node;
};
