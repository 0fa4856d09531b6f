// The tracker's virtual accounting: a step's accumulated requirements
// applied to the virtual spaces from the current to the last interfering
// one, by step, by a starting step's need beyond its victims, and by
// reserved machines.
#include <vector>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/PreemptResourcesTrackerSupport.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "cm/timed/PreemptResourcesTrackerWorkItem.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvResource.h"
#include "lib/fwork/Debug.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Element k of changes onto amount at space current + k, up to last.
void spread(ResourceAmount<int> &amount, const std::vector<int> &changes, int current, int last,
            bool increase) {
    for (size_t k = 0; k < changes.size(); k++) {
        const int v = current + static_cast<int>(k);
        if (v > last) break;
        if (changes[k] == 0) continue;
        if (increase)
            amount.increaseVirtual(changes[k], v, v);
        else
            amount.decreaseVirtual(changes[k], v, v);
    }
}

// A work item's changes of the counts over machines, applied by this
// thread: the scheduler's idle machines, the classes' free nodes and
// initiators, the islands' idle machines.
void applyResult(const PreemptResourcesTrackerResultItem &res, int current, int last,
                 bool increase) {
    const char *fn = increase ? "increaseVirtualResourcesByRequirements"
                              : "decreaseVirtualResourcesByRequirements";
    cm *process = cm::thecm;
    if (process->the_scheduler != nullptr)
        spread(process->the_scheduler->num_idle_machines_avail, res.adj_num_idle_machines, current,
               last, increase);
    for (int pass = 0; pass < 2; pass++) {
        for (const auto &[name, changes] :
             pass == 0 ? res.adj_class_num_node_avail : res.adj_class_num_init_avail) {
            ClassRec *rec = tracker::classOf(name, fn);
            spread(pass == 0 ? rec->num_node_avail : rec->num_init_avail, changes, current, last,
                   increase);
        }
    }
    for (const auto &[name, changes] : res.adj_island_num_idle_machines) {
        spread(tracker::islandOf(name, fn)->_num_idle_machines_avail, changes, current, last,
               increase);
    }
}

// The string-keyed tables of one call: a record whose key is in its table
// is not changed again.
struct Tables {
    TrackerKeyTable users{19, 0.75f};
    TrackerKeyTable groups{19, 0.75f};
    TrackerKeyTable uclasses{19, 0.75f};
    TrackerKeyTable classes{19, 0.75f};
    TrackerKeyTable schedds{19, 0.75f};
    TrackerKeyTable mach_adapter_tab{19, 0.75f};
};

// True the first time the key is offered.
bool fresh(TrackerKeyTable &table, const string &key) {
    if (table.find(key) != nullptr) return false;
    table.insert(key, true, 1);
    return true;
}

// The step's machines (not on the main cluster of a scale-across set):
// the work items apply, this thread sums their changes of the shared counts.
void applyMachines(cmStep *step, _backfill_preempt_method method, int v0, bool increase,
                   TrackerKeyTable &mach_adapter_tab) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    tracker::Slices cut = tracker::sliceStep(step, false);
    UiList<WorkItem> items;
    for (tracker::Slice &s : cut.slices) {
        delete s.usages;
        WorkItem *w;
        if (increase)
            w = new IncreaseVirtualWorkItem(step, s.machines, method, mach_adapter_tab, v0);
        else
            w = new DecreaseVirtualWorkItem(step, s.machines, method, mach_adapter_tab, v0);
        w->get_ref(LABEL);
        items.insert_last(w);
    }
    VirtualSpaces &vs = virtual_spaces();
    const int current = vs.getCurrentVirtualSpace();
    const int last = vs.getLastInterferingVirtualSpace();
    // The items read the table while they run; what they did joins it once
    // all are done. Run one at a time, each joins it at once, so that a
    // machine of two nodes is applied once.
    std::vector<string> done;
    tracker::runForResults(items, cut.shared_machine, [&](PreemptResourcesTrackerResultItem &res) {
        for (auto it = res.mach_adapter_tab.begin(); it != res.mach_adapter_tab.end(); ++it) {
            if (cut.shared_machine)
                mach_adapter_tab.insert(it.key(), true, 1);
            else
                done.push_back(it.key());
        }
        applyResult(res, current, last, increase);
    });
    for (const string &key : done) mach_adapter_tab.insert(key, true, 1);
}

template <class Rec>
void applyRecord(Rec *rec, bool increase) {
    if (increase)
        rec->increaseVirtualResourcesByRequirements();
    else
        rec->decreaseVirtualResourcesByRequirements();
}

