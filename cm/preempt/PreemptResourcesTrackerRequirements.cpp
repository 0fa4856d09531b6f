// The tracker's first two phases: the requirements of everything a step
// touches reset, then the step's use added or taken away, record by record,
// with the machines' share done by work items on the pool.
#include <cstdlib>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/PreemptResourcesTrackerCharge.h"
#include "cm/preempt/PreemptResourcesTrackerSupport.h"
#include "cm/preempt/StepResources.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "cm/timed/PreemptResourcesTrackerWorkItem.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvResource.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"

namespace {

// Whether the method changes every consumable, or only the preemptable
// ones a suspended step gives up.
bool mustChange(_backfill_preempt_method method) {
    return method == TERMINATE || method == ASSIGN_STEP;
}

// Covers the whole list, not just what the step asks for, because the consuming pass later reads
// the requirement of each resource in it.
void resetAll(ZvResourceList &resources) {
    for (int i = 0; i < resources.resourceCount(); i++)
        resources.resourceAt(i)->initializeRequirementsOnResources();
}

// The step's use added (increase) or taken away on its machines, one item
// per slice; the step's initiators over them.
int machineRequirements(cmStep *step, _backfill_preempt_method method, bool migration,
                        bool increase) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    tracker::Slices cut = tracker::sliceStep(step, migration);
    UiList<WorkItem> items;
    // Each slice becomes one item, which is given the slice's machines, usages and node. The
    // usages are handed on here, whereas the reset phase, whose items do not take them, frees
    // them.
    for (tracker::Slice &s : cut.slices) {
        WorkItem *w;
        if (increase)
            w = new IncreaseRequirementsByStepWorkItem(step, s.machines, s.usages, method, s.node);
        else
            w = new DecreaseRequirementsByStepWorkItem(step, s.machines, s.usages, method, s.node);
        w->get_ref(LABEL);
        items.insert_last(w);
    }
    // Returns when the items are done, so the machines' requirements are complete before the
    // caller goes on to the step's records.
    tracker::runAndWait(items, cut.shared_machine);
    // The count comes from the slicing and not from the items. It is positive in both directions,
    // and the caller applies the sign.
    return cut.initiators;
}

// The task-level consumables of the step's first node, times total (its
// sign the direction): the reservation's first, then the cluster's that the
// reservation does not hold. flag: TASK_RESOURCE, or on the main cluster of
// a scale-across set CLUSTER_RESOURCE.
void taskResources(cmStep *step, bool must_change, int flag, int total, Reservation *res) {
    static const char *const FN = "virtual bool StepResources::operator()(ZvResourceReq*)";
    UiList<Node>::cursor_t nc = nullptr;
    Node *first = step->getFirstNode(nc);
    // A step without nodes has no tasks to read, so no consumable changes.
    if (first == nullptr) return;
    // Only the first node's tasks are walked, and each requirement is scaled by the step's total.
    // The walk is shared so that the reservation and the cluster see the same requests.
    auto walk = [&](StepResources &functor) {
        UiList<Task>::cursor_t tc = nullptr;
        for (Task *t = first->getFirstTask(tc); t != nullptr; t = first->getNextTask(tc))
            functor.forAllResourceRequirements(*t);
    };
    // The sign of total is split off for the functor: 6 gives a count of 6 and an increase, -6
    // gives a count of 6 and a decrease.
    if (res != nullptr) {
        StepResources reserved(FN, must_change, RESERVATION_RESOURCE, nullptr, nullptr,
                               std::abs(total), total > 0, res);
        walk(reserved);
    }
    // The reservation is passed here too, so the functor can tell which names it already holds.
    // Without that, a resource found in both places would be counted twice.
    StepResources cluster(FN, must_change, flag, nullptr, ZvConfig::this_cluster, std::abs(total),
                          total > 0, res);
    walk(cluster);
}

// count is 1 to add the step's floating resources and -1 to take them away. With a reservation the
// lookup is confined to it and no cluster is passed, so a request it does not hold changes nothing
// in this call.
void stepFloatingResources(cmStep *step, bool must_change, int count, Reservation *res) {
    if (res == nullptr)
        PreemptResourcesTracker::StepResourcesFRAmount(
            must_change, CLUSTER_RESOURCE, ZvConfig::this_cluster, count, nullptr, step);
    else
        PreemptResourcesTracker::StepResourcesFRAmount(must_change, RESERVATION_RESOURCE, nullptr,
                                                       count, res, step);
}

}  // namespace

