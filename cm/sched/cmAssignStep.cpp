// A machine assigned to the step the classic cycle chose for it, and held
// steps given back when a machine they hold leaves the server list.
#include <cassert>
#include <cstdint>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/NetworkAdapters.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvAdapter_Allocation.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"

namespace {

// Names the holder when the reservation reference is dropped, and heads the log lines.
const char *const ASSIGN_SIGNATURE =
    "int cm::assign_step(Machine_Allocation*, cmStep*, Vector<cmMachine*>*)";

// Writing at index size() relies on the vector's operator[] to grow it by one.
void append(SimpleVector<cmMachine *> *list, cmMachine *m) {
    (*list)[list->size()] = m;
}

// The step's network usages on the machine's adapters for the tasks placed
// here, charged on the adapters the leave releases them from. The
// identifier handed to an adapter that takes one is the one the step's
// usages name (built at its first machine with adapters).
void chargeAdapters(cmStep *step, Machine_Allocation *mach_alloc, int tasks, uint64_t network_id) {
    cmMachine *machine = mach_alloc->cm_machine;
    // Leaves before any usage is built or holds_adapter_resources is set, so a step whose first
    // machine has no adapters still builds its usages at a later one.
    if (step->adapterReqCount() < 1 || machine->adapterCount() < 1) return;
    uint64_t handed = 0;
    int cursor = 0;
    for (ZvAdapter *a = machine->getFirstAdapter(cursor); a != nullptr;
         a = machine->getNextAdapter(cursor)) {
        if (!a->serviceReady()) continue;
        ZvAdapter_Allocation *alloc = mach_alloc->getAdapterAllocation(a);
        for (AdapterReq *req : alloc->satisfiedReqs()) {
            // Stays 0 unless a satisfied requirement sits on a ready adapter with this capability;
            // only then do the usages carry the cluster's identifier.
            if (a->hasCapability(ZvAdapter::CAP_NETWORK_ID)) handed = network_id;
            dprintfx(DBG_SCHEDULE,
                     "Step %s has adapter req't; adding adapter, Not Shared %d, US %d, protocol "
                     "%s, tasks %d\n",
                     step->id(), req->sharing == AdapterReq::NOT_SHARED ? 1 : 0,
                     req->subsystem == AdapterReq::US ? 1 : 0, req->comm.c_str(), 1);
        }
    }
    // Built once per step. Later machines find the list filled and charge the same usages.
    if (step->networkUsageCount() == 0) {
        SimpleVector<ZvNetworkUsage *> usages(0, 5);
        step->addNetworkUsages(cmStep::buildNetworkUsage(step, usages, handed));
    }
    std::vector<ZvAdapter *> adapters;
    int uc = 0;
    for (ZvNetworkUsage *u = step->getFirstNetworkUsage(uc); u != nullptr;
         u = step->getNextNetworkUsage(uc)) {
        adaptersForRelease(machine, *u, adapters);
        for (ZvAdapter *a : adapters) a->chargeUsage(*u, tasks);
    }
    step->holds_adapter_resources = true;
}

}  // namespace

