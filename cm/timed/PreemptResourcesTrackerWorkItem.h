// The preempted-resource tracker's per-machine work on the central
// manager's thread pool: one item per slice of one node's machines, one
// kind per phase (reset the requirements, add or take out the step's use,
// apply them to the virtual or real amounts). The apply items leave the
// totals over machines alone and report their changes in a result, which
// the creator adds up on its own thread.
//
// The items take no lock: the creator's caller holds the step's machines
// locked for write, and each machine belongs to one item of a batch (a
// machine under two nodes of one step is run one item at a time by the
// creator, docs/framework.md).
#pragma once

#include <functional>
#include <typeinfo>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/RunClassRec.h"
#include "lib/thread/ThreadPool.h"
#include "lib/util/Hashtable.h"
#include "lib/util/String.h"

class Node;
class NodeMachineUsage;
class ZvAdapter;
class ZvNetworkUsage;
class cmStep;

// Keys applied: a machine's name, or machine name ":" adapter name.
typedef Hashtable<string, bool, hashfunction<string>, std::equal_to<string> > TrackerKeyTable;

class PreemptResourcesTrackerResultItem : public ResultItem {
public:
    PreemptResourcesTrackerResultItem() : mach_adapter_tab(19, 0.75f) {}

    TrackerKeyTable mach_adapter_tab;
    // Virtual phases: element k is space current + k. Real phase: element 0
    // is the real amount, element k + 1 space k.
    std::vector<int> adj_num_idle_machines;
    cmMachine::IslandIdleMap adj_island_num_idle_machines;
    ClassAvailMap adj_class_num_node_avail;
    ClassAvailMap adj_class_num_init_avail;
};

class PreemptResourcesTrackerWorkItem : public WorkItem {
public:
    // What an item asks the step and the cluster, fixed for a batch: a
    // creator of many items asks once, and items made on pool threads
    // leave the cluster unread.
    struct Settings {
        bool not_shared;
        bool adapter_accounting;
    };
    // A null step answers as a shared step.
    static Settings settingsFor(cmStep *step, _backfill_preempt_method method);

    // Takes over machines and a reference on the step; a null step or
    // vector ends the process.
    PreemptResourcesTrackerWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                                    _backfill_preempt_method method);
    PreemptResourcesTrackerWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                                    _backfill_preempt_method method, const Settings &settings);
    ~PreemptResourcesTrackerWorkItem() override;

    // Only the kinds below do work.
    ResultItem *do_work() override { return nullptr; }

    // The machine's adapters that the step's network usage concerns, in
    // the machine's order.
    static std::vector<ZvAdapter *> selectAdapters(cmMachine *machine, const ZvNetworkUsage &usage);
    static string adapterKey(cmMachine *machine, ZvAdapter *adapter);

protected:
    // The machine's processor manager as the central manager's kind, or
    // null. Every machine of the central manager has managers of exactly
    // that kind, which a type compare finds at a fraction of a cast's walk
    // of the class tree (the casts were a quarter of the pool's time in a
    // large step's charge).
    template <class Kind, class Base>
    static Kind *managerAs(Base *manager) {
        if (manager == nullptr) return nullptr;
        if (typeid(*manager) == typeid(Kind)) return static_cast<Kind *>(manager);
        return dynamic_cast<Kind *>(manager);
    }
    // Each adapter of each of the step's network usages on the machine,
    // with its usage.
    void forSelectedAdapters(cmMachine *machine,
                             const std::function<void(ZvAdapter *, const ZvNetworkUsage &)> &op);
    // Each adapter once per key, skipping keys in skip (may be null) and
    // in tab, where each key is recorded after op.
    void forAdaptersOnce(cmMachine *machine, const TrackerKeyTable *skip, TrackerKeyTable &tab,
                         const std::function<void(ZvAdapter *)> &op);
    // Each adapter of the machine once (one name, one call), for an item
    // whose machines are each listed once, as a slice of one node is: no
    // key is made or kept beyond the machine. seen is the item's scratch,
    // reused from machine to machine so that it allocates once.
    void forMachineAdaptersOnce(cmMachine *machine, std::vector<ZvAdapter *> &seen,
                                void (*op)(ZvAdapter *));

    cmStep *cm_step;
    std::vector<cmMachine *> *machine_list;
    _backfill_preempt_method preemptMethod;
    // Fixed at construction, from the settings.
    bool not_shared;
    // TERMINATE, ASSIGN_STEP, or adapter preemption configured.
    bool adapter_accounting;
};

