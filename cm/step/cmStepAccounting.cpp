// Start and leave accounting of a step: the charge of a step found running
// that this process did not start, and the release of everything a step
// holds when it leaves the running or preempted queues.
#include <algorithm>
#include <climits>
#include <ctime>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/NetworkAdapters.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/place/Accumulator.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "cm/timed/DecrementCountWorkItem.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

namespace {

// A step in any other state, such as a preempted one, has its machine resources consumed in
// increment_count but adds nothing to the task totals, the exclusive mark or the running step
// counts.
bool chargesTasks(Step::state_code s) {
    return s == STATE_RUNNING || s == STATE_PENDING || s == STATE_RESUME_PENDING ||
           s == STATE_STARTING;
}

// Not shared or slice not shared: the step has its machines to itself.
bool notShared(cmStep *s) {
    return s->nodeUsage() != Step::SHARED;
}

// Without a configured cluster this answers PMPT_SUP_NOT_SET, so callers can compare the result
// with a support type and need no null check of their own.
PmptSupType preemptionSupport() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr ? cluster->get_preemption_support_type() : PMPT_SUP_NOT_SET;
}

// Charges each resource of the list with the requirement amount it currently carries, booked under
// the step id. The amounts must be in place before the call. The release on leaving goes by the
// same id, so the two strings have to match. A requirement of zero books nothing.
void consumeRequirements(ZvResourceList &list, const string &step_id) {
    for (int i = 0; i < list.resourceCount(); i++) {
        ZvResource *r = list.resourceAt(i);
        uint64_t need = r->usage().amount.getAmountRequirement();
        if (need != 0) r->consume(need, step_id);
    }
}

// dispatched + limit on the 32-bit scale of a step's times.
int endAfter(time_t dispatched, int limit) {
    // The sum is made in 64 bits because adding first in 32 bits could overflow. With dispatched
    // 2147483000 and limit 1000 the sum is 2147484000, which is above INT_MAX, so the result is
    // 2147483647.
    int64_t end = static_cast<int64_t>(dispatched) + limit;
    return end > INT_MAX ? INT_MAX : static_cast<int>(end);
}

