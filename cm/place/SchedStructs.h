// One machine's share of a candidate placement of a step: the machine, the
// CPU sets of its tasks and one adapter allocation per adapter of the
// machine. Reference counted: the last rel_ref deletes it. Everything but
// the count is used by the one thread that places the step.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "lib/config/CpuUsage.h"
#include "lib/config/ZvAdapter_Allocation.h"
#include "lib/util/Hashtable.h"
#include "lib/util/String.h"

class Node;
class ZvAdapter;
class cmMachine;

// Hashes an adapter by its name (h = 5h + c), so that a machine's table
// lists its adapters in the same order in every run.
struct AdapterNameHash {
    size_t operator()(ZvAdapter *adapter) const;
};

// A machine's adapter allocations, one per adapter (compared by identity).
// The table does not own its values: Machine_Allocation does.
typedef Hashtable<ZvAdapter *, ZvAdapter_Allocation *, AdapterNameHash, std::equal_to<ZvAdapter *>>
    AdapterAllocationTable;

class Machine_Allocation {
public:
    // An empty candidate; the caller sets cm_machine.
    Machine_Allocation();
    virtual ~Machine_Allocation();
    Machine_Allocation(const Machine_Allocation &) = delete;
    // Takes o's machine, task counts, preference level and CPU sets (sharing
    // them); keeps its own max_tasks, adapter allocations and count.
    Machine_Allocation &operator=(const Machine_Allocation &o);

    // The label names the caller; written under DBG_REFCOUNT.
    virtual int get_ref(const char *label);
    // Deletes the candidate at 0; a count below 0 aborts the process.
    virtual int rel_ref(const char *label);
    virtual int display_ref();

    // Shares each CPU set of the range (placed before those held already)
    // and records the instance count and preference level they came with.
    void addUsages(std::span<const std::shared_ptr<CpuUsage>> usages, int init_cnt, int pref_level);
    const std::vector<std::shared_ptr<CpuUsage>> &cpuUsages() const { return _cpu_usages; }
    // Gives back the CPU sets beyond num_tasks, the last ones first.
    void scrubUsages();

    // The allocation of one adapter of the machine, made empty on first use.
    ZvAdapter_Allocation *getAdapterAllocation(ZvAdapter *adapter);
    int adapterAllocationCount() const { return static_cast<int>(adpAllocations.size()); }
    AdapterAllocationTable &adapterAllocations() { return adpAllocations; }
    // Exchanges the whole contents of the two tables, so that a scratch
    // candidate's allocations move here instead of being copied.
    void swapAdpAllocations(AdapterAllocationTable &other);
    // Deletes every adapter allocation; the table is left empty.
    void clearAdpAllocations();

    // The machine's line and its adapter allocations, each line begun by
    // prefix, into out (replacing its text). A prefix containing ">:" (the
    // report form, where machines show as an index set) leaves out as it is.
    string &format(string &out, Node *node, const string &prefix);

    cmMachine *cm_machine = nullptr;  // not owned
    int max_tasks = 0;
    int num_tasks = 1;
    int _mcm_pref_level = 0;
    int _init_cnt = 0;

private:
    AdapterAllocationTable adpAllocations{19, 0.75f};
    // A vector, not a deque: most candidates never hold a CPU set, and an
    // empty vector, unlike a deque, allocates nothing.
    std::vector<std::shared_ptr<CpuUsage>> _cpu_usages;

    std::atomic<int> ref_count{0};  // changed only through ref_count_change
};

// One machine offered to a task-geometry row at a time; a list ordered by
// ascending time, owned through its head. The slot holds one reference on
// mach_alloc.
struct Slot {
    int index = 0;
    cmMachine *cm_machine = nullptr;
    time_t time = 0;
    int prefer = 0;
    Machine_Allocation *mach_alloc = nullptr;
    Slot *next = nullptr;

    // Enters this slot after every slot of an equal or smaller time.
    void order_insert(Slot **head);
    // Keeps the head and at most bound slots after it (only the head for a
    // bound of 0 or less); returns how many went.
    static int within_bound(Slot **head, int bound);
    // Deletes this slot and every slot after it, releasing their allocations.
    void delete_list();
};

// A machine with the tasks it can take; a list ordered by descending
// num_tasks. The record holds one reference on mach_alloc.
struct Machine_Tasks {
    int num_tasks = 0;
    cmMachine *cm_machine = nullptr;
    Machine_Allocation *mach_alloc = nullptr;
    Machine_Tasks *next = nullptr;

    // Enters this record after every record of equal or more tasks.
    void order_insert(Machine_Tasks **head);
    void delete_list();
};
