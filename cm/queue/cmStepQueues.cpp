// The outbound transactions queued for a step, the step's membership in the
// trees of its class, user-in-class and group-in-class records, and the two
// entry points that file a step by its state and take it out again.
#include <sys/time.h>

#include "cm/halvex/cmHxManager.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AdmissionRun.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/queue/cmQueueFatal.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/TransAction.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/thread/LockTrace.h"

// Keeps a step's place in the queues in line with its state, and keeps the list of transactions
// under way for it. enqueue_step files a step by its state and dequeue_step undoes that by the
// same state, so a step has to be dequeued before its state is changed and enqueued again after. A
// step missing from its tree, or already in it, is treated as fatal in most places rather than
// passed over. The transaction list has its own lock and holds one reference for each entry.
void cmStep::activeTransactionsLock(const char *caller) {
    ZV_LOCK_WRITE(activeTrans_lock, ZvLockName("activeTransactions in %s", caller));
}

void cmStep::activeTransactionsUnLock(const char *caller) {
    ZV_LOCK_RELEASE(activeTrans_lock, ZvLockName("activeTransactions in %s", caller));
}

// The list's own reference is taken before the transaction is linked, under the same lock, so an
// entry never stands in the list without one. dequeued or purgeTransActions gives it back.
void cmStep::enqueued(OutboundTransAction *t) {
    activeTransactionsLock(__PRETTY_FUNCTION__);
    int count = t->get_ref(__PRETTY_FUNCTION__);
    dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n",
             __PRETTY_FUNCTION__, static_cast<void *>(t), count);
    activeTransActions.insert_last(t);
    activeTransactionsUnLock(__PRETTY_FUNCTION__);
}

// Finds the transaction by address. The release comes after the unlock, so that freeing a
// transaction cannot happen with the list locked.
void cmStep::dequeued(OutboundTransAction *t) {
    activeTransactionsLock(__PRETTY_FUNCTION__);
    bool found = false;
    UiList<OutboundTransAction>::cursor_t c = nullptr;
    for (OutboundTransAction *a = activeTransActions.next(c); a != nullptr;
         a = activeTransActions.next(c)) {
        if (a != t) continue;
        activeTransActions.delete_next(c);
        found = true;
        break;
    }
    activeTransactionsUnLock(__PRETTY_FUNCTION__);
    // purgeTransActions may have taken the entry already, and with it the list's reference.
    // Releasing it here as well would drop a reference that belongs to someone else.
    if (!found) return;
    // t may be gone after its release: only its address is logged.
    int count = t->rel_ref(__PRETTY_FUNCTION__);
    dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n",
             __PRETTY_FUNCTION__, static_cast<void *>(t), count);
}

// Moves the entries to a local list under the lock and purges them without it. A purge that leads
// back to dequeued can then take the lock, finds nothing listed and returns.
void cmStep::purgeTransActions() {
    UiList<OutboundTransAction> purging;
    activeTransactionsLock(__PRETTY_FUNCTION__);
    // Counted before the list is emptied, for the test and the message below.
    int queued = activeTransActions.size();
    while (OutboundTransAction *t = activeTransActions.delete_first()) purging.insert_last(t);
    activeTransactionsUnLock(__PRETTY_FUNCTION__);
    if (queued == 0) return;
    dprintfx(DBG_DETAIL, "Step %s purging %d transactions before terminating.\n", id(), queued);
    while (OutboundTransAction *t = purging.delete_first()) {
        t->purge();
        int count = t->rel_ref(__PRETTY_FUNCTION__);
        dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n",
                 __PRETTY_FUNCTION__, static_cast<void *>(t), count);
    }
}

namespace {

// The trees hold no reference: the queues that file a step hold one.
void insertInto(BTreePath<cmStep, cmStep> &tree, cmStep *step, const char *fatal) {
    BT_Path::Level level;
    // The look-up also sets level to the place where the step belongs, which insert_element then
    // uses. Nothing may change the tree between the two calls.
    if (tree.locate_value(level, step, nullptr) != nullptr) ZVEXCEPT(fatal, step->id());
    tree.insert_element(level, step);
}

void removeFrom(BTreePath<cmStep, cmStep> &tree, cmStep *step, const char *fatal) {
    BT_Path::Level level;
    if (tree.locate_value(level, step, nullptr) == nullptr) ZVEXCEPT(fatal, step->id());
    // Deletes the element at the position that the look-up left in level.
    tree.delete_element(level);
}

}  // namespace

// class_rec must be set already; the other members that file by class, user or group likewise use
// their record without a null check.
void cmStep::enqueue_class() {
    insertInto(class_rec->waitpath, this, "Step %s already in class queue.");
}