// Clamps instead of truncating: 3000000000 becomes 2147483647, where a plain cast could turn a
// huge limit into a negative one. Values in range pass unchanged, so the -1 that increment_count
// tests for survives.
int toInt32(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Reads the totals after the caller has lowered them. A record the step does not have is printed
// as 0, so a 0 in the log does not prove that the total is empty.
void logTaskTotals(const char *fn, cmStep *s) {
    dprintfx(DBG_SCHEDULE,
             "%s: after decrement, cur_total_tasks for class=%d user=%d class-user=%d group=%d\n",
             fn, s->class_rec != nullptr ? s->class_rec->cur_total_tasks.getReal() : 0,
             s->user_rec != nullptr ? s->user_rec->cur_total_tasks.getReal() : 0,
             s->uclass_rec != nullptr ? s->uclass_rec->cur_total_tasks.getReal() : 0,
             s->group_rec != nullptr ? s->group_rec->cur_total_tasks.getReal() : 0);
}

// The leaving step's claim on windows of the steps it preempted passes to
// its own preemptor, when that one lists it.
void handOverWindows(cmStep *s) {
    // Example: P preempted S and S preempted V. When S leaves, S is taken off P's list, V's
    // preemptor becomes P, and V is added to P's list. If P does not list S, inherited stays empty
    // and V ends up with no preemptor.
    cmStep *preemptor = nullptr;
    string inherited;
    bool listed = false;
    if (cm::thecm != nullptr && s->preemptingStepId().length() > 0)
        preemptor = cm::thecm->global_steppath.find(&s->preemptingStepId());
    if (preemptor != nullptr) {
        Vector<string> &theirs = preemptor->changePreemptedStepIds();
        for (int i = 0; i < theirs.size(); i++) {
            if (strcmpx(theirs[i].c_str(), s->id()) != 0) continue;
            // The last entry fills the gap and the list shrinks by one, so the order of the
            // remaining ids is not kept. Leaving the loop right after is needed because the size
            // has changed and only one entry is to go.
            theirs[i] = theirs[theirs.size() - 1];
            theirs.resize(theirs.size() - 1);
            inherited = s->preemptingStepId();
            listed = true;
            break;
        }
    }
    const Vector<string> &mine = s->preemptedStepIds();
    for (int i = 0; i < mine.size() && cm::thecm != nullptr; i++) {
        cmStep *victim = cm::thecm->global_steppath.find(&mine[i]);
        if (victim == nullptr) continue;
        // inherited is either the preemptor's id or empty, so this one call both hands a victim on
        // and cuts its tie to the leaving step. Victims that can no longer be found are passed
        // over.
        victim->preemptingStepId(inherited.c_str());
        victim->rel_ref(__PRETTY_FUNCTION__);
    }
    if (listed && mine.size() > 0) {
        // The ids are copied before the step's own list is emptied, and only when the preemptor
        // listed the step. Otherwise the list stays with the step.
        for (int i = 0; i < mine.size(); i++) preemptor->changePreemptedStepIds().insert(mine[i]);
        s->changePreemptedStepIds().resize(0);
    }
    if (preemptor != nullptr) {
        // This test has to follow the insertion above. A preemptor that lost this step but
        // inherited its victims still has entries and keeps its window mark; only one left with an
        // empty list is switched off.
        if (preemptor->preemptedStepIds().size() == 0)
            preemptor->turnOffUsingPreemptedWindowResources();
        preemptor->rel_ref(__PRETTY_FUNCTION__);
    }
}

// The step's consumables back to the cluster, and to its reservation with
// floating resources when it has one.
void restoreConsumables(const char *fn, cmStep *s, ZvCluster *cluster) {
    // The cluster is dereferenced unchecked, so callers must pass a non-null one. The cluster
    // release goes by step id and happens with or without a reservation; the reservation's own
    // release comes on top of it.
    string step_id(s->id());
    cmReservation *res = s->getCurrentReservationWithFR();
    if (res == nullptr) {
        dprintfx(DBG_SCHEDULE, "%s: Step %s restoring real resources to cluster.\n", fn, s->id());
        cluster->releaseResources(step_id);
        return;
    }
    dprintfx(DBG_SCHEDULE,
             "%s: Step %s has reservation %s ...restoring real resources to reservation and "
             "cluster.\n",
             fn, s->id(), res->getReservationID());
    cluster->releaseResources(step_id);
    res->releaseResources(s);
    // The reservation lookup comes with a reference, which is dropped here once the reservation is
    // no longer used.
    res->rel_ref(fn);
}

// A step found running waits for its wall-clock limits from now on. Every
// caller of increment_count holds the queues lock, which the step's members
// name only in a comment (cmStep.h).
void onWallClockQueues(cmStep *s) NO_THREAD_SAFETY_ANALYSIS {
    cm *c = cm::thecm;
    if (c != nullptr && c->the_scheduler != nullptr) c->the_scheduler->manage_wallclockqueue(s);
}

}  // namespace