class InitializeRequirementsWorkItem : public PreemptResourcesTrackerWorkItem {
public:
    using PreemptResourcesTrackerWorkItem::PreemptResourcesTrackerWorkItem;
    ResultItem *do_work() override;
};

// The two requirement kinds: entry i of usages is node's usage of
// machine i.
class StepRequirementsWorkItem : public PreemptResourcesTrackerWorkItem {
public:
    // Takes over usages; a null one ends the process with null_text. Makes
    // the first level of the node's resource requirements, which the items
    // then only read.
    StepRequirementsWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                             std::vector<NodeMachineUsage *> *usages,
                             _backfill_preempt_method method, Node *node, const char *null_text);
    // The same on any thread: the creator made the node's first level
    // (makeFirstLevel) before the batch, and the settings.
    StepRequirementsWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                             std::vector<NodeMachineUsage *> *usages,
                             _backfill_preempt_method method, Node *node, const char *null_text,
                             const Settings &settings);
    ~StepRequirementsWorkItem() override;

    // The first level of the node's and its tasks' resource requirements,
    // made on the creator's thread before any item of the node runs.
    static void makeFirstLevel(Node *node);

protected:
    // The step's use on machine i added (or taken out).
    void change(bool increase);

    std::vector<NodeMachineUsage *> *machine_usage_list;
    Node *node;
    // The node's initiators, counted by the constructor.
    int initiators;
};

class IncreaseRequirementsByStepWorkItem : public StepRequirementsWorkItem {
public:
    IncreaseRequirementsByStepWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                                       std::vector<NodeMachineUsage *> *usages,
                                       _backfill_preempt_method method, Node *node);
    // On any thread, as StepRequirementsWorkItem's.
    IncreaseRequirementsByStepWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                                       std::vector<NodeMachineUsage *> *usages,
                                       _backfill_preempt_method method, Node *node,
                                       const Settings &settings);
    ResultItem *do_work() override;
};

class DecreaseRequirementsByStepWorkItem : public StepRequirementsWorkItem {
public:
    DecreaseRequirementsByStepWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                                       std::vector<NodeMachineUsage *> *usages,
                                       _backfill_preempt_method method, Node *node);
    ResultItem *do_work() override;
};

// The two virtual kinds. tab is the creator's, only read here; it must
// outlive the item.
class VirtualRequirementsWorkItem : public PreemptResourcesTrackerWorkItem {
public:
    VirtualRequirementsWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                                _backfill_preempt_method method, const TrackerKeyTable &tab);

protected:
    // v0 goes once per machine into its virtually preempted steps.
    PreemptResourcesTrackerResultItem *apply(bool increase, int v0);

    const TrackerKeyTable &mach_adapter_tab;
};

class IncreaseVirtualWorkItem : public VirtualRequirementsWorkItem {
public:
    // v0: 1 when the step's own use is given back from space 0 on.
    IncreaseVirtualWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                            _backfill_preempt_method method, const TrackerKeyTable &tab, int v0)
        : VirtualRequirementsWorkItem(step, machines, method, tab), V0_step_increment(v0) {}
    ResultItem *do_work() override;

private:
    const int V0_step_increment;
};

class DecreaseVirtualWorkItem : public VirtualRequirementsWorkItem {
public:
    DecreaseVirtualWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                            _backfill_preempt_method method, const TrackerKeyTable &tab, int v0)
        : VirtualRequirementsWorkItem(step, machines, method, tab), V0_step_decrement(v0) {}
    ResultItem *do_work() override;

private:
    const int V0_step_decrement;
};

class DecreaseRealWorkItem : public PreemptResourcesTrackerWorkItem {
public:
    // scale_across_main: this cluster is the main one of a scale-across
    // set (the items then only mark assigned machines), asked once by the
    // creator for all its items: the question reads the cluster under its
    // lock.
    DecreaseRealWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                         _backfill_preempt_method method, bool scale_across_main);
    DecreaseRealWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                         _backfill_preempt_method method, bool scale_across_main,
                         const Settings &settings);
    ResultItem *do_work() override;

private:
    const bool scale_across_main;
};
