// A candidate placement of one step at one virtual space: per node
// requirement the machines chosen (run_list) and those held as fill-in
// outside the step's preferences (non_pref_list), with the per-node check
// caches of the placement. Reference counted: the creator takes the first
// reference, the last rel_ref deletes it (and the chain of coscheduled
// solutions behind it). Everything but the count is used by the one thread
// that places the step.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "lib/util/BitVector.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"
#include "lib/util/Vector.h"

class Machine_Allocation;
class MetaResourceAllocation;
class cmHxBlock;
class cmIsland;
class cmStep;
struct Slot;

class Accumulator final {
public:
    // n is the length of every per-node array (the step's getMaxNodes).
    explicit Accumulator(int n);
    ~Accumulator();
    Accumulator(const Accumulator &) = delete;
    Accumulator &operator=(const Accumulator &) = delete;

    // The label names the caller; written under DBG_REFCOUNT ("+REF"/"-REF").
    virtual int get_ref(const char *label);
    // Deletes the solution at 0; a count below 0 aborts the process.
    virtual int rel_ref(const char *label);
    virtual int display_ref();

    void incrementTaskCount(int n) { task_count += n; }
    int taskCount() const { return task_count; }
    void setTaskCount(int n) { task_count = n; }

    // The solution of the next step of a coscheduled set; the chain holds
    // the reference the setter hands over, and the destructor releases it.
    Accumulator *nextAccumulator() const { return _next; }
    void nextAccumulator(Accumulator *next) { _next = next; }
    cmHxBlock *hxBlock() const { return _hx_block; }
    // Holds block (counted; null for none) in place of the one held before.
    void hxBlock(cmHxBlock *block);

    MetaResourceAllocation *getMetaResourceAllocation() const { return _meta_resource_allocation; }
    // Releases the allocation held, keeps m with a reference of its own.
    void setMetaResourceAllocation(MetaResourceAllocation *m);

    // Calls fn on every allocation of every node: run_list, then
    // non_pref_list, head to tail; the lists' cursors do not move. Returns 0.
    int traverseMachineAllocations(void (Machine_Allocation::*fn)());

    // The solution as text into out; a prefix containing "5U0" asks for the
    // report form (">:" lines).
    string &format(string &out, cmStep *step, const string &prefix);

    // ---- per node requirement, index 0 .. max_nodes - 1 ----
    // One reference held on every element of both lists.
    std::unique_ptr<UiList<Machine_Allocation>[]> run_list;
    std::unique_ptr<UiList<Machine_Allocation>[]> non_pref_list;
    std::unique_ptr<Slot *[]> slot_anchor;  // owned, ascending time
    std::unique_ptr<Vector<int>[]> run_list_cpu;
    std::unique_ptr<int[]> num_slots;
    std::unique_ptr<int[]> nodes_needed;
    std::unique_ptr<int[]> num_tasks;
    std::unique_ptr<int[]> minInstances;
    std::unique_ptr<int[]> maxInstances;
    std::unique_ptr<int[]> run_list_count;
    Vector<int> non_pref_node{0, 5};
    int master_needed = 0;
    int workers_needed = 0;
    int top_row = 0;
    int mpl_id = 0;
    int node_count = 0;
    int min_workers_needed = 0;
    UiList<cmStep> preempt_steps;  // not owned
    uint64_t fabric = 0;
    // The check caches (Hard::reuse_check), indexed by machine index_number;
    // made by the placement driver, owned, handed on between fabric attempts.
    SimpleVector<BitVector *> stepVector_checkHistory{0, 5};
    SimpleVector<BitVector *> stepVector_reusable{0, 5};
    BitVector *stepVector_unusable = nullptr;
    // Machines of node i counted both in its run list and in a later node's
    // non-preferred list.
    std::unique_ptr<int[]> overlap_non_pref_number;
    int index = -1;
    string index_list;
    cmIsland *cm_island = nullptr;
    int task_count = 0;
    const int max_nodes;

private:
    Accumulator *_next = nullptr;                                 // owned
    cmHxBlock *_hx_block = nullptr;                               // referenced
    MetaResourceAllocation *_meta_resource_allocation = nullptr;  // referenced
    std::atomic<int> ref_count{0};  // changed only through ref_count_change
};