// Rebuilds the accounting in three stages: the run_mach table from the step's nodes, then the
// resource and task charges, then the end times from the dispatch time. Under the backfill
// scheduler PreemptResourcesTracker does the charging; otherwise the charges are made here machine
// by machine, and the tasks charged are remembered in charged_total_tasks for decrement_count. The
// wall-clock queues come last because they need the finished times.
void cmStep::increment_count() {
    static const char *const FN = __PRETTY_FUNCTION__;
    dprintfx(DBG_ALWAYS, "BF PR: increment_count(%s)\n", id());

    std::vector<cmMachine *> machines;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
            cmMachine *machine = dynamic_cast<cmMachine *>(m);
            // A machine used by several nodes of the step gets a single slot. The charging loop
            // further down walks the nodes again instead of this list, so there such a machine is
            // charged once for each node that uses it.
            if (machine != nullptr &&
                std::find(machines.begin(), machines.end(), machine) == machines.end())
                machines.push_back(machine);
        }
    }
    std::vector<cmMachine *> migration;
    getMigrationMachines(migration);
    int wanted = static_cast<int>(machines.size() + migration.size());
    // Sized to what a peer reported, not to the instance counts of the job.
    if (wanted > run_mach_slots) {
        delete[] run_mach;
        // The trailing parentheses set every slot to null. The array only ever grows here, so a
        // later call that needs fewer slots reuses it and num_nodes tells how many are in use.
        run_mach = new cmMachine *[wanted]();
        run_mach_slots = wanted;
    }
    num_nodes = 0;
    for (cmMachine *m : machines) run_mach[num_nodes++] = m;
    // Migration machines go behind the regular ones. freeMigrationResource relies on this order
    // when it cuts entries off the tail.
    for (cmMachine *m : migration) run_mach[num_nodes++] = m;
    first_run_mach = run_mach_slots > 0 ? run_mach[0] : nullptr;

    if (backfillScheduler()) {
        // The same lock, decrease and unlock sequence runs twice in this branch: with false for
        // the step's regular machines and with true for its migration machines, the second only
        // when there are migration nodes. A step that does not share its nodes also gets its CPU
        // usages assigned each time.
        if (mode() == Step::HALVEX) holds_halvex_resources = true;
        PreemptResourcesTracker::lockMachinesOfStep(this, false);
        PreemptResourcesTracker::decreaseRealResourcesByStep(this, false);
        PreemptResourcesTracker::unlockMachinesOfStep(this, false);
        if (notShared(this)) assignCpuUsages(0);
        if (migrationNodeCount() > 0) {
            PreemptResourcesTracker::lockMachinesOfStep(this, true);
            PreemptResourcesTracker::decreaseRealResourcesByStep(this, true);
            PreemptResourcesTracker::unlockMachinesOfStep(this, true);
            if (notShared(this)) assignCpuUsages(1);
        }
        // A preempted step goes through preempt_used_resources after the full charge above. One
        // with preemption still pending matches neither branch and keeps the charge and its
        // counters as they are.
        if (state() == STATE_PREEMPTED) {
            preempt_used_resources();
        } else if (state() != STATE_PREEMPT_PENDING) {
            // The enqueue raises these again, so the tracker's charge counts once.
            if (class_rec != nullptr) class_rec->steps_running.decreaseReal(1);
            if (user_rec != nullptr) user_rec->steps_running.decreaseReal(1);
            if (group_rec != nullptr) group_rec->steps_running.decreaseReal(1);
            if (cm_machine != nullptr) {
                ZV_MACHINE_LOCK_WRITE(cm_machine->machineLock(), cm_machine->name());
                cm_machine->steps_scheduled.decreaseReal(1);
                ZV_MACHINE_LOCK_RELEASE(cm_machine->machineLock(), cm_machine->name());
            }
            mplID(0);
        }
    } else {
        PreemptResourcesTracker::lockMachinesOfStep(this, false);
        // Sets up the requirement amounts that the consume calls below read from the reservation,
        // cluster and machine lists. Initialization comes before the increase, and both run with
        // the step's machines locked.
        PreemptResourcesTracker::initializeRequirementsOnResources(this, TERMINATE, false);
        PreemptResourcesTracker::increaseRequirementsOnResourcesBy(this, TERMINATE, false);
        PreemptResourcesTracker::unlockMachinesOfStep(this, false);

        string step_id(id());
        cmReservation *res = getCurrentReservationWithFR();
        if (res != nullptr) {
            dprintfx(DBG_SCHEDULE,
                     "%s: Step %s has reservation %s ...decreasing real resources from "
                     "reservation.\n",
                     FN, id(), res->getReservationID());
            consumeRequirements(res->getResourceList(), step_id);
        }
        ZvCluster *cluster = ZvConfig::this_cluster;
        dprintfx(DBG_SCHEDULE, "%s: Step %s decreasing real resources from cluster.\n", FN, id());
        if (cluster != nullptr) {
            ZvResourceList &list = cluster->getResourceList();
            for (int i = 0; i < list.resourceCount(); i++) {
                ZvResource *r = list.resourceAt(i);
                // A resource that the reservation also holds was charged there already, and
                // charging the cluster too would count it twice. If the reservation has A and the
                // cluster lists A and B, only B is consumed from the cluster here.
                if (res != nullptr && res->getResource(string(r->name()), 0) != nullptr) {
                    dprintfx(DBG_SCHEDULE,
                             "%s: Step %s resource %s is already in reservation. Skip cluster "
                             "decrease...\n",
                             FN, id(), r->name());
                    continue;
                }
                uint64_t need = r->usage().amount.getAmountRequirement();
                if (need != 0) r->consume(need, step_id);
            }
        }
        if (res != nullptr) res->rel_ref(FN);

        dprintfx(DBG_SCHEDULE, "BF PR: node_count = %d\n", nodeCount());
        // A preempted step is charged for adapters only when the cluster's preemption support is
        // PMPT_SUP_NO_ADAPTER. In every other state the adapters are charged whatever the support
        // type.
        bool charge_adapters =
            state() != STATE_PREEMPTED || preemptionSupport() == PMPT_SUP_NO_ADAPTER;
        for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc)) {
            Node::machine_cursor_t mc = nullptr;
            for (Machine *mm = n->getFirstMachine(mc); mm != nullptr; mm = n->getNextMachine(mc)) {
                cmMachine *m = dynamic_cast<cmMachine *>(mm);
                // The usage is looked up by the cursor of the machine just fetched, so it has to
                // be read before the cursor moves on.
                NodeMachineUsage *usage = n->machineUsage(mc);
                if (m == nullptr || usage == nullptr) continue;
                ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
                dprintfx(DBG_SCHEDULE, "BF PR: increment_count(%s) machine=%s\n", id(), m->name());
                RunClassRec *rc = class_rec != nullptr
                                      ? m->runclasspath.locate_value(class_rec->name, nullptr)
                                      : nullptr;
                // A step without a class record also arrives here, since rc is then null as well.
                // The unguarded uses of class_rec and rc below depend on zvexcept not returning.
                if (rc == nullptr) {
                    zvexcept_set("cm/cmStep", __LINE__, 1);
                    zvexcept(
                        "Server run class record not found for class %s on machine %s, for step %s",
                        class_rec != nullptr ? class_rec->name : "", m->name(), id());
                }
                // Initiators per node instance times the instances on this machine: 4 initiators
                // and a usage count of 2 give 8 tasks. The same figure feeds the task counters and
                // the adapter charge.
                int tasks = n->initiatorCount(0) * usage->count();
                if (chargesTasks(state())) {
                    machine_check::changed(m);
                    if (notShared(this)) m->exclusive_use.setReal(1);
                    dprintfx(DBG_SCHEDULE,
                             "Increment_count:step %s initiator count is %d, on machine %s, "
                             "exclusive use is %d\n",
                             id(), tasks, m->name(), m->exclusive_use.getReal());
                    if (group_rec != nullptr) group_rec->cur_total_tasks.increaseReal(tasks);
                    class_rec->cur_total_tasks.increaseReal(tasks);
                    if (user_rec != nullptr) user_rec->cur_total_tasks.increaseReal(tasks);
                    // Adds up what was really charged, so that decrement_count can take back
                    // exactly that. Charges of 8 and 4 on two machines leave 12; a step whose
                    // state charges no tasks adds nothing.
                    charged_total_tasks += tasks;
                    dprintfx(DBG_SCHEDULE,
                             "%s: after increment, cur_total_tasks for class=%d user=%d group=%d\n",
                             FN, class_rec->cur_total_tasks.getReal(),
                             user_rec != nullptr ? user_rec->cur_total_tasks.getReal() : 0,
                             group_rec != nullptr ? group_rec->cur_total_tasks.getReal() : 0);
                    // The task count goes to the class on this machine and to one of two machine
                    // counters, depending on whether this is a dstg step. The running step count
                    // rises by one, not by the number of tasks.
                    rc->_count.increaseReal(tasks);
                    (isDstgStep() ? m->dstg_tasks_running : m->tasks_running).increaseReal(tasks);
                    m->runningStepCount().increaseReal(1);
                }
                consumeRequirements(m->getResourceList(), step_id);
                if ((m->machine_flags & STARTD_RECOVERED) == 0) {
                    dprintfx(DBG_SCHEDULE, "Adding step %s to unaccounted_recovery_steps_list.\n",
                             id());
                    // The list entry holds its own reference, so the step stays alive while it
                    // waits there. For a machine without STARTD_RECOVERED the CPU and adapter
                    // charges of the other branch are not made in this call.
                    get_ref(FN);
                    m->unaccounted_recovery_steps_list.insert_last(this);
                } else {
                    dprintfx(DBG_SCHEDULE, "startd already updated, decreasing resources.\n");
                    cmCpuManager *cpu = dynamic_cast<cmCpuManager *>(m->getCpuManager());
                    cmMcmManager *mcm = dynamic_cast<cmMcmManager *>(m->getMcmManager());
                    cmPCoreManager *cores = dynamic_cast<cmPCoreManager *>(m->getPCoreManager());
                    // Each CPU usage is taken from all three managers, which track the same
                    // processors at different levels. A manager that is absent or of another type
                    // came out of the cast as null and is skipped.
                    for (int k = 0; k < usage->cpuUsages().size(); k++) {
                        CpuUsage *cu = usage->cpuUsages()[k];
                        if (cpu != nullptr) cpu->decreaseRealResources(cu);
                        if (mcm != nullptr) mcm->decreaseRealResources(cu);
                        if (cores != nullptr) cores->decreaseRealResources(cu, &pcoreReq());
                    }
                    if (charge_adapters) {
                        dprintfx(DBG_SCHEDULE,
                                 "Increment_count:step %s uses adapters, adapterReqCount is %d  \n",
                                 id(), adapterReqCount());
                        std::vector<ZvAdapter *> adapters;
                        int cursor = 0;
                        for (ZvNetworkUsage *u = getFirstNetworkUsage(cursor); u != nullptr;
                             u = getNextNetworkUsage(cursor)) {
                            adaptersForRelease(m, *u, adapters);
                            for (ZvAdapter *a : adapters) a->chargeUsage(*u, tasks);
                        }
                    }
                }
                dprintfx(DBG_CONSUMABLE | DBG_SCHEDULE,
                         "CONS %s: Resources decreased on machine %s for step %s\n", FN, m->name(),
                         id());
                ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            }
        }
    }

    dprintfx(DBG_SCHEDULE, "step %s reconstructed dispatch time is %d\n", id(),
             toInt32(dispatched()));
    const StepVars &vars = stepVars();
    int hard = toInt32(vars.wallClockLimit().hard());
    dprintfx(DBG_SCHEDULE, "Step %s hard limit is %d\n", id(), hard);
    // A value of -1 means no limit, and the end times then keep what they held. With dispatch at
    // 1000000 and a hard limit of 3600, both end times become 1003600.
    if (hard != -1) {
        expected_end_time = endAfter(dispatched(), hard);
        orig_expected_end_time = expected_end_time;
        dprintfx(DBG_SCHEDULE, "step %s reconstructed end time is %d\n", id(), expected_end_time);
    }
    int soft = toInt32(vars.wallClockLimit().soft());
    dprintfx(DBG_SCHEDULE, "Step %s soft limit is %d\n", id(), soft);
    if (soft != -1) {
        soft_limit_end_time = endAfter(dispatched(), soft);
        dprintfx(DBG_SCHEDULE, "step %s reconstructed soft limit is %d\n", id(),
                 soft_limit_end_time);
        // The clock the wall-clock queues judge the limit by.
        if (soft_limit_end_time <= Clock::current()->now()) soft_wall_clock_limit_expired = 1;
    }
    onWallClockQueues(this);
}

