// The tracker's items of the reset and accumulate phases, and what every
// item shares: the step's reference, its machines and the adapters that
// the step's network usages concern.
#include "cm/timed/PreemptResourcesTrackerWorkItem.h"

#include <cstdlib>
#include <cstring>

#include "cm/machine/cmProcessors.h"
#include "cm/preempt/PreemptResourcesTrackerSupport.h"
#include "cm/preempt/StepResources.h"
#include "cm/queue/ClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvResource.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"
#include "lib/job/ZvResourceReq.h"

namespace {

void fatal(const char *text) {
    ZVEXCEPT("%s", text);
}

// Each adapter of the machine that usage concerns, in the machine's order,
// without a list: the charge asks this for every machine.
template <class Op>
void eachSelectedAdapter(cmMachine *machine, const ZvNetworkUsage &usage, Op &&op) {
    // The usage picks adapters in one of three ways: the host interface gives at most one, all
    // switch networks give every aggregate adapter, and anything else gives the first match.
    int cursor = 0;
    // Tested before the network id, which therefore plays no part for this type. The adapter
    // wanted is the one whose interface name equals the machine's name.
    if (usage.getNetworkType() == ZvNetworkUsage::DEFAULT_HOST_INTERFACE) {
        if (ZvAdapter *a = machine->get_adapter_by_ifname(machine->name())) op(a);
        return;
    }
    const uint64_t id = usage.getNetworkId();
    for (ZvAdapter *a = machine->getFirstAdapter(cursor); a != nullptr;
         a = machine->getNextAdapter(cursor)) {
        if (id == ZvNetworkUsage::ALL_SWITCH_NETWORKS) {
            if (a->isAggregate()) op(a);
            continue;
        }
        bool match = false;
        // By type, any adapter may match, aggregate or not. By a specific id, only an aggregate
        // one can, and the cast gives null for an aggregate that is no switch adapter, which then
        // counts as no match.
        if (id == ZvNetworkUsage::BY_NETWORK_TYPE) {
            match = a->compareNetworkType(usage.getNetworkType());
        } else if (a->isAggregate()) {
            auto *sw = dynamic_cast<ZvSwitchAdapter *>(a);
            match = sw != nullptr && sw->getSwitchNetworkId() == id;
        }
        if (match) {
            op(a);
            // One adapter answers for the usage: where two match, the first in the machine's order
            // is taken and the second is left alone.
            break;
        }
    }
}

}  // namespace

PreemptResourcesTrackerWorkItem::Settings PreemptResourcesTrackerWorkItem::settingsFor(
    cmStep *step, _backfill_preempt_method method) {
    // The null test is needed although the constructor rejects a null step: the delegating
    // constructor calls this before that check runs. Terminating and assigning always account for
    // adapters; for other methods isAdptPmpt() decides.
    return {step != nullptr && step->isNotShared(),
            method == TERMINATE || method == ASSIGN_STEP || isAdptPmpt()};
}

PreemptResourcesTrackerWorkItem::PreemptResourcesTrackerWorkItem(cmStep *step,
                                                                 std::vector<cmMachine *> *machines,
                                                                 _backfill_preempt_method method)
    : PreemptResourcesTrackerWorkItem(step, machines, method, settingsFor(step, method)) {}

// Does the work for both constructors. The settings are taken as given, so they must have been
// derived for the same step and method.
PreemptResourcesTrackerWorkItem::PreemptResourcesTrackerWorkItem(cmStep *step,
                                                                 std::vector<cmMachine *> *machines,
                                                                 _backfill_preempt_method method,
                                                                 const Settings &settings)
    : cm_step(step),
      machine_list(machines),
      preemptMethod(method),
      not_shared(settings.not_shared),
      adapter_accounting(settings.adapter_accounting) {
    if (cm_step == nullptr)
        fatal("PreemptResourcesTrackerWorkItem received a NULL cmStep pointer.\n");
    if (machine_list == nullptr)
        fatal("PreemptResourcesTrackerWorkItem received a NULL mlist pointer.\n");
    // Keeps the step in existence while the item waits or runs; the destructor gives the reference
    // back.
    cm_step->get_ref(__PRETTY_FUNCTION__);
}

// The item owns the vector, not the machines in it.
PreemptResourcesTrackerWorkItem::~PreemptResourcesTrackerWorkItem() {
    delete machine_list;
    cm_step->rel_ref(__PRETTY_FUNCTION__);
    cm_step = nullptr;
}