void PreemptResourcesTracker::initializeRequirementsOnResources(cmStep *step,
                                                                _backfill_preempt_method method,
                                                                bool migration,
                                                                tracker::MachineCharge *machines) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    dprintfx(DBG_TRACE, "initializeRequirementsOnResources: Entered\n");
    // These records belong to the step as a whole. A migration changes the machines only, so their
    // requirements are left alone.
    if (!migration) {
        if (step->user_rec != nullptr) step->user_rec->initializeRequirementsOnResources();
        if (step->group_rec != nullptr) step->group_rec->initializeRequirementsOnResources();
        if (step->uclass_rec != nullptr) step->uclass_rec->initializeRequirementsOnResources();
        if (ClassRec *cls = step->class_rec) {
            cls->initializeRequirementsOnResources();
            cls->num_init_avail.resetRequirement();
            cls->num_node_avail.resetRequirement();
        }
        if (step->cm_machine != nullptr)
            step->cm_machine->initializeRequirementsOnResources(cmMachine::SCHEDD_MACHINE, step);
    }
    // The machines' part has three cases: a charge does it, work items do it, or, on the
    // scale-across main cluster, it is left out.
    if (machines != nullptr) {
        // The increase phase only asks the charge for its initiators and starts nothing on it, so
        // this run has to come first.
        machines->run();
    } else if (!tracker::scaleAcrossMain()) {
        tracker::Slices cut = tracker::sliceStep(step, migration);
        UiList<WorkItem> items;
        for (tracker::Slice &s : cut.slices) {
            // Resetting does not need the usages the slicing made, so they are freed instead of
            // being handed to the item.
            delete s.usages;
            WorkItem *w = new InitializeRequirementsWorkItem(step, s.machines, method);
            w->get_ref(LABEL);
            items.insert_last(w);
        }
        // The wait matters: an item still resetting a machine while the next phase adds to it
        // would wipe out part of the sum.
        tracker::runAndWait(items, cut.shared_machine);
    }
    if (!migration) {
        if (ZvConfig::this_cluster != nullptr) resetAll(ZvConfig::this_cluster->getResourceList());
        // The reservation comes with a reference, which is given back as soon as its list is
        // reset. The later phases fetch it again for themselves.
        if (cmReservation *res = step->getCurrentReservationWithFR()) {
            resetAll(res->getResourceList());
            res->rel_ref(LABEL);
        }
        // A step need not be a top dog or use the Halvex machine, so both are reset only if found.
        if (TopDog *dog = step->getTopDog()) dog->instances.resetRequirement();
        if (cmHxMachine *hx = tracker::halvexOf(step))
            hx->initializeRequirementsOnResources(step->hxBlock());
    }
    dprintfx(DBG_TRACE, "initializeRequirementsOnResources: Exiting\n");
}

void PreemptResourcesTracker::increaseRequirementsOnResourcesBy(cmStep *step,
                                                                _backfill_preempt_method method,
                                                                bool migration,
                                                                tracker::MachineCharge *machines) {
    static const char *const FN = __PRETTY_FUNCTION__;
    dprintfx(DBG_TRACE, "increaseRequirementsOnResourcesBy: Entered\n");
    // Suspending or terminating counts one running step. The other methods add 0, so for the user,
    // group and class only the task counts move.
    const int running = method == SUSPEND || method == TERMINATE ? 1 : 0;
    const bool must_change = mustChange(method);
    // Held until the floating resources are done, because both the task and the step consumables
    // look in it. It may be null.
    cmReservation *res = step->getCurrentReservationWithFR();
    // A machine charge is made only off the scale-across main cluster.
    const bool main = machines == nullptr && tracker::scaleAcrossMain();
    // The number of initiators, or of assigned tasks on the main cluster. It scales the task
    // consumables and is added to each record's task count.
    int total = 0;
    if (!main) {
        dprintfx(DBG_CONSUMABLE, "%s: Step resourceReqCount(%i) (line:%i)\n", FN,
                 step->resourceReqCount(), 1024);
        // Summing the machines also yields the total, so this comes before the steps that use it.
        // A charge has done its summing in the reset phase and is just asked for the number.
        total = machines != nullptr ? machines->initiators()
                                    : machineRequirements(step, method, migration, true);
        dprintfx(DBG_CONSUMABLE, "%s: Step resourceReqCount(%i) totalInitiators(%i) (line:%i)\n",
                 FN, step->resourceReqCount(), total, 1077);
        if (!migration) taskResources(step, must_change, TASK_RESOURCE, total, res);
    } else {
        ScaleAcrossStepData *across = step->getScaleAcross();
        // On the main cluster the total comes from the scale-across data, as no machines are
        // summed there. A step without that data counts 0 tasks.
        total = across != nullptr ? across->getNumOfAssignedTasks() : 0;
        dprintfx(DBG_CONSUMABLE, "%s: Step resourceReqCount(%i) totalInitiators(%i)(line:%i)\n", FN,
                 step->resourceReqCount(), total, 963);
        taskResources(step, must_change, CLUSTER_RESOURCE, total, res);
    }
    if (!migration) {
        if (UserRec *u = step->user_rec) {
            // For a step with 8 initiators, TERMINATE adds 1 running step and 8 tasks to the user,
            // while ASSIGN_STEP adds 0 and 8.
            u->steps_running.increaseRequirement(running);
            u->cur_total_tasks.increaseRequirement(total);
        }
        if (GroupRec *g = step->group_rec) {
            g->steps_running.increaseRequirement(running);
            g->cur_total_tasks.increaseRequirement(total);
        }
        if (AuxClassRec *uc = step->uclass_rec) {
            uc->steps_running.increaseRequirement(1);
            uc->cur_total_tasks.increaseRequirement(total);
        }
        if (ClassRec *cls = step->class_rec) {
            cls->steps_running.increaseRequirement(running);
            cls->cur_total_tasks.increaseRequirement(total);
            // Only on the main cluster, where no machine reports free initiators for the class.
            // The real phase takes this requirement under the same condition.
            if (main) cls->num_init_avail.increaseRequirement(total);
        }
        // The same methods for which the real phase charges this machine, so nothing is summed
        // that would not be taken.
        if (running != 0 && step->cm_machine != nullptr)
            step->cm_machine->increaseRequirementsOnResources(cmMachine::SCHEDD_MACHINE, step, 0, 0,
                                                              0);
        // One instance per step, however many nodes or initiators it has.
        if (TopDog *dog = step->getTopDog()) dog->instances.increaseRequirement(1);
        if (cmHxMachine *hx = tracker::halvexOf(step))
            hx->increaseRequirementsOnResourcesBy(step->hxBlock());
    }
    stepFloatingResources(step, must_change, 1, res);
    // The last use of the reservation is just above, so its reference can go.
    if (res != nullptr) res->rel_ref(FN);
    dprintfx(DBG_TRACE, "increaseRequirementsOnResourcesBy: Exiting\n");
}

