// What filing a step by its state does for a step that waits, runs or is
// preempted: the idle enqueue (which also holds, defers or leaves a step not
// queued), the running enqueue, the preempted enqueue with its two queues,
// and the global wait queue. Each keeps the counters of the step's records
// and machines in step with where the step is.
#include <cstring>
#include <ctime>
#include <string>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/queue/cmQueueFatal.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {

// Any one of these bits makes enqueue_step_idle take a step without QUEUED_STEP out through
// dequeue_usergroup_notqueued and offer it to add_to_user again; a step with none of them is left
// as it is.
constexpr int MAX_QUEUED_FLAGS =
    Step::FLAG_USER_MAXQUEUED | Step::FLAG_GROUP_MAXQUEUED | Step::FLAG_CLASS_USER_MAXQUEUED;

bool anyNodeHasMachines(cmStep *step) {
    UiList<Node>::cursor_t c = nullptr;
    for (Node *n = step->getFirstNode(c); n != nullptr; n = step->getNextNode(c))
        if (n->machineCount() > 0) return true;
    return false;
}

bool firstNodeHasMachines(cmStep *step) {
    UiList<Node>::cursor_t c = nullptr;
    Node *n = step->getFirstNode(c);
    return n != nullptr && n->machineCount() > 0;
}

// The start of a step whose machines came with it is charged here.
void accountStart(cmStep *step) {
    // The increment here is what enqueue_step_idle takes back with decrement_count when the step
    // returns to waiting with machines.
    step->increment_count();
    step->rc(0);
    step->setExitCodeForDstgSteps();
    step->completed(0);
}

}  // namespace

namespace {

// 1 when a step without machines was discarded as terminated; a step whose
// first node has none is fatal unless (for a running step) a later one has.
int discardWithoutMachines(cm &q, cmStep *step, bool later_nodes_count) REQUIRES(q.Queues) {
    if (firstNodeHasMachines(step)) return 0;
    // With no run machines recorded either, the step is terminated instead of ending in
    // QUEUES_FATAL. Both callers then return 1 at once and file it in no further queue.
    if (step->runMachEmpty()) {
        dprintfx(DBG_ALWAYS, ">>>>\n");
        dprintfx(DBG_ALWAYS, ">>>>\n");
        dprintfx(DBG_ALWAYS,
                 ">>>> No machines assigned to pending or running step %s; step discarded\n",
                 step->id());
        dprintfx(DBG_ALWAYS, ">>>>\n");
        dprintfx(DBG_ALWAYS, ">>>>\n");
        step->state(STATE_TERMINATED);
        q.enqueue_step_terminated(step);
        return 1;
    }
    // Here the step has run machines although its first node has none. With machine counts 0 and 3
    // on its two nodes, a running step passes, because later_nodes_count is true, while a
    // preempted one is fatal; with 0 and 0 both are.
    if (!later_nodes_count || !anyNodeHasMachines(step))
        QUEUES_FATAL("No machines assigned to pending or running step %s.", step->id());
    return 0;
}

}  // namespace