// Returns 1 when the step waits for no further machine and 0 while it may take more. The step
// moves between queues by its machine count n. With min 2 and max 4, the first machine puts it in
// assignedqueue, the second moves it to the minimum queue and lists both machines in reorder, the
// third is listed alone, and the fourth takes the step out, is listed and gives 1. Each machine is
// thus listed once, and not before the minimum is reached.
int cm::assign_step(Machine_Allocation *mach_alloc, cmStep *step,
                    SimpleVector<cmMachine *> *reorder) {
    string step_id(step->id());
    ZvCluster *cluster = ZvConfig::this_cluster;
    const bool sa_main = cluster != nullptr && cluster->isScaleAcrossMain();
    assert(mach_alloc != nullptr && "mach_alloc!=__null");
    cmMachine *machine = mach_alloc->cm_machine;

    // The first node carries the machine counts; a step that came without
    // nodes is one serial node: one task of one instance.
    UiList<Node>::cursor_t nc = nullptr;
    Node *node = step->getFirstNode(nc);
    if (node == nullptr) {
        auto *serial = new Node;
        serial->addTask(new Task(Task::UNSPECIFIED, 1));
        step->addNode(serial);
        nc = nullptr;
        node = step->getFirstNode(nc);
    }
    Node::machine_cursor_t link = nullptr;
    node->addMachine(machine, link);
    machine->machine_flags |= STEP_ASSIGNED;
    // A node added since the step was set up is not counted in run_mach.
    step->reserveRunMach(step->num_nodes + 1);
    // The slot is filled before num_nodes rises, since check_machine_assigned reads run_mach up to
    // that count.
    step->run_mach[step->num_nodes] = machine;
    if (step->num_nodes == 0) step->first_run_mach = machine;
    step->num_nodes++;
    dprintfx(DBG_SCHEDULE | DBG_DETAIL, "Machine %s assigned to step %s as processor %d.\n",
             machine->name(), step_id.c_str(), step->num_nodes);

    uint64_t network_id = 0;
    // On a scale-across main cluster nothing is charged: the class, task, step, adapter and
    // resource counts are all left as they were.
    if (!sa_main) {
        Vector<int64_t> ids(0, 5);
        if (cluster != nullptr) cluster->get_networkid_list_copy(ids);
        // The first identifier in the cluster's list is used; without one it stays 0.
        if (ids.size() > 0) network_id = static_cast<uint64_t>(ids[0]);
        RunClassRec *rec = machine->runclasspath.locate_value(step->class_rec->name, nullptr);
        if (rec == nullptr)
            ZVEXCEPT("Server run class record not found for class %s on machine %s, for step %s",
                     step->class_rec->name, machine->name(), step_id.c_str());
        // The instance placed here is charged as the step's leave gives it
        // back: its initiators on the class and on the machine's tasks (in
        // the counter the class chooses), one running step.
        const int initiators = node->initiatorCount(0);
        machine_check::changed(machine);
        rec->_count.increaseReal(initiators);
        bool dstg = rec->class_rec != nullptr && rec->class_rec->data_stage;
        (dstg ? machine->dstg_tasks_running : machine->tasks_running).increaseReal(initiators);
        machine->runningStepCount().increaseReal(1);
        chargeAdapters(step, mach_alloc, initiators, network_id);

        if (cluster != nullptr) {
            // The reservation comes with a reference, which is kept until useResources has
            // finished with its resource list.
            cmReservation *res = step->getCurrentReservationWithFR();
            cluster->useResources(node, 1, machine, 0,
                                  res != nullptr ? &res->getResourceList() : nullptr);
            if (res != nullptr) res->rel_ref(ASSIGN_SIGNATURE);
        }
        dprintfx(DBG_CONSUMABLE | DBG_DETAIL,
                 "CONS %s: called useResources on machine %s for step %s (STATE: %s) mpl: %d.\n",
                 ASSIGN_SIGNATURE, machine->name(), step_id.c_str(), Step::stateName(step->state()),
                 step->mplID());
    }
    // Returns before the queue handling, so reorder gets nothing for such a step.
    if (step->scaleAcross()) {
        dprintfx(DBG_DETAIL, "SA: %s, scale across step won't be in assignedqueue.\n",
                 ASSIGN_SIGNATURE);
        return 1;
    }

    const int min = node->minInstances();
    const int max = node->maxInstances();
    const int n = step->num_nodes;
    // A step limited to one machine is complete at once and enters neither queue.
    if (max == 1) {
        append(reorder, machine);
        return 1;
    }
    if (n == max) {
        // With min equal to max the step has been waiting in assignedqueue and none of its
        // machines is listed yet, so all are listed now. Otherwise it left that queue on reaching
        // min, and the earlier machines were listed then or since.
        if (min == max) {
            if (!thecm->assignedqueue.dequeue(step))
                ZVEXCEPT("Step %s not in assigned servers queue.", step_id.c_str());
            for (int i = 0; i < n; i++) append(reorder, step->run_mach[i]);
        } else {
            if (!thecm->dequeue_minimum(step))
                ZVEXCEPT("Step %s not in minimum servers queue.", step_id.c_str());
            append(reorder, machine);
        }
        return 1;
    }
    if (n == min) {
        // With min 1 the step arrives here with its first machine, before it was put in
        // assignedqueue, so there is nothing to dequeue.
        if (min != 1 && !thecm->assignedqueue.dequeue(step))
            ZVEXCEPT("Step %s not in assigned servers queue.", step_id.c_str());
        if (!thecm->enqueue_minimum(step))
            ZVEXCEPT("Step %s already in minimum servers queue.", step_id.c_str());
        for (int i = 0; i < n; i++) append(reorder, step->run_mach[i]);
        return 0;
    }
    // The first of several required machines: the step now waits in assignedqueue, where
    // release_assigned can find it. A step already queued is only logged here, while the other
    // queue mismatches throw.
    if (n == 1) {
        if (!thecm->assignedqueue.enqueue(step))
            dprintfx(DBG_ALWAYS, "ERROR %s %d: Step %s already in assigned servers queue.\n",
                     __FILE__, __LINE__, step_id.c_str());
        return 0;
    }
    // Below the minimum the machine is left out; reaching min or max lists it later with the
    // others.
    if (n > min) append(reorder, machine);
    return 0;
}

// Callback for the assignedqueue scan in release_assigned: adds the step to the list if it holds
// the machine, reading run_mach under the step's shared lock.
void cm::check_machine_assigned(Context *obj, void *list, void *machine) {
    auto *step = static_cast<cmStep *>(obj);
    auto *steps = static_cast<SimpleVector<cmStep *> *>(list);
    if (step == nullptr || steps == nullptr || machine == nullptr)
        ZVEXCEPT("Invalid entry to check_machine_assigned (%p %p %p).", static_cast<void *>(step),
                 list, machine);
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    for (int i = 0; i < step->num_nodes; i++) {
        if (step->run_mach[i] != machine) continue;
        // One reference goes with each entry added, so the step stays alive after its lock is
        // released; release_assigned drops one per entry.
        step->get_ref("static void cm::check_machine_assigned(Context*, void*, void*)");
        (*steps)[steps->size()] = step;
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}

// Works in two passes, because dequeuing a step would change the queue while it is being scanned.
// The queues lock is held throughout and the step locks are taken inside it. Steps that have
// already moved to the minimum queue are not looked at.
void cm::release_assigned(cmMachine *machine) {
    thecm->lockQueues("cm::release_assigned");
    SimpleVector<cmStep *> held(0, 5);
    thecm->assignedqueue.scan(&cm::check_machine_assigned, &held, machine);
    for (int i = 0; i < held.size(); i++) {
        cmStep *step = held[i];
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        thecm->dequeue_step(step);
        thecm->enqueue_step(step);
        // negotiate_steps passes over a step stamped earlier than the machine's class record; the
        // new stamp lets the step be examined again.
        step->step_stamp = thecm->get_based_time();
        step->class_rec->flags |= ClassRec::CLASS_RESCAN;
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        step->refreshQueryCopy();
        // Dropped last, since the step may not outlive its final reference.
        step->rel_ref("void cm::release_assigned(cmMachine*)");
    }
    thecm->unlockQueues("cm::release_assigned");
}
