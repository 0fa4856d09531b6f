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
    // uses; the caller keeps the step's write lock held, and no lock of its
    // machines, while the item runs.
    // A null step or list ends the process.
    AssignCpuUsagesWorkItem(cmStep *step, const SimpleVector<MachineUse> *uses, Node *node);
    ~AssignCpuUsagesWorkItem() override;

    // On machines whose execution daemon reported since start-up only: a
    // usage without processor usages gets them from the machine; each is
    // charged to the machine's module manager, and their union to its CPU
    // manager, under the machine's write lock (a machine under two nodes of
    // the step is reached by two items at once).
    ResultItem *do_work() override;

private:
    cmStep *cm_step;
    SimpleVector<MachineUse> nmu_list;
    Node *node;
};
