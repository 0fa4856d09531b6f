// Whether a machine can take one more instance of a node of a step now.
#include "cm/backfill/ResourceAllocation.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulerMachineAffinity.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"

// Tells whether one more instance of a node fits on a machine now. check_resources first asks
// check_machine, then weighs starters and class initiators against present use and against the
// START_CLASS limits of planned top dogs, and last tries affinity, adapters and consumable
// resources. With adapters_only the starter and class tests and the resolving of consumable
// resources are left out. stepRunClass finds the machine's record for the step's class, or null if
// there is none. A negative result is a refusal, 0 a fit, and 1 means that only the adapters are
// lacking.
RunClassRec *stepRunClass(cmStep *step, cmMachine *machine) {
    // The position's storage stays with the thread: made afresh, it is an
    // allocation for every machine checked.
    thread_local BT_Path::Level runs;
    // runs carries the position from locate_first to locate_next and is shared by all calls on
    // this thread, so nothing inside the loop may start another stepRunClass walk. Classes are
    // matched by record pointer, not by name.
    for (RunClassRec *r = machine->runclasspath.locate_first(runs); r != nullptr;
         r = machine->runclasspath.locate_next(runs))
        if (r->class_rec == step->class_rec) return r;
    return nullptr;
}

namespace {

const char *const ME = "int Scheduler::check_resources(Node*, Machine_Allocation*, bool)";

void record(const string &reason) {
    SchedulingReasons::addReason(reason);
}

// The exits of check_resources pass through here, so the trace shows the result of every call that
// was entered.
int leave(int rc) {
    dprintfx(DBG_TRACE, "%s: Exiting(%d)\n", ME, rc);
    return rc;
}

// The amount over the window from..last, or at from alone.
int over(const ResourceAmount<int> &amount, int from, int last) {
    // For from 2 and last 5 the amount covers spaces 2 to 5. For from 7 and last 5, as with a top
    // dog planned beyond the window, the range would be reversed, so space 7 alone is asked.
    return from >= last ? amount.getVirtual(from) : amount.getVirtual(from, last);
}

// The top dogs that count: planned at or after the current space, with
// instances in the window.
bool topDogCounts(TopDog *dog, int current, int last) {
    // Instances are looked up from the current space on, not from the dog's own space; the loops
    // below count running tasks from the dog's space instead.
    return dog->virtual_space >= current && over(dog->instances, current, last) != 0;
}

const char *className(cmStep *step) {
    return step->stepVars().jobClass().c_str();
}

}  // namespace

