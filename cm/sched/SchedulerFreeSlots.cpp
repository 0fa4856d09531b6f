// How many tasks of one node requirement a machine can take now.
#include <algorithm>

#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulerMachineAffinity.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"

namespace {

// Counts how many more tasks of one node requirement can start on a machine at this moment. The
// member function takes the machine's starter limit as a first bound and lowers it in turn by
// class initiators, starters in use, resources, processor affinity and adapters, stopping at the
// first test that refuses. The helper for the resource step asks the cluster, the machine and,
// where there is one, the step's reservation. The return code decides whether the count may be
// used: 0 means yes, while after a refusal slots can still hold the bound reached so far.
const char *const ME =
    "int Scheduler::get_free_machine_slots(cmStep*, Node*, Machine_Allocation*, int&, bool)";

void record(const string &reason) {
    SchedulingReasons::addReason(reason);
}

// The tasks the consumable and floating resources allow the node.
int resourceSlots(cmStep *step, Node *node, cmMachine *machine) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    // The node's request state and the machine's resource list are both prepared before either
    // branch resolves anything, so keep these two calls first.
    cluster->initializeResourceReqState(node, ZvCluster::ALLRES);
    machine->getResourceList().initResolveResources();
    // A non-null reservation comes with a reference that is given back just before the last
    // return; an early return added in between has to release it too.
    cmReservation *res = step->getCurrentReservationWithFR();
    if (res == nullptr) {
        // Without a reservation the last argument of both resolve calls is false; with one it is
        // true, and the reservation's own count joins the minimum.
        const int in_cluster = cluster->resolveHowManyResources(node, ZvCluster::NOW, nullptr, 0,
                                                                ZvCluster::ALLRES, false);
        dprintfx(DBG_CONSUMABLE | DBG_RESERVATION, "%s: cluster floating resource slots =%i \n", ME,
                 in_cluster);
        const int on_machine =
            cluster->resolveHowManyResourcesAllMpls(node, ZvCluster::NOW, machine, false);
        return std::min(in_cluster, on_machine);
    }
    const int in_reservation =
        res->resolveHowManyResources(node, ZvCluster::NOW, 0, ZvCluster::ALLRES);
    const int in_cluster =
        cluster->resolveHowManyResources(node, ZvCluster::NOW, nullptr, 0, ZvCluster::ALLRES, true);
    const int on_machine =
        cluster->resolveHowManyResourcesAllMpls(node, ZvCluster::NOW, machine, true);
    // The reservation's floating resources bound the tasks as the cluster's do.
    int slots = std::min({in_cluster, on_machine, in_reservation});
    // When the reservation or the machine offers nothing, a negative minimum becomes a plain 0.
    // With in_reservation 0, on_machine 4 and in_cluster 9 the result is 0.
    if (std::min(in_reservation, on_machine) <= 0) {
        dprintfx(DBG_CONSUMABLE | DBG_RESERVATION,
                 "%s: Reservation not enough slots, rfr=%llu, mrs=%llu\n", ME,
                 static_cast<unsigned long long>(in_reservation),
                 static_cast<unsigned long long>(on_machine));
        slots = 0;
    }
    res->rel_ref(ME);
    return slots;
}

}  // namespace