void cmStep::dequeue_class() {
    removeFrom(class_rec->waitpath, this, "Step %s not in class queue.");
}

void cmStep::enqueue_class_notqueued() {
    insertInto(class_rec->notqueuedpath, this, "Step %s already in class not queued queue.");
}

void cmStep::dequeue_class_notqueued() {
    removeFrom(class_rec->notqueuedpath, this, "Step %s not in class not queued queue.");
}

void cmStep::enqueue_group() {
    insertInto(gclass_rec->steppath, this, "Step %s already in group class queue.");
}

void cmStep::dequeue_group() {
    removeFrom(gclass_rec->steppath, this, "Step %s not in group class queue.");
}

void cmStep::enqueue_group_notqueued() {
    insertInto(gclass_rec->notqueuedpath, this, "Step %s already in group class not queued queue.");
}

void cmStep::dequeue_group_notqueued() {
    removeFrom(gclass_rec->notqueuedpath, this, "Step %s not in group class not queued queue.");
}

// The user-in-class and group-in-class trees are left together, since a queued step stands in
// both. A step missing from either is fatal.
void cmStep::dequeue_usergroup() {
    removeFrom(uclass_rec->steppath, this, "Step %s not in user class queue.");
    removeFrom(gclass_rec->steppath, this, "Step %s not in group class queue.");
}

// Unlike dequeue_usergroup, this also calls clearMaxQueued, so callers that still need the
// max-queued flags must read them first.
void cmStep::dequeue_usergroup_notqueued() {
    removeFrom(uclass_rec->notqueuedpath, this, "Step %s not in user class not queued queue.");
    removeFrom(gclass_rec->notqueuedpath, this, "Step %s not in group class not queued queue.");
    clearMaxQueued();
}

namespace {

// Says which states put a recovering step on recoverypath; VACATE_PENDING is not among them.
bool recoveryState(Step::state_code s) {
    return s == STATE_PENDING || s == STATE_STARTING || s == STATE_RUNNING ||
           s == STATE_RESUME_PENDING;
}

// Reports a duplicate by returning 0 instead of raising an exception as insertInto does, which
// leaves the judgement to the caller.
int insertStatic(BTreePath<cmStep, cmStep> &tree, cmStep *step) {
    BT_Path::Level level;
    if (tree.locate_value(level, step, nullptr) != nullptr) return 0;
    tree.insert_element(level, step);
    return 1;
}

// Returns 0 when the step is not there. dequeue_step turns that into a fatal error for the hold
// and completed queues.
int removeStatic(BTreePath<cmStep, cmStep> &tree, cmStep *step) {
    BT_Path::Level level;
    if (tree.locate_value(level, step, nullptr) == nullptr) return 0;
    tree.delete_element(level);
    return 1;
}

}  // namespace

// False only for a step that names a reservation, is not bound softly and is not a container step.
// A step that names none waits globally, and so does one bound with RESERVATION_BIND_SOFT.
bool cmStep::waitsGlobally() const {
    bool named = !reservationId().empty() || !requestedReservationId().empty();
    bool tied =
        named && getReservationBindingMethod() != RESERVATION_BIND_SOFT && !isContainerStep();
    return !tied;
}

// Only cm_machine may be null; the user, group and class records must be set. The machine lock
// covers the machine's own count and is released before the others are touched.
void cm::decreaseRunCounts(cmStep *step) {
    if (step->cm_machine != nullptr) {
        ZV_MACHINE_LOCK_WRITE(step->cm_machine->machineLock(), step->cm_machine->name());
        step->cm_machine->steps_scheduled.decreaseReal(1);
        ZV_MACHINE_LOCK_RELEASE(step->cm_machine->machineLock(), step->cm_machine->name());
    }
    step->user_rec->steps_running.decreaseReal(1);
    step->group_rec->steps_running.decreaseReal(1);
    step->class_rec->steps_running.decreaseReal(1);
}

// The exact counterpart of decreaseRunCounts. Amounts raised here have to be lowered there once,
// or the running totals drift.
void cm::increaseRunCounts(cmStep *step) {
    if (step->cm_machine != nullptr) {
        ZV_MACHINE_LOCK_WRITE(step->cm_machine->machineLock(), step->cm_machine->name());
        step->cm_machine->steps_scheduled.increaseReal(1);
        ZV_MACHINE_LOCK_RELEASE(step->cm_machine->machineLock(), step->cm_machine->name());
    }
    step->user_rec->steps_running.increaseReal(1);
    step->group_rec->steps_running.increaseReal(1);
    step->class_rec->steps_running.increaseReal(1);
}