// The reverse of the increase phase for a whole step. It resets nothing: it subtracts from
// whatever requirements are there, so one step's use can be taken off what others have added.
// There is no migration case.
void PreemptResourcesTracker::decreaseRequirementsOnResourcesBy(cmStep *step,
                                                                _backfill_preempt_method method) {
    static const char *const FN = __PRETTY_FUNCTION__;
    dprintfx(DBG_TRACE, "decreaseRequirementsOnResourcesBy: Entered\n");
    const bool must_change = mustChange(method);
    cmReservation *res = step->getCurrentReservationWithFR();
    const bool main = tracker::scaleAcrossMain();
    int total = 0;
    if (!main) {
        // The last argument chooses decrease items. The returned total is still positive.
        total = machineRequirements(step, method, false, false);
        // The minus sign only tells taskResources the direction: a total of 8 goes in as -8 and
        // comes out as a count of 8 to take away.
        taskResources(step, must_change, TASK_RESOURCE, -total, res);
    } else {
        ScaleAcrossStepData *across = step->getScaleAcross();
        // Stays positive, since the decreaseRequirement calls below subtract the amount they are
        // given. A negative value would add instead.
        total = across != nullptr ? across->getNumOfAssignedTasks() : 0;
        taskResources(step, must_change, CLUSTER_RESOURCE, -total, res);
    }
    // Every method takes one running step away.
    if (UserRec *u = step->user_rec) {
        u->steps_running.decreaseRequirement(1);
        u->cur_total_tasks.decreaseRequirement(total);
    }
    if (GroupRec *g = step->group_rec) {
        g->steps_running.decreaseRequirement(1);
        g->cur_total_tasks.decreaseRequirement(total);
    }
    if (AuxClassRec *uc = step->uclass_rec) {
        uc->steps_running.decreaseRequirement(1);
        uc->cur_total_tasks.decreaseRequirement(total);
    }
    if (ClassRec *cls = step->class_rec) {
        cls->steps_running.decreaseRequirement(1);
        cls->cur_total_tasks.decreaseRequirement(total);
        // Undoes what the increase phase puts on this count on the main cluster. Elsewhere that
        // phase does not touch it, and neither does this one.
        if (main) cls->num_init_avail.decreaseRequirement(total);
    }
    if (step->cm_machine != nullptr)
        step->cm_machine->decreaseRequirementsOnResources(cmMachine::SCHEDD_MACHINE, step, 0, 0,
                                                          step, 0);
    if (cmHxMachine *hx = tracker::halvexOf(step))
        hx->decreaseRequirementsOnResourcesBy(step->hxBlock());
    // The -1 carries the direction only, so each floating resource is taken away once, whatever
    // the total.
    stepFloatingResources(step, must_change, -1, res);
    if (res != nullptr) res->rel_ref(FN);
    dprintfx(DBG_TRACE, "decreaseRequirementsOnResourcesBy: Exiting\n");
}