// The same choice as eachSelectedAdapter, gathered into a list for callers that want one; it is
// empty when nothing matches.
std::vector<ZvAdapter *> PreemptResourcesTrackerWorkItem::selectAdapters(
    cmMachine *machine, const ZvNetworkUsage &usage) {
    std::vector<ZvAdapter *> out;
    eachSelectedAdapter(machine, usage, [&](ZvAdapter *a) { out.push_back(a); });
    return out;
}

// Machine "m1" and adapter "a0" give "m1:a0". The machine's name is needed because adapters of
// different machines may bear the same name.
string PreemptResourcesTrackerWorkItem::adapterKey(cmMachine *machine, ZvAdapter *adapter) {
    string key(machine->name());
    key += ":";
    key += adapter->adapterName();
    return key;
}

// Calls op once for each pair of usage and adapter, so an adapter chosen by two usages is seen
// twice. The charge in change relies on this, as each usage adds its own amount.
void PreemptResourcesTrackerWorkItem::forSelectedAdapters(
    cmMachine *machine, const std::function<void(ZvAdapter *, const ZvNetworkUsage &)> &op) {
    int cursor = 0;
    for (ZvNetworkUsage *u = cm_step->getFirstNetworkUsage(cursor); u != nullptr;
         u = cm_step->getNextNetworkUsage(cursor))
        eachSelectedAdapter(machine, *u, [&](ZvAdapter *a) { op(a, *u); });
}

// Narrows forSelectedAdapters to one call per adapter. skip is read and may be null; tab is read
// and extended, so it also remembers adapters from earlier calls with the same table.
void PreemptResourcesTrackerWorkItem::forAdaptersOnce(cmMachine *machine,
                                                      const TrackerKeyTable *skip,
                                                      TrackerKeyTable &tab,
                                                      const std::function<void(ZvAdapter *)> &op) {
    forSelectedAdapters(machine, [&](ZvAdapter *a, const ZvNetworkUsage &) {
        string key = adapterKey(machine, a);
        if ((skip != nullptr && skip->find(key) != nullptr) || tab.find(key) != nullptr) return;
        op(a);
        tab.insert(key, true, 1);
    });
}

// Does the same for a single machine without building key strings: a short list of the adapters
// met so far is searched instead.
void PreemptResourcesTrackerWorkItem::forMachineAdaptersOnce(cmMachine *machine,
                                                             std::vector<ZvAdapter *> &seen,
                                                             void (*op)(ZvAdapter *)) {
    // Names are compared without the machine's, so entries must not outlast it: an "a0" left from
    // one machine would hide the "a0" of the next.
    seen.clear();
    int cursor = 0;
    for (ZvNetworkUsage *u = cm_step->getFirstNetworkUsage(cursor); u != nullptr;
         u = cm_step->getNextNetworkUsage(cursor))
        eachSelectedAdapter(machine, *u, [&](ZvAdapter *a) {
            for (ZvAdapter *s : seen)
                if (s == a || std::strcmp(s->adapterName(), a->adapterName()) == 0) return;
            op(a);
            seen.push_back(a);
        });
}

// Clears the requirement amounts that the later phases add to and then move, and so has to be
// finished on a machine before any step is charged there.
ResultItem *InitializeRequirementsWorkItem::do_work() {
    dprintfx(DBG_TRACE, "InitializeRequirementsWorkItem::do_work: Entered\n");
    std::vector<ZvAdapter *> seen;
    // The first phase to touch the machines' amounts, whose lines another
    // thread may have written last: they are asked for ahead of the walk.
    const std::vector<cmMachine *> &machines = *machine_list;
    const size_t ahead = tracker::MACHINES_AHEAD;
    // Asks for the first machines; the main loop then asks for one more per turn. With a distance
    // of 4 and 10 machines, this loop covers 0 to 3, turn 0 asks for 4, turn 5 asks for 9, and
    // later turns ask for none. Thus each machine is asked for once.
    for (size_t k = 0; k < machines.size() && k < ahead; k++)
        tracker::prefetchMachineAmounts(machines[k]);
    for (size_t k = 0; k < machines.size(); k++) {
        if (k + ahead < machines.size()) tracker::prefetchMachineAmounts(machines[k + ahead]);
        cmMachine *m = machines[k];
        m->initializeRequirementsOnResources(cmMachine::EXEC_MACHINE, cm_step);
        // Done whatever adapter_accounting says, unlike the charge. Once is enough, since a reset
        // takes no figure from the usage.
        forMachineAdaptersOnce(m, seen,
                               [](ZvAdapter *a) { a->initializeRequirementsOnResources(); });
        ZvResourceList &resources = m->getResourceList();
        for (int i = 0; i < resources.resourceCount(); i++)
            resources.resourceAt(i)->initializeRequirementsOnResources();
        // For a step that does not share its machines, the processor managers are left out of this
        // phase, the charge and the move alike; the three must agree.
        if (not_shared) continue;
        if (auto *cpu = managerAs<cmCpuManager>(m->getCpuManager()))
            cpu->initializeRequirementsOnResources();
        if (auto *mcm = managerAs<cmMcmManager>(m->getMcmManager()))
            mcm->initializeRequirementsOnResources();
        if (auto *cores = managerAs<cmPCoreManager>(m->getPCoreManager()))
            cores->initializeRequirementsOnResources();
    }
    dprintfx(DBG_TRACE, "InitializeRequirementsWorkItem::do_work: Exiting\n");
    return new ResultItem;
}

