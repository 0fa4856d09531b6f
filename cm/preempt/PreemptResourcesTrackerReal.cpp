// The tracker's real accounting: a started step's requirements taken from
// the amounts now and from every virtual space up to the last interfering
// one, with its floating resources consumed in its reservation or the
// cluster.
#include "cm/preempt/PreemptResourcesTrackerReal.h"

#include <memory>

#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/PreemptResourcesTrackerCharge.h"
#include "cm/preempt/PreemptResourcesTrackerSupport.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "cm/timed/PreemptResourcesTrackerWorkItem.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvResource.h"
#include "lib/fwork/Debug.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// changes[0] from the real value alone, changes[v + 1] from the value at
// Vv, for v up to last and as far as the vector reaches.
void takeChanges(ResourceAmount<int> &amount, const std::vector<int> &changes, int last) {
    // An empty vector means that nothing was reported for this amount.
    if (changes.empty()) return;
    if (changes[0] != 0) amount.decreaseReal(changes[0], -1);
    // Passing v as both ends limits the change to that one space. With last 2 and changes {3, 0,
    // 1}, the real value loses 3, V0 is skipped, V1 loses 1, and V2 is left alone because the
    // vector has no element for it. A negative last leaves only the real value changed.
    for (int v = 0; v <= last && static_cast<size_t>(v) + 1 < changes.size(); v++)
        if (changes[static_cast<size_t>(v) + 1] != 0)
            amount.decreaseVirtual(changes[static_cast<size_t>(v) + 1], v, v);
}

// nodes picks which of the class's two counts the vectors belong to: free nodes when true, free
// initiators when false.
void takeClassChanges(const ClassAvailMap &changes, bool nodes, int last) {
    for (const auto &[name, per_space] : changes) {
        ClassRec *rec = tracker::classOf(name, "decreaseRealResourcesByRequirements");
        takeChanges(nodes ? rec->num_node_avail : rec->num_init_avail, per_space, last);
    }
}

}  // namespace

void takeRealChanges(const PreemptResourcesTrackerResultItem &result, int last) {
    cm *process = cm::thecm;
    // With no scheduler there is no idle count to lower, so this part of the report is dropped and
    // the classes and islands are still applied.
    if (!result.adj_num_idle_machines.empty() && process->the_scheduler != nullptr)
        takeChanges(process->the_scheduler->num_idle_machines_avail, result.adj_num_idle_machines,
                    last);
    takeClassChanges(result.adj_class_num_node_avail, true, last);
    takeClassChanges(result.adj_class_num_init_avail, false, last);
    for (const auto &[name, per_space] : result.adj_island_num_idle_machines) {
        takeChanges(tracker::islandOf(name, "decreaseRealResourcesByRequirements")
                        ->_num_idle_machines_avail,
                    per_space, last);
    }
}