// Goes through the step's own requests, not its tasks', and changes the requirement of the
// matching resource. flags says where to look, the reservation before the cluster. The sign of
// count gives the direction and its size the factor.
void PreemptResourcesTracker::StepResourcesFRAmount(bool must_change, int flags, ZvCluster *cluster,
                                                    int count, Reservation *res, cmStep *step) {
    static const char *const FN = __PRETTY_FUNCTION__;
    dprintfx(DBG_CONSUMABLE,
             "In PreemptResourcesTracker::StepResourcesFRAmount StepResouceCount=%i\n",
             step->resourceReqCount());
    UiList<ZvResourceReq>::cursor_t c = nullptr;
    for (ZvResourceReq *rr = step->getFirstResourceReq(c); rr != nullptr;
         rr = step->getNextResourceReq(c)) {
        dprintfx(DBG_CONSUMABLE,
                 "PreemptResourcesTracker::StepResourcesFRAmount: step_resources resource name: "
                 "%s. \n",
                 rr->name().c_str());
        // Set before state and amount are read, so that both are those of index 0, the index the
        // resources are looked up with below.
        rr->set_mpl_id(0);
        if (rr->state() == ZvResourceReq::notSchedulingBy) {
            dprintfx(DBG_CONSUMABLE, "Not scheduled by \n");
            continue;
        }
        ZvResource *resource = nullptr;
        if ((flags & RESERVATION_RESOURCE) != 0) {
            // Checked before the pointer is used on the next line: with this flag set, a
            // reservation must have been passed.
            StepResources::requireReservation(res);
            resource = res->getResource(rr->name(), 0);
        }
        // Reached only when the reservation was not asked or does not hold the name, so one
        // request changes at most one resource.
        if (resource == nullptr && (flags & CLUSTER_RESOURCE) != 0) {
            // A cluster pass given a reservation leaves the names it holds to the reservation, so
            // that they are not required in both.
            if (res != nullptr && res->getResource(rr->name(), 0) != nullptr) {
                dprintfx(DBG_RESERVATION | DBG_CONSUMABLE,
                         "%s: Cluster object with resource %s already in reservation.  Skip "
                         "....\n",
                         FN, rr->name().c_str());
                continue;
            }
            // With no cluster the resource stays null, and the test below drops the request.
            if (cluster != nullptr) resource = cluster->getResource(rr->name(), 0);
        }
        // A name found nowhere is passed over silently. For SUSPEND must_change is false, so a
        // resource that is not preemptable is skipped too, while TERMINATE and ASSIGN_STEP change
        // both kinds.
        if (resource == nullptr ||
            !(must_change || resource->isResourceType(ZvCluster::PREEMPTABLE)))
            continue;
        dprintfx(DBG_CONSUMABLE,
                 "PreemptResourcesTracker::StepResourcesFRAmount: Cluster/Reservation resource "
                 "name = %s, value =%llu\n",
                 resource->name(), static_cast<unsigned long long>(resource->initial));
        dprintfx(DBG_CONSUMABLE,
                 "PreemptResourcesTracker::StepResourcesFRAmount: Step_Resource resource name = "
                 "%s value=%llu\n",
                 rr->name().c_str(), static_cast<unsigned long long>(rr->amount()));
        // A floating resource is needed once per step, not per initiator.
        const uint64_t need =
            StepResources::saturatedNeed(static_cast<uint64_t>(std::abs(count)), rr->amount());
        // The need has no sign, so the direction comes from count: with an amount of 5, count 1
        // adds 5 and count -1 takes 5 away. A count of 0 would land in the second branch with a
        // need of 0.
        if (count > 0) {
            dprintfx(DBG_RESERVATION,
                     "PreemptResourcesTracker::StepResourcesFRAmount: calling "
                     "increaseRequirementsOnResources for %s resources_need=%llu \n",
                     rr->name().c_str(), static_cast<unsigned long long>(need));
            resource->increaseRequirementsOnResources(need);
        } else {
            dprintfx(DBG_RESERVATION,
                     "PreemptResourcesTracker::StepResourcesFRAmount: calling "
                     "decreaseRequirementsOnResources for %s resources_need=%llu \n",
                     rr->name().c_str(), static_cast<unsigned long long>(need));
            resource->decreaseRequirementsOnResources(need);
        }
    }
    dprintfx(DBG_CONSUMABLE, "Leave PreemptResourcesTracker::StepResourcesFRAmount \n");
}