// Releases the step's machines in batches, on the thread pool when there is one, and returns only
// when all batches are done. The migration flag selects which node list is walked. The result is
// the initiator count gathered while splitting; lowering the task totals by it is left to the
// caller.
int cmStep::do_decrement_count_work_items(bool migration) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    ThreadPool *pool = cm::thecm != nullptr ? cm::thecm->cm_thread_pool : nullptr;
    // Without a pool the batch size is worked out for a single thread, which matches the inline
    // loop below.
    int threads = pool != nullptr ? pool->getNumThreads() : 1;
    int min_per_thread = cm::thecm != nullptr ? cm::thecm->min_machines_per_thread : 1;
    int machines = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = cmGetFirstNode(nc, migration); n != nullptr; n = cmGetNextNode(nc, migration))
        machines += n->machineCount();
    int per_item = DecrementCountWorkItem::machinesPerItem(machines, threads, min_per_thread);
    int initiators = 0;
    std::vector<DecrementCountWorkItem::Batch> batches =
        DecrementCountWorkItem::split(this, migration, per_item, initiators);
    UiList<WorkItem> items;
    for (DecrementCountWorkItem::Batch &b : batches) {
        WorkItem *w = new DecrementCountWorkItem(this, b.machines, b.usages, b.node);
        // This reference keeps the item valid after it has been processed, until the list is
        // drained at the end and the reference is dropped.
        w->get_ref(LABEL);
        items.insert_last(w);
    }
    if (pool != nullptr) {
        pool->processWorkAndWait(items);
    } else {
        // Without a pool (a process that has not started its threads) the
        // release runs here.
        UiList<WorkItem>::cursor_t c = nullptr;
        // What do_work returns is deleted, and a null result is harmless to delete.
        for (WorkItem *w = items.next(c); w != nullptr; w = items.next(c)) delete w->do_work();
    }
    while (WorkItem *w = items.delete_first()) w->rel_ref(LABEL);
    return initiators;
}