// Picks the queue first, then strips what a former start left, then corrects the user and group
// records; the later blocks test the state and flags that the earlier ones set. A system hold is
// tested before the start date, so a held step with a future date goes to the hold queue.
void cm::enqueue_step_idle(cmStep *step) {
    // The deferred queue releases by the same clock.
    time_t now = Clock::current()->now();
    time_t start = step->stepVars().startdate();
    if (step->systemHold()) {
        dprintfx(DBG_DETAIL, "Step %s enqueued HOLD\n", step->id());
        step->state(STATE_HOLD);
        if (!enqueue_hold(step)) QUEUES_FATAL("Step %s already in hold queue.", step->id());
    } else if (start != 0 && start > now) {
        // Start 0 means no date, and the comparison is strict: at now 900 a start of 1000 defers
        // the step, while a start of 900 lets it go on as idle.
        step->holdUntil(start);
        dprintfx(DBG_DETAIL, "Step %s enqueued DEFERRED,start time %d\n", step->id(),
                 static_cast<int>(start));
        step->state(STATE_DEFERRED);
        if (!deferredqueue.enqueue(step))
            QUEUES_FATAL("Step %s already in deferred queue.", step->id());
    } else {
        step->holdUntil(0);
        bool admitted = (step->cmStepFlags() & cmStep::QUEUED_STEP) != 0;
        // An admitted step whose schedd is down loses its place: it leaves the queued records,
        // passes add_to_user again with the flag still set, and clearing admitted sends it to the
        // not-queued class queue below.
        if (admitted && (step->flags() & Step::FLAG_SCHEDD_DOWN)) {
            step->dequeue_usergroup();
            add_to_user(step);
            admitted = false;
        } else if (admitted) {
            if (step->state() != step->last_status)
                step->cmStepFlags(cmStep::STATE_CHANGED_STEP, true);
            // The test reads the flag and not the comparison above, so a change marked earlier
            // also gets a new stamp and a rescan of its class, even if state and last_status now
            // agree.
            if (step->cmStepFlags() & cmStep::STATE_CHANGED_STEP) {
                step->step_stamp = get_based_time();
                step->class_rec->flags |= ClassRec::CLASS_RESCAN;
            }
            // The global wait queue comes on top of the class queue, so such a step is in both.
            if (step->waitsGlobally()) {
                dprintfx(DBG_DETAIL, "Step %s enqueued globalwait IDLE\n", step->id());
                enqueue_globalwait(step);
            }
            step->enqueue_class();
        }
        if (!admitted) {
            step->enqueue_class_notqueued();
            dprintfx(DBG_DETAIL, "Step %s enqueued NOTQUEUED\n", step->id());
        }
    }

    if (step->runMachEmpty()) {
        step->num_nodes = 0;
        step->rc(0);
        step->setExitCodeForDstgSteps();
        step->completed(0);
    } else if (step->waitingOnIdleQueue() == 0 && !step->isTopDog() && anyNodeHasMachines(step)) {
        // This undoes accountStart. A step for which waitingOnIdleQueue is not 0, or that is top
        // dog, does not get here and keeps its machines. The count goes down while the nodes still
        // list their machines; they are removed afterwards.
        step->decrement_count();
        // Clearing step_vacated makes the transformation happen once for each vacate, not at every
        // later idle enqueue.
        if (step->step_vacated == 1) {
            step->hxBlock(nullptr);
            step->transformStep();
            step->step_vacated = 0;
        }
        step->removeMachines();
        step->num_nodes = 0;
    }
    step->resources_preempted = false;
    step->set_expected_end_time(0);
    check_maxrunning(step);

    // A step just held or deferred leaves the records it is counted in, and add_to_user counts it
    // afresh. A step filed as not queued that still reads IDLE skips this block, and the last test
    // renames it. If the renaming came first, such a step could be taken out and added a second
    // time.
    if (step->state() != STATE_IDLE) {
        if (step->cmStepFlags() & cmStep::QUEUED_STEP) {
            step->dequeue_usergroup();
            add_to_user(step);
        } else if (step->flags() & MAX_QUEUED_FLAGS) {
            step->dequeue_usergroup_notqueued();
            add_to_user(step);
        }
    }
    if (step->state() == STATE_IDLE && !(step->cmStepFlags() & cmStep::QUEUED_STEP))
        step->state(STATE_NOTQUEUED);
}

// Returns 1 if the step was discarded and 0 once it is handled. VACATE_PENDING counts as running;
// any other state is treated as pending.
int cm::enqueue_step_running(cmStep *step) {
    bool running = step->state() == STATE_RUNNING || step->state() == STATE_VACATE_PENDING;
    dprintfx(DBG_DETAIL, running ? "Step %s enqueued RUNNING\n" : "Step %s enqueued PENDING\n",
             step->id());
    if (discardWithoutMachines(*this, step, true)) return 1;
    // Run machines already recorded mean the start was charged before, so a refiled step is not
    // charged twice. This must precede the read of first_run_mach, which a step with an uncharged
    // start may lack.
    if (firstNodeHasMachines(step) && step->runMachEmpty()) accountStart(step);
    increaseRunCounts(step);
    step->resources_preempted = false;

    cmMachine *first = step->first_run_mach;
    if (first == nullptr) {
        // Only a step whose start was not charged gets here without one.
        dprintfx(DBG_ALWAYS, "Step %s has no first run machine; it is in no machine's tree.\n",
                 step->id());
    } else if (running) {
        if (!first->enqueue_running(step))
            QUEUES_FATAL("Step %s already in running queue.", step->id());
    } else if (!first->enqueue_pending(step)) {
        QUEUES_FATAL("Step %s already in pending queue.", step->id());
    }
    if (running) {
        step->user_rec->steps_running_state++;
        step->group_rec->steps_running_state++;
        step->uclass_rec->steps_running_state++;
        // For a step named step1 the attribute is machine.step1, and its value is the name of the
        // first run machine.
        if (first != nullptr && step->cm_job != nullptr) {
            std::string attribute = std::string("machine.") + step->stepName().c_str();
            step->cm_job->setStepAttribute(attribute.c_str(), string(first->name()));
            dprintfx(DBG_DETAIL, "Adding to job attributes %s and %s\n", attribute.c_str(),
                     first->name());
        }
    }
    return 0;
}