int Scheduler::get_free_machine_slots(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                                      int &slots, bool adapters_only) {
    cmMachine *machine = mach_alloc->cm_machine;
    // The code -2 keeps a failed machine check apart from the -1 refusals below. slots has not
    // been written yet on this path, so the caller must not read it.
    if (check_machine(step, machine, adapters_only) == -1) return -2;
    string reason;
    const char *class_name = step->stepVars().jobClass().c_str();
    // First upper bound; the steps below can lower it but not raise it.
    slots = machine->max_starters;

    RunClassRec *run = stepRunClass(step, machine);
    if (run == nullptr) {
        dprintfx(DBG_SCHEDULE,
                 "Machine %s no longer has the runclass to run the job step %s, no machine slots "
                 "available\n",
                 machine->name(), step->id());
        record(dprintfToBuf(reason, "Machine %s does not support job class %s.\n", machine->name(),
                            class_name));
        return -1;
    }
    // The virtual count decides and the real one is just shown in the texts. With max_count 4 and
    // a virtual count of 3, one slot is left; with 4 the machine is refused.
    const int cv = run->_count.getVirtual();
    if (cv >= run->max_count) {
        dprintfx(DBG_SCHEDULE,
                 "RunClass %s is busy: tasks_running(real, virt)=(%d, %d) max=%d, no machine slots "
                 "available\n",
                 class_name, run->_count.getReal(), cv, run->max_count);
        record(dprintfToBuf(reason,
                            "Machine %s cannot be used: class initiators = %d for class %s, %d is "
                            "in use, %d is reserved.\n",
                            machine->name(), run->max_count, class_name, run->_count.getReal(),
                            cv));
        return -1;
    }
    slots = std::min(slots, run->max_count - cv);

    // The same test over all classes on the machine, since a class can have room while the
    // starters are used up. With max_starters 8 and a virtual count of 6, a class bound of 3 drops
    // to 2.
    const int tv = machine->tasks_running.getVirtual();
    if (tv >= machine->max_starters) {
        dprintfx(DBG_SCHEDULE,
                 "Machine %s is busy: tasks_running(real, virt)=(%d, %d) max_starters=%d, no "
                 "machine slots available\n",
                 machine->name(), machine->tasks_running.getReal(), tv, machine->max_starters);
        record(dprintfToBuf(reason,
                            "Machine %s cannot be used: MAX_STARTERS = %d, %d is in use, %d is "
                            "reserved\n",
                            machine->name(), machine->max_starters,
                            machine->tasks_running.getReal(), tv));
        return -1;
    }
    slots = std::min(slots, machine->max_starters - tv);

    const int by_resources = resourceSlots(step, node, machine);
    // Zero or less refuses, so slots is at least 1 once this test has passed.
    if (by_resources <= 0) {
        dprintfx(DBG_SCHEDULE,
                 "CONS: Consumable resource check failed in machine %s for step %s : "
                 "Scheduler::get_free_machine_slots().\n",
                 machine->name(), step->id());
        record(dprintfToBuf(reason, "Machine %s does not have enough consumable resources.\n",
                            machine->name()));
        return -1;
    }
    slots = std::min(slots, by_resources);

    // The largest int stands for no limit: if the affinity test is skipped, the adapter step can
    // still use this value without lowering slots.
    int instance_limit = 2147483647;
    if (rsetTestApplies(step, machine)) {
        const int status = check_rset_usage(node, mach_alloc, ZvAdapter::NOW, instance_limit);
        // Limit and status are judged separately. A positive limit lowers slots first, and a
        // nonzero status is then returned as it is, without a reason recorded here.
        if (instance_limit > 0) {
            slots = std::min(slots, instance_limit);
            // A preference that cannot be met leaves slots as it was and goes on. instance_limit
            // is then 0 or less, but affinityOnlyPreferred is false when SNI affinity is required,
            // so the adapter step does not pick that value up.
            if (status != 0) return status;
        } else if (affinityOnlyPreferred(step)) {
            dprintfx(DBG_SCHEDULE,
                     "AFNT : RSET check fails on %s for %s. still returining success since "
                     "affinity is requested as preference\n",
                     machine->name(), step->id());
        } else {
            dprintfx(DBG_SCHEDULE, "AFNT : RSET check fails on machine %s for step %s\n",
                     machine->name(), step->id());
            record(dprintfToBuf(
                reason, "Machine %s cannot be used: cannot meet the affinity requirement.\n",
                machine->name()));
            slots = instance_limit;
            // No instance fits: a refusal even when the status says it fits.
            return status < 0 ? status : -1;
        }
    }

    if (step->adapterReqCount() == 0) return 0;
    // With SNI affinity required, the instance count found by the affinity test serves as the
    // adapter limit and check_adapter_usage is not called.
    const int adapter_limit = step->rsetReq().mcmReq.sniAffinity == MCM_SNI_REQ
                                  ? instance_limit
                                  : check_adapter_usage(step, node, mach_alloc, ZvAdapter::NOW, 0);
    if (adapter_limit < 1) {
        dprintfx(DBG_SCHEDULE, "Adapter check fails in machine %s for step %s\n", machine->name(),
                 step->id());
        record(dprintfToBuf(reason,
                            "Machine %s cannot be used: adapter requirement cannot be met.\n",
                            machine->name()));
        // An adapter refusal returns 1, not -1, so a caller can tell it from the class, starter
        // and resource refusals. slots keeps the bound found before it.
        return 1;
    }
    slots = std::min(slots, adapter_limit);
    return 0;
}
