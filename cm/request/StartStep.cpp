// Starting a step an external scheduler placed, and resuming a preempted
// one on its own machines.
#include <vector>

#include "cm/daemon/StepOrders.h"
#include "cm/machine/NetworkAdapters.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/request/StartCommand.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvNetworkUsage.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const START_EXT = "StartCommand::start_step_ext2";
const char *const REASSIGN = "StartCommand::reassign_step";

// The callers use the returned record without a test, so a class that the machine does not have
// must stop here in ZVEXCEPT instead of coming back as null.
RunClassRec *runClassOf(cmStep *step, cmMachine *m) {
    const char *class_name = step->class_rec != nullptr ? step->class_rec->name : "";
    RunClassRec *rc = m->runclasspath.locate_value(class_name, nullptr);
    if (rc == nullptr) ZVEXCEPT("Server run class record not found for step %s", step->id());
    return rc;
}

// The step's network usages on the machine's adapters, tasks tasks each;
// every machine of the step books its own.
void bookUsages(cmStep *step, cmMachine *m, int tasks) {
    std::vector<ZvAdapter *> adapters;
    int cursor = 0;
    for (ZvNetworkUsage *u = step->getFirstNetworkUsage(cursor); u != nullptr;
         u = step->getNextNetworkUsage(cursor)) {
        adaptersForRelease(m, *u, adapters);
        for (ZvAdapter *a : adapters) a->chargeUsage(*u, tasks);
        if (!adapters.empty()) step->holds_adapter_resources = true;
    }
}

bool exclusive(cmStep *step) {
    return step->nodeUsage() == Step::NOT_SHARED;
}

}  // namespace

// Every refusal comes before addNetworkUsages, so a nonzero reply means that no machine has been
// booked. A preempted step branches off first: machines and usages are only logged for it, since
// it goes back to the machines its nodes already hold.
int StartCommand::start_step_ext2(cmStep *step, SimpleVector<cmMachine *> *machines,
                                  SimpleVector<ZvNetworkUsage *> &usages) {
    SimpleVector<cmMachine *> &M = *machines;
    if (dprintf_flag_is_set(DBG_DETAIL)) {
        dprintfx(DBG_DETAIL, "%s: %s\n", START_EXT, step->id());
        dprintfx(DBG_DETAIL, "network usage size is %d\n", usages.size());
        for (int i = 0; i < M.size(); i++)
            dprintfx(DBG_DETAIL, "mach_list[%d] = %s\n", i, M[i]->name());
    }
    if (step->state() == STATE_PREEMPTED) {
        int rc = reassign_step(step);
        if (rc == START_OK) {
            auto *tx = new ResumeJobOutboundTransaction(step->id());
            // This reference keeps the transaction valid until rel_ref, whatever queueSchedd does
            // with its own.
            tx->get_ref(START_EXT);
            if (step->cm_machine != nullptr) step->cm_machine->queueSchedd(tx);
            tx->rel_ref(START_EXT);
        }
        return rc;
    }
    // Without a node no machine would get the step and no start order would
    // go: answering success would tell the scheduler it runs.
    UiList<Node>::cursor_t nc = nullptr;
    if (step->getFirstNode(nc) == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: step %s has no node requirements; it is not started.\n",
                 START_EXT, step->id());
        return START_BAD_SHAPE;
    }

    uint64_t network_id = 0;
    int rc = verifyNetworkUsage(step, machines, usages, network_id);
    if (rc != START_OK) return rc;
    // A request without usages gets them built from the step, on the network that
    // verifyNetworkUsage left in network_id. They must be on the step before the loop below,
    // because bookUsages reads them from there and not from the vector.
    if (usages.size() == 0) cmStep::buildNetworkUsage(step, usages, network_id);
    step->addNetworkUsages(usages);

    // e indexes the machine list and runs on across the nodes, because the list is stepped through
    // by tasks and not by machines. With two instances of 4 tasks the first node takes M[0] and
    // M[4], and the next node begins at M[8].
    int e = 0;
    nc = nullptr;
    for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
        const int c = node->initiatorCount(0);
        for (int inst = 0; inst < node->maxInstances() && e < M.size(); inst++) {
            cmMachine *m = M[e];
            // The counters change: the machine's lock for write.
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            Node::machine_cursor_t link = nullptr;
            node->addMachine(m, link);
            step->reserveRunMach(step->num_nodes + 1);
            step->run_mach[step->num_nodes++] = m;
            dprintfx(DBG_SCHEDULE | DBG_DETAIL | DBG_NOHEADER, "mach_list[%d] = %s added to node\n",
                     e, m->name());
            RunClassRec *rc_rec = runClassOf(step, m);
            machine_check::changed(m);
            // The step counts once per machine, while the other two count tasks: with c = 4,
            // running steps go up by 1, and tasks_running and the class's _count by 4 each.
            m->runningStepCount().increaseReal(1);
            m->tasks_running.increaseReal(c);
            m->machine_flags |= STEP_ASSIGNED;
            if (exclusive(step)) m->exclusive_use.setReal(1);
            dprintfx(DBG_DETAIL, "(%d) %s (%s)\n", e, exclusive(step) ? "NOT SHARED" : "SHARED",
                     m->name());
            rc_rec->_count.increaseReal(c);
            bookUsages(step, m, c);
            dprintfx(DBG_SCHEDULE | DBG_DETAIL,
                     "Runclass count %d, machine steps running %d, machine tasks running %d\n",
                     rc_rec->_count.getReal(), m->runningStepCount().getReal(),
                     m->tasks_running.getReal());
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            // A node with no tasks still uses up one entry, otherwise the next instance would get
            // the same machine again.
            e += c > 0 ? c : 1;
        }
    }
    if (M.size() > 0) step->first_run_mach = M[0];
    // Comes after the loop, when run_mach, first_run_mach and the counters are complete and the
    // machine locks are released.
    cm::start_step(step);
    dprintfx(DBG_DETAIL, "Started step %s\n", step->id());
    return START_OK;
}