StepRequirementsWorkItem::StepRequirementsWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                                                   std::vector<NodeMachineUsage *> *usages,
                                                   _backfill_preempt_method method, Node *n,
                                                   const char *null_text)
    : StepRequirementsWorkItem(step, machines, usages, method, n, null_text,
                               settingsFor(step, method)) {
    // The items of one node read its requirements at once: their first
    // level is made here, on the creator's thread.
    makeFirstLevel(node);
}

// Does not make the first level of the node's requirements. Whoever uses it has to see to that
// before items of the same node run at once.
StepRequirementsWorkItem::StepRequirementsWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                                                   std::vector<NodeMachineUsage *> *usages,
                                                   _backfill_preempt_method method, Node *n,
                                                   const char *null_text, const Settings &settings)
    : PreemptResourcesTrackerWorkItem(step, machines, method, settings),
      machine_usage_list(usages),
      node(n) {
    // The text comes from the derived class, so that the message names the item that was really
    // being built.
    if (machine_usage_list == nullptr) fatal(null_text);
    // A null node is allowed: it counts as no initiators, and change then leaves out the
    // consumables.
    initiators = node != nullptr ? node->initiatorCount(0) : 0;
}

// Selects level 0 on the requirements of the node and of each of its tasks, the same ones that
// change walks later.
void StepRequirementsWorkItem::makeFirstLevel(Node *node) {
    if (node == nullptr) return;
    UiList<ZvResourceReq>::cursor_t rc = nullptr;
    for (ZvResourceReq *r = node->getFirstResourceReq(rc); r != nullptr;
         r = node->getNextResourceReq(rc))
        r->set_mpl_id(0);
    UiList<Task>::cursor_t tc = nullptr;
    for (Task *t = node->getFirstTask(tc); t != nullptr; t = node->getNextTask(tc)) {
        // The cursor is shared with the walk above and must be null again for each task, so that
        // its requirements are read from the first one.
        rc = nullptr;
        for (ZvResourceReq *r = t->getFirstResourceReq(rc); r != nullptr;
             r = t->getNextResourceReq(rc))
            r->set_mpl_id(0);
    }
}

// Frees the vector alone; the usages it points to are left as they are.
StepRequirementsWorkItem::~StepRequirementsWorkItem() {
    delete machine_usage_list;
}