void applyAmount(ResourceAmount<int> &amount, bool increase) {
    if (increase)
        amount.increaseVirtualResourcesByRequirements();
    else
        amount.decreaseVirtualResourcesByRequirements();
}

// Applies the requirements the steps accumulated: each machine, adapter
// and shared record once, whichever of the steps uses it; then the
// cluster's floating resources. The reservation's floating resources do
// not change in the virtual timeline.
void applySteps(const std::vector<cmStep *> &steps, _backfill_preempt_method method, int v0,
                bool increase) {
    dprintfx(DBG_TRACE, increase ? "increaseVirtualResourcesByRequirements: Entered\n"
                                 : "decreaseVirtualResourcesByRequirements: Entered\n");
    Tables tab;
    const bool main = tracker::scaleAcrossMain();
    for (cmStep *s : steps) {
        if (!main) applyMachines(s, method, v0, increase, tab.mach_adapter_tab);
        if (UserRec *u = s->user_rec; u != nullptr && fresh(tab.users, string(u->name)))
            applyRecord(u, increase);
        if (GroupRec *g = s->group_rec; g != nullptr && fresh(tab.groups, string(g->name)))
            applyRecord(g, increase);
        if (AuxClassRec *uc = s->uclass_rec) {
            string key(uc->className());
            key += ":";
            key += uc->userName();
            if (fresh(tab.uclasses, key)) applyRecord(uc, increase);
        }
        if (ClassRec *c = s->class_rec; c != nullptr && fresh(tab.classes, string(c->name))) {
            applyRecord(c, increase);
            if (main) applyAmount(c->num_init_avail, increase);
        }
        if (cmMachine *m = s->cm_machine; m != nullptr && fresh(tab.schedds, string(m->name()))) {
            if (increase)
                m->increaseVirtualResourcesByRequirements(cmMachine::SCHEDD_MACHINE, nullptr,
                                                          nullptr, nullptr, nullptr);
            else
                m->decreaseVirtualResourcesByRequirements(cmMachine::SCHEDD_MACHINE, nullptr,
                                                          nullptr, nullptr, nullptr);
        }
        if (TopDog *dog = s->getTopDog()) applyAmount(dog->instances, increase);
        if (cmHxMachine *hx = tracker::halvexOf(s)) {
            if (increase)
                hx->increaseVirtualResourcesByRequirements(s->hxBlock());
            else
                hx->decreaseVirtualResourcesByRequirements(s->hxBlock());
        }
    }
    if (ZvCluster *cluster = ZvConfig::this_cluster) {
        ZvResourceList &resources = cluster->getResourceList();
        for (int i = 0; i < resources.resourceCount(); i++) {
            if (increase)
                resources.resourceAt(i)->increaseVirtualResourcesByRequirements();
            else
                resources.resourceAt(i)->decreaseVirtualResourcesByRequirements();
        }
    }
    tab.mach_adapter_tab.clear();
    dprintfx(DBG_TRACE, increase ? "increaseVirtualResourcesByRequirements: Exiting\n"
                                 : "decreaseVirtualResourcesByRequirements: Exiting\n");
}

void accumulate(const std::vector<cmStep *> &steps, _backfill_preempt_method method) {
    for (cmStep *s : steps)
        PreemptResourcesTracker::initializeRequirementsOnResources(s, method, false);
    for (cmStep *s : steps)
        PreemptResourcesTracker::increaseRequirementsOnResourcesBy(s, method, false);
}

// True when the range is empty, after the operation's line.
bool pastLast(const char *format, cmStep *step, _backfill_preempt_method method) {
    VirtualSpaces &vs = virtual_spaces();
    const int current = vs.getCurrentVirtualSpace();
    const int last = vs.getLastInterferingVirtualSpace();
    dprintfx(DBG_SCHEDULE, format, current, last, step->id(),
             PreemptResourcesTracker::toString(method));
    return current > last;
}

void byStep(cmStep *step, _backfill_preempt_method method, bool coscheduled, bool increase) {
    if (pastLast(increase ? "BF PR: VR +V%d..%d(%s by %s)\n" : "BF PR: VR -V%d..%d(%s by %s)\n",
                 step, method))
        return;
    // The same steps are accumulated and applied.
    std::vector<cmStep *> steps = coscheduled ? tracker::liveSet(step) : std::vector{step};
    accumulate(steps, method);
    // Only a step that holds its machines for real is virtually preempted by
    // giving its use back at V0; charging a step that waits to be placed
    // leaves the count alone.
    const int v0 = virtual_spaces().getCurrentVirtualSpace() == 0 && step->isRunningLike() ? 1 : 0;
    applySteps(steps, method, v0, increase);
}

