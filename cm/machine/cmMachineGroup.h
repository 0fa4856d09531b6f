// The central manager's machine group: machines whose scheduling attributes
// are equal, so that the placement engine can judge one member and treat
// the others alike. Each machine belongs to at most one group; the group
// references its members and each member references its group.
//
// Locks: `lock` ("lock for machine group %p") is taken by the grouping step
// (Hard::groupMachine) around isIn, addMachine, delMachine and
// unsetPending on a listed group, and by a member's execution-daemon report
// around setPending, in each case inside the machine's lock; the
// reference count takes no lock.
// A group not yet listed in cm::globalMachineGroupPath is changed without
// its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "cm/core/IntHash.h"
#include "cm/machine/cmMachineSummary.h"
#include "lib/config/RSetSupportType.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/BitArray.h"
#include "lib/util/Hashtable.h"
#include "lib/util/String.h"

class Machine_Allocation;
class cm;
class cmMachine;

class cmMachineGroup {
public:
    typedef Hashtable<int, cmMachine *, hashfunction<int>, std::equal_to<int> > MachineTable;

    cmMachineGroup();
    // Removes every member still in, then frees the summaries.
    virtual ~cmMachineGroup();
    cmMachineGroup(const cmMachineGroup &) = delete;
    cmMachineGroup &operator=(const cmMachineGroup &) = delete;

    // Founds the group with m: a new index and name, m's attributes, and
    // m's summaries, which m gives up. The group must be empty.
    void init(cmMachine &m);
    // m, which has no group, matches the dynamic, static and configured
    // attributes.
    bool canGroup(cmMachine *m);
    // m, which has a group, is a member and still matches the dynamic and
    // static attributes.
    bool isIn(cmMachine *m);
    bool isGroupable_static(cmMachine *m);
    bool isGroupable_config(cmMachine *m);
    bool isGroupable_dynamic(cmMachine *m);

    void addMachine(cmMachine *m);
    void delMachine(cmMachine *m);
    // m must be a member.
    void setPending(cmMachine *m);
    void unsetPending(cmMachine *m);
    bool isPending(cmMachine *m);
    bool isGrouped(cmMachine *m);

    // Members in table order; null at the end.
    cmMachine *getFirstMachine(MachineTable::iterator &it);
    cmMachine *getNextMachine(MachineTable::iterator &it);

    virtual int get_ref(const char *label);
    // Frees the group at 0.
    virtual int rel_ref(const char *label);
    virtual int display_ref();

    // The founding machine's summaries; a missing one is an internal error.
    const ResourceListSummary_t &getResourceListSummary() const;
    const AdapterSummary_t &getAdapterSummary() const;
    const McmMgrSummary_t &getMcmMgrSummary() const;
    const FeatureListSummary_t &getFeatureListSummary() const;
    const PoolListSummary_t &getPoolListSummary() const;
    const RunclassSummary_t &getRunclassSummary() const;
    void cleanAllSummary();

    const char *getName() const { return name.c_str(); }
    int getIndex() const { return index; }
    int getCountAll() const { return countAll; }
    int getCountExclusive() const { return countExclusive; }

    string name;
    int index;
    Semaphore lock;
    BitArray machines;
    BitArray pendingMachines;
    MachineTable htMachines;
    // Changed under `lock`; read by the grouping's canGroup without it.
    std::atomic<int> countAll;
    std::atomic<int> countExclusive;
    std::atomic<int> ref_count;
    int _enforceResources;
    int _enforceCpu;
    int _enforceMemory;
    int _enforceVMemory;
    int _enforceLargePageMemory;
    RSetSupportType _rset_support_type;
    string architecture;
    int cpus;
    int custom_metric;
    double machine_speed;
    int master_node_exclusive;
    string opsys;
    int64_t real_memory;
    int state_avail;
    int64_t large_page_size;
    int64_t large_page_count;
    int64_t total_real_memory;
    int smt_state;
    string level_buffer;
    string machine_mode;
    int max_tasks_per_machine;
    int dstg_max_tasks_per_machine;
    string strStartExpr;
    int pcoreMgrSiblingCnt;
    ResourceListSummary_t *p_rlSummary;
    AdapterSummary_t *p_adpSummary;
    McmMgrSummary_t *p_mcmMgrSummary;
    FeatureListSummary_t *p_flSummary;
    PoolListSummary_t *p_plSummary;
    RunclassSummary_t *p_runclassSummary;
    // Working data of the placement engine.
    std::vector<Machine_Allocation *> sampleMachAllocs;
    std::vector<int> byNode_isQualified;
    int free_machine_slots;

private:
    // 'E' for an exclusive machine, else 'S'.
    static char kind(cmMachine *m);
};

// Ends the process's groups: each listed group loses its members and the
// table's reference. For the process object's destructor.
void releaseMachineGroups(cm &process);