// Read again at each call, so it follows the scheduler in use and is false while there is none.
bool cm::backfillScheduling() const {
    return the_scheduler != nullptr && the_scheduler->internal_scheduler == HARD_ALGO;
}

int cm::enqueue_hold(cmStep *step) {
    return insertStatic(holdpath, step);
}

int cm::dequeue_hold(cmStep *step) {
    return removeStatic(holdpath, step);
}

int cm::enqueue_minimum(cmStep *step) {
    return insertStatic(minimumpath, step);
}

int cm::dequeue_minimum(cmStep *step) {
    return removeStatic(minimumpath, step);
}

// A step that is already filed gives 0 and is left where it is.
int cm::enqueue_completed(cmStep *step) {
    return insertStatic(completedpath, step);
}

int cm::dequeue_completed(cmStep *step) {
    return removeStatic(completedpath, step);
}

// A duplicate is fatal here, while the result of the matching dequeue is not looked at.
void cm::enqueue_migrating_step(cmStep *step) {
    const char *fn = __PRETTY_FUNCTION__;
    dprintfx(DBG_QUEUECOUNT, "%s: before enqueue, migrating_step_path count is %d\n", fn,
             migrating_step_path.count());
    if (!migrating_step_path.enqueue(step, nullptr))
        QUEUES_FATAL("Step %s already in the migrating queue.", step->id());
    dprintfx(DBG_QUEUECOUNT, "%s: after enqueue, migrating_step_path count is %d\n", fn,
             migrating_step_path.count());
}

void cm::dequeue_migrating_step(cmStep *step) {
    const char *fn = __PRETTY_FUNCTION__;
    dprintfx(DBG_QUEUECOUNT, "%s: before dequeue, migrating_step_path count is %d\n", fn,
             migrating_step_path.count());
    migrating_step_path.dequeue(step);
    dprintfx(DBG_QUEUECOUNT, "%s: after dequeue, migrating_step_path count is %d\n", fn,
             migrating_step_path.count());
}

// Works under the assumption that the step is not filed under another state. The status stamps at
// the end are skipped whenever a case returns early.
void cm::enqueue_step(cmStep *step) {
    // The admission run is told before anything about the step changes; dequeue_step does the
    // same.
    if (admission_run != nullptr) admission_run->touching(step);
    dprintfx(DBG_DETAIL, "enqueue_step %s.\n", step->id());
    if (recoveryState(step->state()) && step->isRecovery()) recoverypath.enqueue(step, nullptr);
    // Counted by the state the step came with: the reservation binding may
    // change it.
    Step::state_code entered = step->state();
    enqueue_step_reservation(step);
    if (step->mode() == Step::HALVEX && hx_manager != nullptr)
        hx_manager->incrementHxJobCounts(entered);

    // Read again after enqueue_step_reservation, so the step is filed by the state the binding
    // left it in, not by the one it came with.
    Step::state_code s = step->state();
    switch (s) {
        case STATE_IDLE:
            enqueue_step_idle(step);
            break;
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_RUNNING:
        case STATE_VACATE_PENDING:
        case STATE_RESUME_PENDING:
            if (enqueue_step_running(step)) return;
            break;
        case STATE_REMOVE_PENDING:
        case STATE_COMPLETED:
        case STATE_REMOVED:
        case STATE_CANCELED:
        case STATE_NOTRUN:
            // Non-zero means that the step had completed before, so its stamp is left as it was.
            if (enqueue_step_completed(step, 0)) return;
            break;
        case STATE_TERMINATED:
            enqueue_step_terminated(step);
            return;
        // Held steps go in through enqueue_hold, so arriving here in this state is a caller's
        // error.
        case STATE_HOLD:
            QUEUES_FATAL("Step %s cannot be enqueued hold.", step->id());
        case STATE_DEFERRED:
            QUEUES_FATAL("Step %s cannot be enqueued deferred.", step->id());
        case STATE_NOTQUEUED:
            // The step is expected to stand in the queued trees at this point. It leaves them, is
            // filed again by add_to_user, and joins the class's not-queued tree.
            step->dequeue_usergroup();
            add_to_user(step);
            step->enqueue_class_notqueued();
            break;
        case STATE_PREEMPTED:
        case STATE_PREEMPT_PENDING:
            // A discarded step may be gone: nothing of it is touched again.
            if (enqueue_step_preempted(step)) return;
            break;
        default:
            QUEUES_FATAL("Step %s has been enqueued in unrecognizable state %d.", step->id(),
                         static_cast<int>(s));
    }
    // The time is stamped only on a real change of state, so filing a step again in the same state
    // keeps its old stamp. last_status is also what enqueue_step_completed uses to recognise a
    // second completion.
    if (step->last_status != step->state()) gettimeofday(&step->last_stamp, nullptr);
    step->last_status = step->state();
}