// The extra forms give back exactly the steps their decrease charged: each
// decrease keeps them, referenced, on the container, for the increases
// after it (over all or part of its spaces).
void keepCharged(StartingCMStepContainer *starting, const std::vector<cmStep *> &steps) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    for (cmStep *s : steps) s->get_ref(LABEL);
    for (cmStep *s : starting->extraChargedSteps) s->rel_ref(LABEL);
    starting->extraChargedSteps = steps;
}

void byExtra(StartingCMStepContainer *starting, _backfill_preempt_method method, bool increase) {
    cmStep *step = starting->cm_step;
    if (pastLast(increase ? "BF PR: VR +eV%d..%d(%s by %s)\n" : "BF PR: VR -eV%d..%d(%s by %s)\n",
                 step, method))
        return;
    std::vector<cmStep *> steps = tracker::extraSteps(starting, increase);
    accumulate(steps, method);
    for (PreemptPendingCMStepContainer *victim : starting->directPreemptDependenceStepList)
        PreemptResourcesTracker::decreaseRequirementsOnResourcesBy(victim->cm_step,
                                                                   victim->getPreemptMethod());
    applySteps(steps, method, 0, increase);
    if (!increase) keepCharged(starting, steps);
}

void byReservedMachines(std::vector<cmMachine *> &machines, bool increase) {
    VirtualSpaces &vs = virtual_spaces();
    if (vs.getCurrentVirtualSpace() > vs.getLastInterferingVirtualSpace() || machines.empty())
        return;
    for (cmMachine *m : machines) {
        m->initializeRequirementsOnResources(cmMachine::RESERVED_MACHINE, nullptr);
        m->increaseRequirementsOnResources(cmMachine::RESERVED_MACHINE, nullptr, 0, 0, 0);
        if (increase)
            m->increaseVirtualResourcesByRequirements(cmMachine::RESERVED_MACHINE, nullptr, nullptr,
                                                      nullptr, nullptr);
        else
            m->decreaseVirtualResourcesByRequirements(cmMachine::RESERVED_MACHINE, nullptr, nullptr,
                                                      nullptr, nullptr);
    }
}

}  // namespace

void PreemptResourcesTracker::increaseVirtualResourcesBy(cmStep *step,
                                                         _backfill_preempt_method method,
                                                         bool coscheduled) {
    byStep(step, method, coscheduled, true);
}

void PreemptResourcesTracker::decreaseVirtualResourcesBy(cmStep *step,
                                                         _backfill_preempt_method method,
                                                         bool coscheduled) {
    byStep(step, method, coscheduled, false);
}

void PreemptResourcesTracker::increaseVirtualResourcesByRequirements(
    cmStep *step, _backfill_preempt_method method, int v0_change, bool coscheduled) {
    applySteps(coscheduled ? tracker::wholeSet(step) : std::vector{step}, method, v0_change, true);
}

void PreemptResourcesTracker::decreaseVirtualResourcesByRequirements(
    cmStep *step, _backfill_preempt_method method, int v0_change, bool coscheduled) {
    applySteps(coscheduled ? tracker::liveSet(step) : std::vector{step}, method, v0_change, false);
}

void PreemptResourcesTracker::increaseVirtualResourcesByExtra(StartingCMStepContainer *starting,
                                                              _backfill_preempt_method method) {
    byExtra(starting, method, true);
}

void PreemptResourcesTracker::decreaseVirtualResourcesByExtra(StartingCMStepContainer *starting,
                                                              _backfill_preempt_method method) {
    byExtra(starting, method, false);
}

void PreemptResourcesTracker::increaseVirtualResourcesByExtra(StartingCMStepContainer *starting) {
    byExtra(starting, starting->preemptMethod, true);
}

void PreemptResourcesTracker::decreaseVirtualResourcesByExtra(StartingCMStepContainer *starting) {
    byExtra(starting, starting->preemptMethod, false);
}

void PreemptResourcesTracker::increaseVirtualResourcesBy(std::vector<cmMachine *> &machines) {
    byReservedMachines(machines, true);
}

void PreemptResourcesTracker::decreaseVirtualResourcesBy(std::vector<cmMachine *> &machines) {
    byReservedMachines(machines, false);
}