// Adds the step's initiators to the preempted count of the machines on its nodes, then files it in
// one of the two queues. dequeue_preempted recomputes the figures to subtract them, so the nodes'
// machines and usage must stay unchanged in between.
int cm::enqueue_step_preempted(cmStep *step) {
    if (discardWithoutMachines(*this, step, false)) return 1;
    bool accounted = false;
    // The flag accounted remembers that the start was charged just now; it keeps the backfill
    // branch below from raising the run counts as well.
    if (step->runMachEmpty()) {
        accountStart(step);
        accounted = true;
    }
    bool dstg = step->isDstgStep();
    UiList<Node>::cursor_t c = nullptr;
    for (Node *n = step->getFirstNode(c); n != nullptr; n = step->getNextNode(c)) {
        Node::machine_cursor_t link = nullptr;
        for (Machine *m = n->getFirstMachine(link); m != nullptr; m = n->getNextMachine(link)) {
            cmMachine *cm_m = static_cast<cmMachine *>(m);
            // The usage is looked up through the cursor, so it belongs to the machine just
            // fetched; without one the count is 0. A machine listed by two nodes with 2 and 3
            // initiators is visited twice and gains 5.
            NodeMachineUsage *usage = n->machineUsage(link);
            int count = usage != nullptr ? n->initiatorCount(*usage) : 0;
            ZV_MACHINE_LOCK_WRITE(cm_m->machineLock(), cm_m->name());
            if (dstg) {
                cm_m->dstg_preempted_initiators += count;
                dprintfx(DBG_DETAIL,
                         "enqueue_step_preempted: dstg_preempted_initiators incremented to %d on "
                         "machine %s\n",
                         cm_m->dstg_preempted_initiators, cm_m->name());
            } else {
                cm_m->preempted_initiators += count;
                dprintfx(DBG_DETAIL,
                         "enqueue_step_preempted: preempted_initiators incremented to %d on "
                         "machine %s\n",
                         cm_m->preempted_initiators, cm_m->name());
            }
            ZV_MACHINE_LOCK_RELEASE(cm_m->machineLock(), cm_m->name());
        }
    }
    if (backfillScheduling() && !accounted) increaseRunCounts(step);

    const char *by = step->preemptingStepId().c_str();
    // Only the first word counts, and it must match whole: "user admin" gives 4 and goes to the
    // user queue, while "users x" gives 5 and "host.12.0" gives 9, so both go to the system queue.
    size_t word = std::strcspn(by, " ");
    if (word == 4 && std::strncmp(by, "user", 4) == 0)
        enqueue_step_user_preempted(step);
    else
        enqueue_step_system_preempted(step);
    return 0;
}

void cm::enqueue_step_system_preempted(cmStep *step) {
    dprintfx(DBG_DETAIL, "Step %s enqueued system preempted\n", step->id());
    enqueue_systempreempted(step);
}

void cm::enqueue_step_user_preempted(cmStep *step) {
    dprintfx(DBG_DETAIL, "Step %s enqueued user preempted\n", step->id());
    enqueue_userpreempted(step);
}

void cm::enqueue_systempreempted(cmStep *step) {
    dprintfx(DBG_DETAIL, "enqueue_systempreempted:  systempreemptedpath count is %d.\n",
             systempreemptedpath.count());
    // With a null key the step itself serves as the search key, and dequeue_systempreempted passes
    // the step again. The user queue is keyed by the step id instead.
    if (!systempreemptedpath.enqueue(step, nullptr))
        QUEUES_FATAL("Step %s already in system preempted queue.", step->id());
    // The flags word is shared with the global wait queue, whose bit is set under the same lock,
    // so that neither update loses the other.
    ZV_LOCK_WRITE(queue_dirty_flags_lock, "queue_dirty_flags");
    queue_dirty_flags |= QUEUE_SYS_PREEMPTED;
    ZV_LOCK_RELEASE(queue_dirty_flags_lock, "queue_dirty_flags");
    dprintfx(DBG_DETAIL,
             "enqueue_systempreempted:  after enqueue, systempreemptedpath.count is %d\n",
             systempreemptedpath.count());
    step->user_rec->sys_preempted_steps_queued++;
    step->group_rec->sys_preempted_steps_queued++;
    step->uclass_rec->sys_preempted_steps_queued++;
    dprintfx(DBG_DETAIL,
             "enqueue_systempreempted: user_rec sys_preempted_steps_queued = %d , group_rec "
             "sys_preempted_steps_queued=%d \n",
             step->user_rec->sys_preempted_steps_queued,
             step->group_rec->sys_preempted_steps_queued);
}

