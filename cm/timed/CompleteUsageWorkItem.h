// The completion of a starting step's usage data (processor sets and
// adapter windows) on a slice of one node's machines, run on the central
// manager's thread pool.
#pragma once

#include <vector>

#include "cm/sched/AdapterChecks.h"
#include "lib/thread/ThreadPool.h"

class Machine_Allocation;
class Node;
class cmStep;

// A work item's answer: 0 completed, -2 a resource set or the affinity
// cannot be met, -3 no free adapter.
class CompleteUsageResultItem : public ResultItem {
public:
    explicit CompleteUsageResultItem(int code) : return_code(code) {}
    int getReturnCode() const { return return_code; }

private:
    const int return_code;
};

class CompleteUsageWorkItem : public WorkItem {
public:
    // Takes a reference on the step and copies its adapter requirements, so
    // that items running at once never walk the step's own list. The
    // allocations all belong to node; the caller holds every machine's
    // write lock until each item has answered, and keeps the allocations
    // and go alive as long. A null step or list ends the process.
    CompleteUsageWorkItem(cmStep *step, const std::vector<Machine_Allocation *> *allocs, Node *node,
                          const bool &go);
    ~CompleteUsageWorkItem() override;

    // The scheduler's resource-set check for each allocation that needs
    // processors, its adapter check when the step asks for adapters; stops
    // at the first failure, or before an allocation once go reads false.
    // Takes no lock; the checks change only the allocation they are given.
    ResultItem *do_work() override;

    // Whether the allocation is still without processor sets that the
    // machine or the step binds by.
    static bool needsCpus(cmStep *step, Machine_Allocation *alloc);
    // Whether the step asks for adapters and the allocation holds none.
    static bool needsAdapters(cmStep *step, Machine_Allocation *alloc);

private:
    cmStep *cm_step;
    std::vector<Machine_Allocation *> machine_list;
    Node *node;
    const bool &continue_processing;
    AdapterReqCopies step_req;
};