// Undoes the charge of a started step: machines first, then task totals, preempted windows,
// consumables and finally the step's own bookkeeping. Clearing REAL_RESOURCES_STEP under backfill,
// and zeroing charged_total_tasks otherwise, keeps a second call from lowering the task totals
// again.
void cmStep::decrement_count() {
    static const char *const FN = __PRETTY_FUNCTION__;
    dprintfx(DBG_TRANSACTION, "cmStep::decrement_count: Entered.\n");
    // Leaving its machines ends the step's place among the started steps
    // with floating resources.
    if (step_FR_list_owner != nullptr) step_FR_list_owner->leaveStepFRList(this);
    bool backfill = backfillScheduler();
    // Preemption has already lowered the counters of such a step, so the task totals and the
    // running step count are left alone below. It has to be worked out here because
    // resources_preempted is reset further down.
    bool given_back = backfill && (lastState() == STATE_PREEMPTED || resources_preempted);
    if (backfill) {
        if ((cm_step_flags & REAL_RESOURCES_STEP) == 0) {
            dprintfx(DBG_JOBQUEUE,
                     "%s: Step %s does not consume real resources. No action taken.\n", FN, id());
            return;
        }
        dprintfx(DBG_JOBQUEUE,
                 "%s: Step %s consumes real resources. Proceeding to decrement counts.\n", FN,
                 id());
        // Cleared before any release, so a repeated call under backfill stops at the test above.
        cm_step_flags &= ~REAL_RESOURCES_STEP;
    }

    string step_id(id());
    ZvCluster *cluster = ZvConfig::this_cluster;
    bool consumables_released = false;
    // Only a scale-across step is spread over the clusters; the main
    // cluster's own steps leave all their machines.
    if (cluster != nullptr && scaleAcross() && cluster->isScaleAcrossMain()) {
        UiList<Node>::cursor_t nc = nullptr;
        Node *first = getFirstNode(nc);
        Node::machine_cursor_t mc = nullptr;
        // This path works on the first machine of the first node only and never starts the batched
        // release.
        cmMachine *m =
            first != nullptr ? dynamic_cast<cmMachine *>(first->getFirstMachine(mc)) : nullptr;
        if (m == nullptr) {
            zvexcept_set("cm/cmStep", __LINE__, 1);
            zvexcept("Invalid machine objects\n");
        }
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        // The lookup also positions the path on the step, and delete_element removes the entry at
        // that position, so no other access to the path may come between them.
        if (m->runningstepspath.locate_value(this, nullptr) != nullptr) {
            m->runningstepspath.delete_element();
            // The machine's list of step ids is emptied and refilled from the steps still on the
            // running path, which drops the leaving step from it.
            m->set_step_list(nullptr);
            for (cmStep *s = m->runningstepspath.locate_first(); s != nullptr;
                 s = m->runningstepspath.locate_next())
                m->append_step(string(s->id()));
            restoreConsumables(FN, this, cluster);
            consumables_released = true;
        }
        m->getResourceList().releaseStep(step_id);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        if (backfill && !given_back && _scale_across_step_data != nullptr) {
            // The totals fall by the tasks assigned through the scale-across data, and the class
            // gets the same number back as available initiators. With 6 tasks, a class total of 20
            // becomes 14 and num_init_avail rises by 6.
            int k = _scale_across_step_data->getNumOfAssignedTasks();
            if (user_rec != nullptr) user_rec->cur_total_tasks.decreaseReal(k);
            if (group_rec != nullptr) group_rec->cur_total_tasks.decreaseReal(k);
            if (uclass_rec != nullptr) uclass_rec->cur_total_tasks.decreaseReal(k);
            if (class_rec != nullptr) {
                class_rec->cur_total_tasks.decreaseReal(k);
                class_rec->num_init_avail.increaseReal(k);
            }
            logTaskTotals(FN, this);
            dprintfx(DBG_SCHEDULE, "SA: %s: after decrement, numInitAvail for class=%d\n", FN,
                     class_rec != nullptr ? class_rec->num_init_avail.getReal() : 0);
        }
    } else {
        int initiators = do_decrement_count_work_items(false);
        // Backfill takes back the initiators counted during the release, or 0 when preemption gave
        // them back before. Without backfill it is the remembered charge, so a step found
        // preempted and charged 0 lowers nothing, even if its batches counted 12 initiators. The
        // machines are released in each case.
        int taken = backfill ? (given_back ? 0 : initiators) : charged_total_tasks;
        if (taken != 0) {
            if (group_rec != nullptr) group_rec->cur_total_tasks.decreaseReal(taken);
            if (class_rec != nullptr) class_rec->cur_total_tasks.decreaseReal(taken);
            if (user_rec != nullptr) user_rec->cur_total_tasks.decreaseReal(taken);
            // Only the backfill charge counts the user in the class.
            if (backfill && uclass_rec != nullptr) uclass_rec->cur_total_tasks.decreaseReal(taken);
            logTaskTotals(FN, this);
        }
        charged_total_tasks = 0;
    }

    // A false update_window_resources skips the hand-over for this one leave; it is set back to
    // true right after, so the next leave does it again.
    if (update_window_resources) handOverWindows(this);
    using_preempted_window_resources = false;
    update_window_resources = true;

    if (backfill && !given_back && uclass_rec != nullptr) uclass_rec->steps_running.decreaseReal(1);

    // The mark is cleared together with the dequeue, so the step is taken off the recovery path
    // just once.
    if (_recovery_step != 0) {
        _recovery_step = 0;
        if (cm::thecm != nullptr) cm::thecm->recoverypath.dequeue(this);
    }

    // The keyed release finds nothing for what the scale-across path gave back.
    if (cluster != nullptr && !consumables_released) restoreConsumables(FN, this, cluster);

    // Only the pointers are cleared. The array and its slot count stay for the next
    // increment_count, and the second bound guards against num_nodes being larger than the array.
    for (int i = 0; i < num_nodes && i < run_mach_slots; i++) run_mach[i] = nullptr;
    // A limit order still due for the step must not reach a machine it left.
    first_run_mach = nullptr;
    resources_preempted = false;
    holds_adapter_resources = false;

    if (mode() == Step::HALVEX) {
        dprintfx(DBG_SCHEDULE,
                 "cmStep::decrement_count: step %s in %s: hxStepSize=%d is to be reset to 0\n",
                 id(), stateName(state()), stepVars().hxSize());
        stepVars().hxSize(0);
        holds_halvex_resources = false;
    }

    clearNetworkUsages();
    dprintfx(DBG_SCHEDULE, "cmStep::decrement_count: step %s clear network usage.\n", id());
}