// Makes two passes over the machines already linked to the step's nodes: the first only asks
// whether the adapters fit, the second books them. In between, the step leaves the system
// preempted queue, gives back its preempted counts and is filed again as resume pending.
int StartCommand::reassign_step(cmStep *step) {
    // The tests run first, so a refusal leaves the step preempted with its
    // counts as they were.
    if (step->adapterReqCount() == 0) {
        dprintfx(DBG_ALWAYS, "%s: No adapter resources need to be assigned. \n", REASSIGN);
    } else {
        Scheduler *scheduler = cm::thecm->the_scheduler;
        UiList<Node>::cursor_t nc = nullptr;
        for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
            Node::machine_cursor_t mc = nullptr;
            for (Machine *mm = node->getFirstMachine(mc); mm != nullptr;
                 mm = node->getNextMachine(mc)) {
                cmMachine *m = static_cast<cmMachine *>(mm);
                ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
                auto *alloc = new Machine_Allocation;
                alloc->get_ref(REASSIGN);
                alloc->cm_machine = m;
                // Without a scheduler nothing can confirm the adapters, so the step is refused.
                // The answer is kept in fits so that the allocation's reference and the machine
                // lock are both given up before the return.
                bool fits = scheduler != nullptr && scheduler->check_adapter_usage(
                                                        step, node, alloc, ZvAdapter::NOW, 0) != 0;
                alloc->rel_ref(REASSIGN);
                ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
                if (!fits) return START_NO_RESOURCES;
            }
        }
    }
    // The last test is also the first change: once it succeeds the step is off that queue, and the
    // code must go on to enqueue_step to file it again.
    if (!cm::thecm->dequeue_systempreempted(step)) {
        dprintfx(DBG_ALWAYS,
                 " could not find step %s on system preempted steps queue. Request to restart "
                 "step will be ignored\n",
                 step->id());
        return START_NO_STEP;
    }

    decrement_preempted_initiators(step);
    step->preemptor = "user unknown";
    // The state is set before enqueue_step because that call files a step by its state.
    step->state(STATE_RESUME_PENDING);
    cm::thecm->enqueue_step(step);
    step->mplID(0);

    ZvCluster *cluster = ZvConfig::this_cluster;
    const bool blocked = step->stepVars().blocking()._type != Bound<int>::UNSPECIFIED;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        int index = 0;
        for (Machine *mm = node->getFirstMachine(mc); mm != nullptr;
             mm = node->getNextMachine(mc), index++) {
            cmMachine *m = static_cast<cmMachine *>(mm);
            // machineUsage is given the same cursor, so it has to be called before the for
            // statement moves mc on to the next machine.
            NodeMachineUsage *usage = node->machineUsage(mc);
            const int count = usage != nullptr ? usage->count() : 1;
            // With blocking, the tasks can differ from machine to machine, so the machine's own
            // count is used; otherwise each machine gets the node's figure. With initiatorCount(0)
            // = 4 and a usage count of 1, an unblocked step books 4 tasks; a blocked one with a
            // count of 3 books 3.
            const int t = blocked ? count : node->initiatorCount(0);
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            bookUsages(step, m, t);
            // The cluster is given count and not t: in the unblocked example that is 1, while the
            // adapters and task counters get 4.
            if (cluster != nullptr) cluster->useResources(node, count, m, 0);
            dprintfx(DBG_SCHEDULE | DBG_DETAIL,
                     "Machine %s reassigned to step %s as machine %d with %d processors\n",
                     m->name(), step->id(), index, t);
            RunClassRec *rc_rec = runClassOf(step, m);
            machine_check::changed(m);
            rc_rec->_count.increaseReal(t);
            m->tasks_running.increaseReal(t);
            m->runningStepCount().increaseReal(1);
            if (exclusive(step)) m->exclusive_use.setReal(1);
            dprintfx(DBG_SCHEDULE | DBG_DETAIL,
                     "runclass_rec->count %d, cm_machine->steps_running %d, "
                     "cm_machine->tasks_running %d,\n",
                     rc_rec->_count.getReal(), m->runningStepCount().getReal(),
                     m->tasks_running.getReal());
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
    }
    return START_OK;
}

// Subtracts the tasks that the usage record gives for each machine; a link without a record
// subtracts 0. Just one of the two counters changes, chosen by isDstgStep: with a count of 3 on an
// ordinary step, preempted_initiators goes from 7 to 4 and dstg_preempted_initiators stays as it
// is.
void StartCommand::decrement_preempted_initiators(cmStep *step) {
    const bool dstg = step->isDstgStep();
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *mm = node->getFirstMachine(mc); mm != nullptr;
             mm = node->getNextMachine(mc)) {
            cmMachine *m = static_cast<cmMachine *>(mm);
            NodeMachineUsage *usage = node->machineUsage(mc);
            const int count = usage != nullptr ? node->initiatorCount(*usage) : 0;
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            if (dstg) {
                m->dstg_preempted_initiators -= count;
                dprintfx(DBG_DETAIL,
                         "decrement_preempted_initiators: dstg_preempted_initiators decremented "
                         "to %d on machine %s\n",
                         m->dstg_preempted_initiators, m->name());
            } else {
                m->preempted_initiators -= count;
                dprintfx(DBG_DETAIL,
                         "decrement_preempted_initiators: preempted_initiators decremented to %d "
                         "on machine %s\n",
                         m->preempted_initiators, m->name());
            }
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
    }
}