int Scheduler::check_resources(Node *node, Machine_Allocation *mach_alloc, bool adapters_only) {
    dprintfx(DBG_TRACE, "%s: Entered\n", ME);
    cmStep *step = static_cast<cmStep *>(node->step());
    cmMachine *machine = mach_alloc->cm_machine;
    // Only -1 refuses here. A 1, from a failed "sn_single" requirement, lets the check go on. The
    // refusal is returned as -2, which sets it apart from the -1 used for starters, classes and
    // consumable resources.
    if (check_machine(step, machine, adapters_only) == -1) return leave(-2);
    const int current = virtual_spaces().getCurrentVirtualSpace();
    const int last = virtual_spaces().getLastInterferingVirtualSpace();
    dprintfx(DBG_SCHEDULE, "Checking resources on machine %s for step %s\n", machine->name(),
             step->id());
    const int inits = node->initiatorCount(0);
    ClassRec *step_class = step->class_rec;
    const bool dstg_class = step_class != nullptr && step_class->data_stage;
    string reason;

    if (!adapters_only) {
        // These four aren't const, because the top dog loop below overwrites a pair of them with
        // the dog's limit and count. The busy report then shows the figures that caused the
        // refusal.
        int tv = machine->tasks_running.getVirtual();
        int max = machine->max_starters;
        int dv = machine->dstg_tasks_running.getVirtual();
        int dmax = machine->dstg_max_starters;
        bool busy = false;
        // The starters refused the step and their text is recorded: the
        // busy machine's report below would record the same text again,
        // which adds nothing but its cost.
        bool starters_recorded = false;
        // A dstg step is measured against dstg_max_starters, any other step against max_starters.
        // With dmax 2, dv 1 and inits 2, 2 < 3 makes the machine busy.
        const bool dstg_step = step->isDstgStep();
        if (dstg_step && dmax < inits + dv) busy = true;
        if (!busy && !dstg_step && max < inits + tv) {
            record(dprintfToBuf(reason,
                                "Machine %s cannot be used: MAX_STARTERS = %d, %d is in use, %d is "
                                "reserved, %d is needed\n",
                                machine->name(), max, machine->tasks_running.getReal(), tv, inits));
            busy = starters_recorded = true;
        }
        UiList<TopDog>::cursor_t dc = nullptr;
        // When the starters already refused the step, the walk begins with a null dog and is
        // skipped. Otherwise it ends at the first dog the step would delay.
        for (TopDog *dog = busy ? nullptr : machine->top_dogs.next(dc); dog != nullptr;
             dog = machine->top_dogs.next(dc)) {
            if (!topDogCounts(dog, current, last)) continue;
            cmStep *planned = dog->cm_step;
            dprintfx(DBG_SCHEDULE, "Step %s will check START_CLASS azavazud of top_dog %s\n",
                     step->id(), planned->id());
            ClassRec *dog_class = planned->class_rec;
            int all_limit, class_limit;
            // A dog without a class record, or whose class sets no constraint towards the step's
            // class, can't block the step. The two limits start out uninitialised and are read
            // only after getStartClassConstraints has returned true.
            if (dog_class == nullptr ||
                !getStartClassConstraints(dog_class->start_class, step_class, all_limit,
                                          class_limit))
                continue;
            int limit, count;
            // The dog's class, not the step's, decides which task counter is held against the
            // limit.
            if (dog_class->data_stage) {
                limit = dmax = all_limit - 1;
                count = dv = over(machine->dstg_tasks_running, dog->virtual_space, last);
            } else {
                // The constraint is a strict bound, hence the minus one. With all_limit 5 the
                // limit is 4: 3 counted tasks plus 1 initiator pass, 3 plus 2 don't. Tasks are
                // counted from the dog's planned space on, since that is when it needs them to be
                // few enough.
                limit = max = all_limit - 1;
                count = tv = over(machine->tasks_running, dog->virtual_space, last);
            }
            if (limit >= inits + count) continue;
            dprintfx(DBG_SCHEDULE,
                     "Step %s class %s delays top_dog %s class %s START_CLASS azavazudes: %d "
                     "(current_tasks) + %d (step inits) >= %d (constraint)\n",
                     step->id(), className(step), planned->id(), dog_class->name, count, inits,
                     all_limit);
            record(dprintfToBuf(
                reason, "Machine %s cannot be used due to START_CLASS azavazudes constraints.\n",
                machine->name()));
            busy = true;
            break;
        }
        if (busy) {
            ResourceAmount<int> &running = machine->runningStepCount();
            dprintfx(DBG_SCHEDULE,
                     "Machine %s is busy: steps_running(r,v)=(%d, %d) tasks_running(r,v)=(%d, %d) "
                     "max_starters=%d dstg_tasks_running(r,v)=(%d, %d) dstg_max_starters=%d\n",
                     machine->name(), running.getReal(), running.getVirtual(),
                     machine->tasks_running.getReal(), tv, max,
                     machine->dstg_tasks_running.getReal(), dv, dmax);
            // The class's data_stage flag picks which pair of figures is reported. After a refusal
            // by a top dog the reasons hold two texts: the one about START_CLASS and this one,
            // with the dog's limit standing as MAX_STARTERS.
            if (dstg_class)
                record(dprintfToBuf(reason,
                                    "Machine %s cannot be used: MAX_STARTERS = %d, %d is in use, "
                                    "%d is reserved, %d is needed\n",
                                    machine->name(), dmax, machine->dstg_tasks_running.getReal(),
                                    dv, inits));
            else if (!starters_recorded)
                record(dprintfToBuf(reason,
                                    "Machine %s cannot be used: MAX_STARTERS = %d, %d is in use, "
                                    "%d is reserved, %d is needed\n",
                                    machine->name(), max, machine->tasks_running.getReal(), tv,
                                    inits));
            return leave(-1);
        }

        // Looked up only once the starters have passed, so a busy machine is reported as busy even
        // if it doesn't support the class at all.
        RunClassRec *run = stepRunClass(step, machine);
        if (run == nullptr) {
            dprintfx(DBG_SCHEDULE, "Machine %s no longer has the runclass to run the job step %s\n",
                     machine->name(), step->id());
            record(dprintfToBuf(reason, "Machine %s does not support job class %s.\n",
                                machine->name(), className(step)));
            return leave(-1);
        }
        dprintfx(DBG_SCHEDULE, "Checking class %s max=%d count(r, v)=(%d, %d) steps waiting=%d\n",
                 className(step), dstg_class ? dmax : max, run->_count.getReal(),
                 run->_count.getVirtual(), static_cast<int>(step_class->waittree.count));
        // Like the starter figures above, cmax and cv are replaced by a top dog's limit and count,
        // so the report after the loop shows the values last compared.
        int cmax = run->max_count;
        int cv = run->_count.getVirtual();
        bool class_busy = false;
        // With 4 class initiators, 3 of them in virtual use and 2 needed, 4 < 5 makes the class
        // busy.
        if (cmax < inits + cv) {
            record(dprintfToBuf(reason,
                                "Machine %s cannot be used: class initiators = %d for class %s, %d "
                                "is in use, %d is reserved, %d is needed\n",
                                machine->name(), cmax, className(step), run->_count.getReal(), cv,
                                inits));
            class_busy = true;
        }
        // The cursor must go back to null. The first walk ran to its end whenever control gets
        // here, and the second one has to see the same dogs from the start.
        dc = nullptr;
        for (TopDog *dog = class_busy ? nullptr : machine->top_dogs.next(dc); dog != nullptr;
             dog = machine->top_dogs.next(dc)) {
            if (!topDogCounts(dog, current, last)) continue;
            cmStep *planned = dog->cm_step;
            dprintfx(DBG_SCHEDULE, "Step %s will check START_CLASS of top_dog %s\n", step->id(),
                     planned->id());
            ClassRec *dog_class = planned->class_rec;
            int all_limit, class_limit;
            if (dog_class == nullptr ||
                !getStartClassConstraints(dog_class->start_class, step_class, all_limit,
                                          class_limit))
                continue;
            // Again a strict bound, but on the tasks of the step's own class only. With
            // class_limit 3, cmax is 2: one counted task plus one initiator pass, two plus one
            // don't.
            cmax = class_limit - 1;
            cv = over(run->_count, dog->virtual_space, last);
            if (cmax >= inits + cv) continue;
            dprintfx(DBG_SCHEDULE,
                     "Step %s class %s delays top_dog %s class %s START_CLASS: %d (current_tasks) "
                     "+ %d (step inits) >= %d (constraint)\n",
                     step->id(), className(step), planned->id(), dog_class->name, cv, inits,
                     class_limit);
            record(dprintfToBuf(reason,
                                "Machine %s cannot be used due to START_CLASS constraints.\n",
                                machine->name()));
            class_busy = true;
            break;
        }
        if (class_busy) {
            dprintfx(DBG_SCHEDULE, "RunClass %s is busy: tasks_running(r, v)=(%d, %d) max=%d\n",
                     className(step), run->_count.getReal(), cv, cmax);
            record(dprintfToBuf(reason,
                                "Machine %s cannot be used: class initiators = %d for class %s, %d "
                                "is in use, %d is reserved, %d is needed\n",
                                machine->name(), cmax, className(step), run->_count.getReal(), cv,
                                inits));
            return leave(-1);
        }
    }

    // From here on the check writes to the step and the cluster.
    KeptRefusals::notKeepable();
    if (rsetTestApplies(step, machine)) {
        // The instance count, not the status, decides whether the affinity check passed. Starting
        // at 0, it reads as a refusal unless check_rset_usage stores something higher.
        int instances = 0;
        const int status = check_rset_usage(node, mach_alloc, ZvAdapter::NOW, instances);
        if (instances <= 0) {
            // If affinity is only a preference, the failure is logged but no reason is recorded,
            // and the check carries on with adapters and resources.
            if (affinityOnlyPreferred(step))
                dprintfx(DBG_SCHEDULE,
                         "AFNT : RSET check fails on %s for %s, still returining success since "
                         "affinity is requested as preference\n",
                         machine->name(), step->id());
            else {
                dprintfx(DBG_SCHEDULE, "AFNT : RSET check fails on machine %s for step %s\n",
                         machine->name(), step->id());
                record(dprintfToBuf(reason,
                                    "Machine %s cannot be used: cannot meet the affinity "
                                    "requirement.\n",
                                    machine->name()));
                // A count of 0 is a refusal even when the status says it fits.
                return leave(status < 0 ? status : -1);
            }
        }
    }

    bool adapter_failed = false;
    const McmReq &mcm = step->rsetReq().mcmReq;
    // The conditions run left to right, so check_adapter_usage is called only for a step that has
    // adapter requirements and whose sniAffinity isn't MCM_SNI_REQ. A return of 0 means no adapter
    // can be used now.
    if (step->adapterReqCount() > 0 && mcm.sniAffinity != MCM_SNI_REQ &&
        check_adapter_usage(step, node, mach_alloc, ZvAdapter::NOW, 0) == 0) {
        dprintfx(DBG_SCHEDULE, "Machine %s does not have free adapter to run the job step %s\n",
                 machine->name(), step->id());
        record(dprintfToBuf(reason,
                            "Machine %s cannot be used: cannot meet the adapter requirement.\n",
                            machine->name()));
        // The failure is noted rather than returned, so the consumable resources are still tested.
        // A shortage there returns -1 and takes precedence over the 1 for missing adapters.
        adapter_failed = true;
    }
    const int fits = adapter_failed ? 1 : 0;
    ZvCluster *cluster = ZvConfig::this_cluster;

    if (adapters_only) {
        dprintfx(DBG_CONSUMABLE, "%s: Adapter Only (adpOnly) line(%i)\n", ME, __LINE__);
        if (!adapter_failed) {
            dprintfx(DBG_CONSUMABLE,
                     "%s: Adapter passed. Reset resources NotScheduledBy to unknown if was set to "
                     "NotScheduledBy during initialization. Line(%i)\n",
                     ME, __LINE__);
            // The reservation obtained here is given back with rel_ref after its last use. Without
            // one, only the cluster's state is reset. After an adapter failure neither is touched.
            if (cmReservation *res = step->getCurrentReservationWithFR()) {
                res->setResourcesToScheduling(node);
                res->rel_ref(ME);
            }
            cluster->setResourcesToScheduling(node);
        }
        return leave(fits);
    }

    dprintfx(DBG_CONSUMABLE, "%s:Not adapter only(!adpOnly) (%i)\n", ME, __LINE__);
    // The node's requirement state has to be set up before either resolveResourcesAllMpls call
    // below, as both work on this node.
    cluster->initializeResourceReqState(node, ZvCluster::ALLRES);
    cmReservation *res = step->getCurrentReservationWithFR();
    if (res == nullptr) {
        dprintfx(DBG_CONSUMABLE, "%s: Looking at cluster resources (!adpOnly)\n", ME);
        // Without a reservation the cluster alone must supply everything, and the last argument is
        // false. The path with a reservation passes true for the same call.
        if (cluster->resolveResourcesAllMpls(node, ZvCluster::NOW, machine, false) < 0) {
            record(dprintfToBuf(reason, "Machine %s does not have enough consumable resources.\n",
                                machine->name()));
            return leave(-1);
        }
        return leave(fits);
    }
    dprintfx(DBG_CONSUMABLE | DBG_RESERVATION, "%s: Looking at reservation resources (!adpOnly)\n",
             ME);
    // The reservation is tried before the cluster, so a lack of its floating resources ends the
    // check without asking the cluster.
    if (res->resolveResourcesAllMpls(node, ZvCluster::NOW) < 0) {
        dprintfx(DBG_CONSUMABLE,
                 "%s: Reservation does not have enough floating resources for step. (!adpOnly)\n",
                 ME);
        record(dprintfToBuf(reason,
                            "Reservation %s does not have enough floating resources (%s).\n",
                            res->getReservationID(), machine->name()));
        // Released only after the reason has been built, because that text reads the reservation's
        // ID.
        res->rel_ref(ME);
        return leave(-1);
    }
    dprintfx(DBG_CONSUMABLE, "%s: Reservation has enough floating resources for step\n", ME);
    // The result is kept so that the reservation can be released once, ahead of both outcomes.
    const int rc = cluster->resolveResourcesAllMpls(node, ZvCluster::NOW, machine, true);
    res->rel_ref(ME);
    if (rc < 0) {
        dprintfx(DBG_CONSUMABLE,
                 "%s: Cluster does not have enough consumable resources.(!adpOnly)\n", ME);
        record(dprintfToBuf(reason, "Machine %s does not have enough consumable resources.\n",
                            machine->name()));
        return leave(-1);
    }
    dprintfx(DBG_CONSUMABLE, "%s: Cluster have enough consumable resources.(!adpOnly)\n", ME);
    // Resources fit, but the result is still 1 if the adapters failed earlier.
    return leave(fits);
}