namespace {

// Takes the requirement that the increase phase left on the record's two counts. A step without
// such a record has nothing to charge.
template <class Rec>
void chargeCounts(Rec *rec) {
    if (rec == nullptr) return;
    rec->steps_running.decreaseRealResourcesByRequirements();
    rec->cur_total_tasks.decreaseRealResourcesByRequirements();
}

bool consumablesTraced() {
    return dprintf_flag_is_set(DBG_RESERVATION) || dprintf_flag_is_set(DBG_CONSUMABLE);
}

// The index-0 amount of the resource, for the inventory lines.
string indexZeroText(ZvResource *r) {
    // usage() goes by mpl_id, so the index is set to 0 for the reading and then put back. The
    // resource is altered for that moment, and leaving it so would make later calls work on the
    // wrong index.
    const int kept = r->mpl_id;
    r->mpl_id = 0;
    string text = PreemptResourcesTracker::resourceAmountToString(r->usage().amount);
    r->mpl_id = kept;
    return text;
}

void consumeFromReservation(const char *fn, cmStep *step, cmReservation *res,
                            const string &step_id) {
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE,
             "%s: Step %s has reservation %s ...decreasing real resources from reservation.\n", fn,
             step->id(), res->getReservationID());
    ZvResourceList &list = res->getResourceList();
    for (int i = 0; i < list.resourceCount(); i++) {
        ZvResource *r = list.resourceAt(i);
        // The requirement was summed on the resource by the earlier phase. Zero means that this
        // step does not use it, and consume is not called.
        if (uint64_t need = r->requirement()) r->consume(need, step_id);
        // What follows in the loop only traces, so the texts and sums are not worked out when
        // neither flag is set.
        if (!consumablesTraced()) continue;
        dprintfx(DBG_RESERVATION | DBG_CONSUMABLE,
                 "Reservation: after inventory::ZVR->used (r,v0,v1), name = %s [%s]\n",
                 indexZeroText(r).c_str(), r->name());
        // A negative initial amount counts as 0. Cast directly, it would become a huge unsigned
        // total.
        const uint64_t total = r->initial > 0 ? static_cast<uint64_t>(r->initial) : 0;
        const uint64_t used = r->usage().amount.getReal();
        const uint64_t at_current =
            r->usage().amount.getVirtual(virtual_spaces().getCurrentVirtualSpace());
        // Both remainders stop at 0 because the unsigned subtraction would wrap. With initial 10,
        // used 4 and a use of 12 at the current space, avail prints 6 and virtual prints 0. The
        // virtual figure is thus what is left there, not what is used.
        dprintfx(DBG_RESERVATION | DBG_CONSUMABLE,
                 "FloatingResource CONS| \t%s:  initial=%lld, avail=%llu, used=%llu, "
                 "virtual=%llu \n",
                 r->name(), static_cast<long long>(r->initial),
                 static_cast<unsigned long long>(used > total ? 0 : total - used),
                 static_cast<unsigned long long>(used),
                 static_cast<unsigned long long>(at_current > total ? 0 : total - at_current));
    }
}

void consumeFromCluster(ZvCluster *cluster, cmReservation *res, const string &step_id) {
    ZvResourceList &list = cluster->getResourceList();
    for (int i = 0; i < list.resourceCount(); i++) {
        ZvResource *r = list.resourceAt(i);
        // A name the reservation holds was consumed from the reservation's list. Consuming it here
        // as well would charge the step twice.
        if (res != nullptr && res->getResource(string(r->name()), 0) != nullptr) {
            dprintfx(DBG_RESERVATION | DBG_SCHEDULE,
                     "Skip cluster resource %s due to in reservation already.\n", r->name());
            continue;
        }
        if (uint64_t need = r->requirement()) r->consume(need, step_id);
        if (consumablesTraced())
            dprintfx(DBG_RESERVATION | DBG_SCHEDULE,
                     "Cluster: inventory::ZVR->used (r,v0,v1), name = %s [%s]\n",
                     indexZeroText(r).c_str(), r->name());
    }
}

}  // namespace

// Runs the phases in the one order that works: reset the requirements, sum the step's use into
// them, take them from the real amounts. The requirements live on records that steps share, so
// without the reset, what an earlier step left there would be charged along with this one.
void PreemptResourcesTracker::decreaseRealResourcesBy(cmStep *step, _backfill_preempt_method method,
                                                      bool migration) {
    static const char *const FN = __PRETTY_FUNCTION__;
    dprintfx(DBG_RESERVATION, "%s: Entered \n", FN);
    dprintfx(DBG_SCHEDULE, "BF PR: VR -R..V%d(%s by %s)\n",
             virtual_spaces().getLastInterferingVirtualSpace(), step->id(), toString(method));
    // The charge is owned here and lent to all three phases. If it is null, each phase does its
    // machine part by other means.
    std::unique_ptr<tracker::MachineCharge> machines =
        tracker::MachineCharge::make(step, method, migration);
    initializeRequirementsOnResources(step, method, migration, machines.get());
    increaseRequirementsOnResourcesBy(step, method, migration, machines.get());
    decreaseRealResourcesByRequirements(step, method, migration, machines.get());
    dprintfx(DBG_RESERVATION, "%s: Exited \n", FN);
}