void cm::enqueue_userpreempted(cmStep *step) {
    dprintfx(DBG_DETAIL, "enqueue_userpreempted:  userpreemptedpath count is %d.\n",
             userpreemptedpath.count());
    // dequeue_userpreempted builds the same key from the id, so the id must not change while the
    // step is queued here.
    string key(step->id());
    if (!userpreemptedpath.enqueue(step, &key))
        QUEUES_FATAL("Step %s already in user preempted queue.", step->id());
    dprintfx(DBG_DETAIL, "enqueue_userpreempted:  after enqueue, userpreemptedpath.count is %d\n",
             userpreemptedpath.count());
    step->user_rec->user_preempted_steps_queued++;
    step->group_rec->user_preempted_steps_queued++;
    step->uclass_rec->user_preempted_steps_queued++;
    dprintfx(DBG_DETAIL,
             "enqueue_userpreempted: user_rec user_preempted_steps_queued = %d , group_rec "
             "user_preempted_steps_queued=%d \n",
             step->user_rec->user_preempted_steps_queued,
             step->group_rec->user_preempted_steps_queued);
}

// Returns 0 and changes no counter when the step is not in this queue; dequeue_preempted relies on
// that to go on to the user queue.
int cm::dequeue_systempreempted(cmStep *step) {
    dprintfx(DBG_DETAIL, "dequeue_systempreempted:  systempreemptedpath count is %d.\n",
             systempreemptedpath.count());
    int removed = systempreemptedpath.dequeue(step);
    dprintfx(DBG_DETAIL, "dequeue_systempreempted:  systempreemptedpath.dequeue returned %d.\n",
             removed);
    dprintfx(DBG_DETAIL, "dequeue_systempreempted:  systempreemptedpath count is %d.\n",
             systempreemptedpath.count());
    if (!removed) return 0;
    step->user_rec->sys_preempted_steps_queued--;
    step->group_rec->sys_preempted_steps_queued--;
    step->uclass_rec->sys_preempted_steps_queued--;
    dprintfx(DBG_DETAIL,
             "dequeue_systempreempted: user_rec sys_preempted_steps_queued = %d , group_rec "
             "sys_preempted_steps_queued=%d \n",
             step->user_rec->sys_preempted_steps_queued,
             step->group_rec->sys_preempted_steps_queued);
    step->resetQueuePosition(__PRETTY_FUNCTION__);
    return 1;
}

int cm::dequeue_userpreempted(cmStep *step) {
    dprintfx(DBG_DETAIL, "dequeue_userpreempted:  userpreemptedpath count is %d.\n",
             userpreemptedpath.count());
    string key(step->id());
    int removed = userpreemptedpath.dequeue(&key);
    dprintfx(DBG_DETAIL, "dequeue_userpreempted:  userpreemptedpath.dequeue returned %d.\n",
             removed);
    dprintfx(DBG_DETAIL, "dequeue_userpreempted:  userpreemptedpath count is %d.\n",
             userpreemptedpath.count());
    if (!removed) return 0;
    step->user_rec->user_preempted_steps_queued--;
    step->group_rec->user_preempted_steps_queued--;
    step->uclass_rec->user_preempted_steps_queued--;
    dprintfx(DBG_DETAIL,
             "dequeue_userpreempted: user_rec user_preempted_steps_queued = %d , group_rec "
             "user_preempted_steps_queued=%d \n",
             step->user_rec->user_preempted_steps_queued,
             step->group_rec->user_preempted_steps_queued);
    return 1;
}