// Gives up the migration machines while the step keeps its regular ones. The initiator count
// returned by the release is ignored, so no class, user or group total changes here.
void cmStep::freeMigrationResource() {
    // Must come before the nodes are emptied, because the release finds its machines by walking
    // the migration nodes.
    do_decrement_count_work_items(true);
    if (migrationNodeCount() > 0) {
        int k = 0;
        UiList<Node>::cursor_t nc = nullptr;
        for (Node *n = getFirstMigrationNode(nc); n != nullptr; n = getNextMigrationNode(nc)) {
            k += n->machineCount();
            n->clearMachines();
        }
        // Migration machines sit at the tail of run_mach. With num_nodes 5 and k 2, slots 3 and 4
        // are cleared and num_nodes becomes 3. The max with 0 keeps the index and the count from
        // going negative.
        for (int i = std::max(num_nodes - k, 0); i < num_nodes && i < run_mach_slots; i++)
            run_mach[i] = nullptr;
        num_nodes = std::max(num_nodes - k, 0);
    }
    clearMigrationNodes();
    taskMigrationInProgress(0);
}

void cmStep::setAccForJobStart(Accumulator *acc) {
    // Setting the same accumulator again changes no reference counts. Otherwise the new one is
    // referenced before the old one is let go, so the step never points to an object it holds no
    // reference on. Null just drops the current one.
    if (acc == accForJobStart) return;
    if (acc != nullptr) acc->get_ref("adjust accForJobStart");
    if (accForJobStart != nullptr) accForJobStart->rel_ref("adjust accForJobStart");
    accForJobStart = acc;
}