void PreemptResourcesTracker::decreaseRealResourcesByRequirements(
    cmStep *step, _backfill_preempt_method method, bool migration,
    tracker::MachineCharge *machines) {
    static const char *const FN = __PRETTY_FUNCTION__;
    static const char *const LABEL = "PreemptResourcesTracker::decreaseRealResourcesByRequirements";
    const string step_id(step->id());
    dprintfx(DBG_TRACE, "decreaseRealResourcesByRequirements: Entered\n");
    ZvCluster *cluster = ZvConfig::this_cluster;
    // A machine charge is made only off the scale-across main cluster.
    const bool scale_across_main =
        machines == nullptr && cluster != nullptr && cluster->isScaleAcrossMain();

    // The items are made on the main cluster of a scale-across set too:
    // there they only mark assigned machines. A machine of two nodes holds
    // both uses in its requirements and is charged once.
    const int last = virtual_spaces().getLastInterferingVirtualSpace();
    // Runs on this thread for each result, since the counts it changes are shared by machines on
    // different slices. All results use the one value of last read above.
    auto take = [last](PreemptResourcesTrackerResultItem &result) {
        takeRealChanges(result, last);
    };
    // With a charge, the machines' results are at hand and only have to be applied. Without one,
    // work items are made for the slices and their results go through the same function.
    if (machines != nullptr) {
        machines->takeResults(take);
    } else {
        UiList<WorkItem> items;
        for (tracker::Slice &s : tracker::sliceStep(step, migration, true).slices) {
            // This kind of item takes no usages, so the slice's are freed here.
            delete s.usages;
            WorkItem *w = new DecreaseRealWorkItem(step, s.machines, method, scale_across_main);
            w->get_ref(LABEL);
            items.insert_last(w);
        }
        tracker::runForResults(items, false, take);
    }
    // A migration charges the machines only. The step's user, group and class counts, its floating
    // resources and its flags are left as they are.
    if (migration) {
        dprintfx(DBG_TRACE, "decreaseRealResourcesByRequirements: Exiting\n");
        return;
    }

    step->holds_adapter_resources = true;
    chargeCounts(step->user_rec);
    chargeCounts(step->group_rec);
    chargeCounts(step->uclass_rec);
    chargeCounts(step->class_rec);
    // Off the main cluster the class's free initiators are lowered through the results in
    // takeRealChanges. Here the increase phase put the assigned tasks on this count, say 8, and
    // those 8 are taken now.
    if (scale_across_main && step->class_rec != nullptr)
        step->class_rec->num_init_avail.decreaseRealResourcesByRequirements();
    // The assign methods find the step counted on its job-queue daemon's
    // machine already.
    if ((method == SUSPEND || method == TERMINATE) && step->cm_machine != nullptr)
        step->cm_machine->decreaseRealResourcesByRequirements(cmMachine::SCHEDD_MACHINE, nullptr,
                                                              nullptr, nullptr, nullptr);

    cmReservation *res = step->getCurrentReservationWithFR();
    // The reservation goes first, and the cluster pass then skips the names it holds.
    if (res != nullptr) consumeFromReservation(FN, step, res, step_id);
    if (cluster != nullptr) consumeFromCluster(cluster, res, step_id);
    // The reservation was handed over with a reference, which is given back only now because the
    // cluster pass still looks names up in it.
    if (res != nullptr) res->rel_ref(FN);

    cm *process = cm::thecm;
    // Needs the feature enabled on the cluster, a block on the step and the machine object. With
    // one of them absent there is nothing to take.
    if (cluster != nullptr && cluster->get_hx_enabled() && step->hxBlock() != nullptr &&
        process->hx_machine != nullptr)
        process->hx_machine->decreaseRealResourcesByRequirements(step, step->hxBlock());

    // decrement_count gives the resources back once, and clears it.
    step->cmStepFlags(cmStep::REAL_RESOURCES_STEP, true);
    dprintfx(DBG_TRACE, "decreaseRealResourcesByRequirements: Exiting\n");
}