// Relies on the state still being the one the step was filed under. Steps that were on hold,
// deferred or not queued come out as IDLE, ready for the next enqueue_step; for the other states
// the caller sets the new one.
void cm::dequeue_step(cmStep *step) {
    if (admission_run != nullptr) admission_run->touching(step);
    dprintfx(DBG_DETAIL, "dequeue_step %s.\n", step->id());
    if (step->isRecovery()) recoverypath.dequeue(step);
    dequeue_step_reservation(step);
    // Counted before the switch, because some cases below reset the state to IDLE and the wrong
    // count would then go down.
    if (step->mode() == Step::HALVEX && hx_manager != nullptr)
        hx_manager->decrementHxJobCounts(step->state());

    switch (step->state()) {
        case STATE_IDLE:
            if (!(step->cmStepFlags() & cmStep::QUEUED_STEP))
                QUEUES_FATAL("Step %s IDLE and QUEUED_STEP flag is not on.", step->id());
            // An idle step may already have machines assigned. Its counts are given back before
            // the machines are removed, and num_nodes returns to 0.
            if (assignedqueue.dequeue(step)) {
                step->decrement_count();
                step->removeMachines();
                step->num_nodes = 0;
            }
            // A step tied to a reservation is not looked for in the global wait queue, but every
            // idle step leaves its class's wait tree below.
            if (step->waitsGlobally()) {
                dprintfx(DBG_DETAIL, "Dequeue %s from globalwait queue\n", step->id());
                dequeue_globalwait(step);
            }
            step->dequeue_class();
            break;
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_RESUME_PENDING:
            if (step->num_nodes <= 0)
                QUEUES_FATAL("No processors assigned to pending step %s", step->id());
            decreaseRunCounts(step);
            // The pending queue belongs to the step's first run machine, so without that machine
            // the step cannot have been filed.
            if (step->first_run_mach == nullptr || !step->first_run_mach->dequeue_pending(step))
                QUEUES_FATAL("Step %s not in pending queue.", step->id());
            break;
        case STATE_RUNNING:
        case STATE_VACATE_PENDING:
            if (step->num_nodes <= 0)
                QUEUES_FATAL("No processors assigned to running step %s", step->id());
            decreaseRunCounts(step);
            // These separate counters cover only RUNNING and VACATE_PENDING; the pending cases
            // above do not touch them.
            step->user_rec->steps_running_state--;
            step->group_rec->steps_running_state--;
            step->uclass_rec->steps_running_state--;
            if (step->first_run_mach == nullptr || !step->first_run_mach->dequeue_running(step))
                QUEUES_FATAL("Step %s not in running queue.", step->id());
            break;
        case STATE_REMOVE_PENDING:
        case STATE_COMPLETED:
        case STATE_REMOVED:
        case STATE_CANCELED:
        case STATE_NOTRUN:
            if (!dequeue_completed(step))
                QUEUES_FATAL("Step %s not in completed queue.", step->id());
            break;
        case STATE_TERMINATED:
            QUEUES_FATAL("Step %s already terminated.", step->id());
        case STATE_HOLD:
            if (!dequeue_hold(step)) QUEUES_FATAL("Step %s not in hold queue.", step->id());
            step->state(STATE_IDLE);
            break;
        case STATE_DEFERRED:
            if (!deferredqueue.dequeue(step))
                QUEUES_FATAL("Step %s not in deferred queue.", step->id());
            step->state(STATE_IDLE);
            break;
        case STATE_NOTQUEUED:
            // A not-queued step must not carry the QUEUED_STEP flag, because the flag decides
            // which trees later calls take it from.
            if (step->cmStepFlags() & cmStep::QUEUED_STEP)
                QUEUES_FATAL("Step %s NOTQUEUED with QUEUED_STEP flag on.", step->id());
            step->dequeue_class_notqueued();
            step->cmStepFlags(cmStep::STATE_CHANGED_STEP, true);
            step->state(STATE_IDLE);
            break;
        case STATE_PREEMPTED:
            dequeue_preempted(step);
            break;
        case STATE_PREEMPT_PENDING:
            // Under HARD_ALGO a step that is still being preempted counts as running until now.
            // One already PREEMPTED does not have its run counts lowered here.
            if (backfillScheduling()) decreaseRunCounts(step);
            dequeue_preempted(step);
            break;
        default:
            break;
    }
}