// Adds one node's needs to the requirement amounts of its machines, or takes them off. Both
// directions go through the same managers with the same figures, so that a decrease can match an
// earlier increase. The usage list must be at least as long as the machine list, as both are read
// by the same index.
void StepRequirementsWorkItem::change(bool increase) {
    static const char *const FN = __PRETTY_FUNCTION__;
    const bool dstg = cm_step->class_rec != nullptr && cm_step->class_rec->data_stage;
    // A suspended step keeps its consumables but for the preemptable ones.
    const bool must_change = preemptMethod == TERMINATE || preemptMethod == ASSIGN_STEP;
    for (size_t i = 0; i < machine_list->size(); i++) {
        cmMachine *m = (*machine_list)[i];
        NodeMachineUsage *usage = (*machine_usage_list)[i];
        // 2 instances of the node on the machine with 4 initiators each make n = 8, the figure
        // used for classes, adapters and task consumables.
        const int n = usage->count() * initiators;
        // The initiators go into one of two places: with n = 8 an ordinary class passes 8 and 0, a
        // data staging class 0 and 8.
        if (increase)
            m->increaseRequirementsOnResources(cmMachine::EXEC_MACHINE, cm_step, dstg ? 0 : n,
                                               not_shared, dstg ? n : 0);
        else
            m->decreaseRequirementsOnResources(cmMachine::EXEC_MACHINE, cm_step, dstg ? 0 : n,
                                               not_shared, cm_step, dstg ? n : 0);
        if (adapter_accounting)
            forSelectedAdapters(m, [&](ZvAdapter *a, const ZvNetworkUsage &u) {
                if (increase)
                    a->increaseRequirementsOnResources(u, n);
                else
                    a->decreaseRequirementsOnResources(u, n);
            });
        if (!not_shared) {
            auto *mcm = managerAs<cmMcmManager>(m->getMcmManager());
            auto *cores = managerAs<cmPCoreManager>(m->getPCoreManager());
            auto *cpu = managerAs<cmCpuManager>(m->getCpuManager());
            SimpleVector<CpuUsage *> &cpu_usages = usage->cpuUsages();
            // The mcm manager is charged usage by usage, while the core and cpu managers below
            // take the combined usage once.
            for (int k = 0; mcm != nullptr && k < cpu_usages.size(); k++) {
                if (increase)
                    mcm->increaseRequirementsOnResources(cpu_usages[k]);
                else
                    mcm->decreaseRequirementsOnResources(cpu_usages[k]);
            }
            CpuUsage *combined = &usage->getCombinedCpuUsage();
            if (cores != nullptr) {
                if (increase)
                    cores->increaseRequirementsOnResources(combined, &cm_step->pcoreReq());
                else
                    cores->decreaseRequirementsOnResources(combined, &cm_step->pcoreReq());
            }
            if (cpu != nullptr) {
                if (increase)
                    cpu->increaseRequirementsOnResources(combined);
                else
                    cpu->decreaseRequirementsOnResources(combined);
            }
        }
        if (node == nullptr) continue;
        // Node requirements count once per machine, however many initiators run there, hence the
        // fixed 1.
        StepResources per_node(FN, must_change, NODE_RESOURCE, m, nullptr, 1, increase, nullptr);
        per_node.forAllResourceRequirements(*node);
        // Task requirements count once per initiator. For n = 8, a decrease gives tasks = -8,
        // which is handed on as the amount 8 and the direction false; an increase gives 8 and
        // true.
        const int tasks = increase ? n : -n;
        StepResources per_task(FN, must_change, TASK_RESOURCE, m, nullptr, std::abs(tasks),
                               tasks > 0, nullptr);
        UiList<Task>::cursor_t tc = nullptr;
        for (Task *t = node->getFirstTask(tc); t != nullptr; t = node->getNextTask(tc))
            per_task.forAllResourceRequirements(*t);
    }
}

IncreaseRequirementsByStepWorkItem::IncreaseRequirementsByStepWorkItem(
    cmStep *step, std::vector<cmMachine *> *machines, std::vector<NodeMachineUsage *> *usages,
    _backfill_preempt_method method, Node *node)
    : StepRequirementsWorkItem(step, machines, usages, method, node,
                               "IncreaseRequirementsByStepWorkItem received a NULL nmulist "
                               "pointer.\n") {}

IncreaseRequirementsByStepWorkItem::IncreaseRequirementsByStepWorkItem(
    cmStep *step, std::vector<cmMachine *> *machines, std::vector<NodeMachineUsage *> *usages,
    _backfill_preempt_method method, Node *node, const Settings &settings)
    : StepRequirementsWorkItem(step, machines, usages, method, node,
                               "IncreaseRequirementsByStepWorkItem received a NULL nmulist "
                               "pointer.\n",
                               settings) {}

// The charge stays on the machines themselves, so the result carries nothing but the news that the
// item is done.
ResultItem *IncreaseRequirementsByStepWorkItem::do_work() {
    dprintfx(DBG_TRACE, "IncreaseRequirementsByStepWorkItem::do_work: Entered\n");
    change(true);
    dprintfx(DBG_TRACE, "IncreaseRequirementsByStepWorkItem::do_work: Exiting\n");
    return new ResultItem;
}

// Goes through the constructor that derives the settings and makes the first level, so its creator
// need prepare neither.
DecreaseRequirementsByStepWorkItem::DecreaseRequirementsByStepWorkItem(
    cmStep *step, std::vector<cmMachine *> *machines, std::vector<NodeMachineUsage *> *usages,
    _backfill_preempt_method method, Node *node)
    : StepRequirementsWorkItem(step, machines, usages, method, node,
                               "DecreaseRequirementsByStepWorkItem received a NULL nmulist "
                               "pointer.\n") {}

// Meant for a step that was charged before with the same method and usages; other figures would
// leave a remainder in the requirement amounts.
ResultItem *DecreaseRequirementsByStepWorkItem::do_work() {
    dprintfx(DBG_TRACE, "DecreaseRequirementsByStepWorkItem: Entered\n");
    change(false);
    dprintfx(DBG_TRACE, "DecreaseRequirementsByStepWorkItem: Exiting\n");
    return new ResultItem;
}