// Takes back what enqueue_step_preempted added, with the same walk and the same choice of counter.
// It must run while the nodes still list their machines, because the amounts are worked out from
// them.
void cm::dequeue_preempted(cmStep *step) {
    bool dstg = step->isDstgStep();
    UiList<Node>::cursor_t c = nullptr;
    for (Node *n = step->getFirstNode(c); n != nullptr; n = step->getNextNode(c)) {
        Node::machine_cursor_t link = nullptr;
        for (Machine *m = n->getFirstMachine(link); m != nullptr; m = n->getNextMachine(link)) {
            cmMachine *cm_m = static_cast<cmMachine *>(m);
            NodeMachineUsage *usage = n->machineUsage(link);
            int count = usage != nullptr ? n->initiatorCount(*usage) : 0;
            ZV_MACHINE_LOCK_WRITE(cm_m->machineLock(), cm_m->name());
            if (dstg) {
                cm_m->dstg_preempted_initiators -= count;
                dprintfx(DBG_DETAIL,
                         "dequeue_preempted: dstg_preempted_initiators decremented to %d on "
                         "machine %s\n",
                         cm_m->dstg_preempted_initiators, cm_m->name());
            } else {
                cm_m->preempted_initiators -= count;
                dprintfx(DBG_DETAIL,
                         "dequeue_preempted: preempted_initiators decremented to %d on machine "
                         "%s\n",
                         cm_m->preempted_initiators, cm_m->name());
            }
            ZV_MACHINE_LOCK_RELEASE(cm_m->machineLock(), cm_m->name());
        }
    }
    // Nothing consulted here tells which queue holds the step, so both are tried. A miss in both
    // is fatal, and the machine counts are lowered by then.
    if (dequeue_systempreempted(step)) return;
    dprintfx(DBG_DETAIL, "dequeue_systempreempted returned 0, step not found\n");
    if (dequeue_userpreempted(step)) return;
    dprintfx(DBG_DETAIL, "dequeue_userpreempted returned 0, step not found\n");
    QUEUES_FATAL("Step %s not found in systempreempted or userpreempted queues.", step->id());
}

void cm::enqueue_globalwait(cmStep *step) {
    const char *fn = __PRETTY_FUNCTION__;
    dprintfx(DBG_QUEUECOUNT, "%s: before enqueue, globalwaitpath count is %d (secondary=%d)\n", fn,
             globalwaitpath.count(), secondary_globalwaitpath.count());
    if (!globalwaitpath.enqueue(step, nullptr))
        QUEUES_FATAL("Step %s already in global wait queue.", step->id());
    markGlobalWaitChanged();
    // A step that is only being refiled keeps the eligible time it already has, so that moving it
    // does not restart its wait.
    if (!step->refiling) step->eligible(time(nullptr));
    dprintfx(DBG_QUEUECOUNT, "%s: after enqueue, globalwaitpath count is %d (secondary=%d)\n", fn,
             globalwaitpath.count(), secondary_globalwaitpath.count());
}

void cm::markGlobalWaitChanged() {
    ZV_LOCK_WRITE(queue_dirty_flags_lock, "queue_dirty_flags");
    queue_dirty_flags |= QUEUE_GLOBAL_WAIT;
    ZV_LOCK_RELEASE(queue_dirty_flags_lock, "queue_dirty_flags");
}

void cm::dequeue_globalwait(cmStep *step) {
    const char *fn = __PRETTY_FUNCTION__;
    dprintfx(DBG_QUEUECOUNT, "%s: before dequeue, globalwaitpath count is %d (secondary=%d)\n", fn,
             globalwaitpath.count(), secondary_globalwaitpath.count());
    // The step may sit in either tree; the secondary is searched only when the primary does not
    // have it, and only a miss in both is fatal.
    if (!globalwaitpath.dequeue(step) && !secondary_globalwaitpath.dequeue(step))
        QUEUES_FATAL("Step %s not in global wait queue.", step->id());
    step->resetQueuePosition(fn);
    dprintfx(DBG_QUEUECOUNT, "%s: after dequeue, globalwaitpath count is %d (secondary=%d)\n", fn,
             globalwaitpath.count(), secondary_globalwaitpath.count());
}

namespace {

// The caller passes one tree and null for the other. Each state is read under that step's own
// lock, which is released before the walk goes on, so the answer can be outdated once it is
// returned. An empty tree gives 0.
int anyPreemptPending(BTreeManager<cmStep, cmStep> *by_prio, BTreeManager<cmStep, string> *by_id) {
    BT_Path::Level level;
    cmStep *s = by_prio != nullptr ? by_prio->first(level) : by_id->first(level);
    while (s != nullptr) {
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        bool pending = s->state() == STATE_PREEMPT_PENDING;
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        if (pending) return 1;
        s = by_prio != nullptr ? by_prio->next(level) : by_id->next(level);
    }
    return 0;
}

}  // namespace

int cm::pendingPreempt() {
    return anyPreemptPending(&systempreemptedpath, nullptr) ||
           anyPreemptPending(nullptr, &userpreemptedpath);
}
