// Finished steps: the completed enqueue (return code, job attribute, release
// of what the step held and of the dependent steps after it) and the
// terminated enqueue, which drops a step from every index.
#include <ctime>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/DstgSchedHelper.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

namespace {

// Takes steps out of service in two stages. The completed enqueue sets the return code, gives back
// machines and counts, publishes the result as a job attribute, releases dependent steps and files
// the step on completedpath. A step in REMOVE_PENDING is filed there too but keeps its machines
// and run counts until it comes through again in a final state. The terminated enqueue then takes
// the step out of the indexes and tells the job. The ACTIVE_STEP flag links the stages, so that
// the job is told of a step's completion by just one of them.
constexpr int MAX_QUEUED_FLAGS =
    Step::FLAG_USER_MAXQUEUED | Step::FLAG_GROUP_MAXQUEUED | Step::FLAG_CLASS_USER_MAXQUEUED;

// The failed look-up leaves level at the place where the step belongs, and the insert relies on
// it. A duplicate is raised as an exception here, where cm::enqueue_completed merely returns 0.
void enqueueCompleted(cmStep *step) {
    BT_Path::Level level;
    BTreePath<cmStep, cmStep> &path = cm::completedpath;
    if (path.locate_value(level, step, nullptr) != nullptr) {
        zvexcept_set("cm/Queues", __LINE__, 1);
        zvexcept("Step %s already in completed queue.", step->id());
    }
    path.insert_element(level, step);
}

// One node with a machine is enough, so the walk stops at the first.
bool holdsMachines(cmStep *step) {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc))
        if (n->machineCount() > 0) return true;
    return false;
}

// Gives UNUSED_ALGO when there is no central manager or scheduler yet, so callers can compare the
// result without a null check.
algo_type schedulerKind() {
    cm *c = cm::thecm;
    return c != nullptr && c->the_scheduler != nullptr ? c->the_scheduler->internal_scheduler
                                                       : UNUSED_ALGO;
}

// The four amounts a remove-pending step keeps raised while it still runs.
void adjustRunCounts(cmStep *step, int by) {
    // A negative amount lowers the counts. Missing records are skipped, whereas
    // cm::increaseRunCounts expects the user, group and class records to be set.
    if (step->cm_machine != nullptr) {
        ZV_MACHINE_LOCK_WRITE(step->cm_machine->machineLock(), step->cm_machine->name());
        step->cm_machine->steps_scheduled.increaseReal(by);
        ZV_MACHINE_LOCK_RELEASE(step->cm_machine->machineLock(), step->cm_machine->name());
    }
    if (step->user_rec != nullptr) step->user_rec->steps_running.increaseReal(by);
    if (step->group_rec != nullptr) step->group_rec->steps_running.increaseReal(by);
    if (step->class_rec != nullptr) step->class_rec->steps_running.increaseReal(by);
}

// A not-queued dependent step leaves the queued counts it was held in.
void dropQueuedCounts(cmStep *step) {
    if (step->user_rec != nullptr) {
        step->user_rec->decrementStepsQueued();
        step->user_rec->decrementDependentStepsQueued();
    }
    if (step->group_rec != nullptr) {
        step->group_rec->decrementStepsQueued();
        step->group_rec->decrementDependentStepsQueued();
    }
    if (step->uclass_rec != nullptr) {
        step->uclass_rec->decrementStepsQueued();
        step->uclass_rec->decrementDependentStepsQueued();
    }
}

void rescanRunMachines(cmStep *step) {
    // Bounded by the node count and by the slots of run_mach, whichever is smaller; empty slots
    // are skipped.
    for (int i = 0; i < step->num_nodes && i < step->run_mach_slots; i++) {
        cmMachine *m = step->run_mach[i];
        if (m == nullptr) continue;
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        dprintfx(DBG_DETAIL, "set machine rescan in machine %s \n", m->name());
        for (RunClassRec *rc = m->runclasspath.locate_first(); rc != nullptr;
             rc = m->runclasspath.locate_next()) {
            // With the deferred mark and both stamps cleared, nothing recorded earlier keeps this
            // run class deferred now that the step is giving up its share of the machine.
            rc->flags &= ~RunClassRec::RUNCLASS_DEFERRED;
            rc->run_stamp = 0;
            rc->defer_stamp = 0;
        }
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
}

// Tells releaseDependentSteps which released steps go straight to the completed enqueue as nested
// calls; all others are filed through enqueue_step.
bool endsFinished(Step::state_code s) {
    return s == STATE_NOTRUN || s == STATE_COMPLETED || s == STATE_REMOVED ||
           s == STATE_REMOVE_PENDING;
}

}  // namespace

// Returns 1 only for a step that had already completed, which makes enqueue_step leave its status
// stamps alone, and 0 otherwise. A non-zero nested keeps a dependent step from starting another
// release pass, since the caller is already walking the later steps of the job.
int cm::enqueue_step_completed(cmStep *step, int nested) {
    switch (step->state()) {
        case STATE_REMOVE_PENDING:
        case STATE_REMOVED:
        case STATE_CANCELED:
            dprintfx(DBG_DETAIL, "Step %s enqueued %s\n", step->id(),
                     step->state() == STATE_REMOVE_PENDING ? "REMOVE_PENDING"
                     : step->state() == STATE_REMOVED      ? "REMOVED"
                                                           : "CANCELED");
            // The code is set before setExitCodeForDstgSteps is called. 1001 marks a removed or
            // canceled step and 1002 below one that was not run; both are passed on whole when the
            // job attribute is set.
            step->rc(1001);
            step->setExitCodeForDstgSteps();
            break;
        case STATE_NOTRUN:
            dprintfx(DBG_DETAIL, "Step %s enqueued NOTRUN\n", step->id());
            step->rc(1002);
            step->setExitCodeForDstgSteps();
            break;
        case STATE_COMPLETED:
            dprintfx(DBG_DETAIL, "Step %s enqueued COMPLETED; completion code %d\n", step->id(),
                     step->rc());
            // A second completion is only filed again. The counts and machines were given back the
            // first time, and doing so twice would drive the counts too low.
            if (step->last_status == STATE_COMPLETED) {
                dprintfx(DBG_ALWAYS, "Step %s already COMPLETED\n", step->id());
                enqueueCompleted(step);
                return 1;
            }
            break;
        default:
            break;
    }

    if (step->migrationNodeCount() > 0) {
        migrating_step_path.dequeue(step);
        step->freeMigrationResource();
    }

    // These three are worked out before anything is released, because removeMachines and the reset
    // of num_nodes below change what they look at.
    bool holds = holdsMachines(step);
    bool charged = step->run_mach != nullptr && step->run_mach[0] != nullptr;
    bool correct = schedulerKind() == HARD_ALGO &&
                   (step->cmStepFlags() & cmStep::REAL_RESOURCES_STEP) != 0 && charged && holds &&
                   step->lastState() != STATE_PREEMPTED && !step->resourcesPreempted();

    // The step is still running down, so it is filed and its queue membership settled, but its
    // machines stay and dependent steps are not released yet.
    if (step->state() == STATE_REMOVE_PENDING) {
        enqueueCompleted(step);
        if ((step->cmStepFlags() & cmStep::QUEUED_STEP) != 0) {
            step->dequeue_usergroup();
            add_to_user(step);
        } else if (step->dependentStep() && (step->flags() & MAX_QUEUED_FLAGS) == 0) {
            dropQueuedCounts(step);
        } else {
            step->clearMaxQueued();
        }
        // Makes up for the decrease made when dequeue_step took the step off the running queue.
        // With 3 running steps the count goes to 2 there, back to 3 here, and to 2 for good once
        // the removal ends.
        if (correct) adjustRunCounts(step, 1);
        return 0;
    }

    if (charged && holds) {
        // Must come before removeMachines and the reset of num_nodes, as the rescan finds the
        // machines through run_mach and num_nodes.
        if (schedulerKind() == HOLD_AND_DEFER_ALGO && step->num_nodes > 0) rescanRunMachines(step);
        // Takes back the one that the REMOVE_PENDING pass added.
        if (correct && step->lastState() == STATE_REMOVE_PENDING) adjustRunCounts(step, -1);
        step->decrement_count();
        step->removeMachines();
    }
    step->num_nodes = 0;
    if ((step->cmStepFlags() & cmStep::QUEUED_STEP) != 0) step->dequeue_usergroup();
    DstgSchedHelper::theInstance()->checkDstgDependentSteps(step);

    const char *name = step->stepName().c_str();
    // Only a name whose first byte is above 0x40 is published: letters qualify, digits do not. The
    // unsigned cast keeps bytes from 0x80 up from counting as negative.
    if (static_cast<unsigned char>(name[0]) > 0x40) {
        int rc = step->rc();
        // A wait status with its low seven bits clear is a normal exit, and the exit code is in
        // the next byte: 0x0300 gives 3. A status with a signal in those bits, such as 9, is kept
        // whole, as are the codes 1001 and 1002.
        int value = (rc == 1001 || rc == 1002 || (rc & 0x7f) != 0) ? rc : (rc >> 8) & 0xff;
        if (step->cm_job != nullptr) step->cm_job->setStepAttribute(name, value);
        dprintfx(DBG_SCHEDULE,
                 "step %s is COMPLETED, step name is %s, wait status is %x (hex), rc is %d\n",
                 step->id(), name, rc, value);
    }
    // Whatever its name, a finished step lets the steps that wait on it go.
    if (nested == 0 && step->cm_job != nullptr) releaseDependentSteps(step);

    enqueueCompleted(step);
    if ((step->cmStepFlags() & cmStep::QUEUED_STEP) != 0)
        add_to_user(step);
    else
        step->clearMaxQueued();
    check_maxrunning(step);
    // A completion time that is already set is kept.
    if (step->completed() == 0) step->completed(time(nullptr));
    // A step must still be active here. Clearing the flag below ensures that
    // enqueue_step_terminated does not report the same completion to the job again.
    if ((step->cmStepFlags() & cmStep::ACTIVE_STEP) == 0) {
        zvexcept_set("cm/Queues", __LINE__, 1);
        zvexcept("Step %s not active in job.", step->id());
    }
    step->cmStepFlags(cmStep::ACTIVE_STEP, false);
    if (step->cm_job != nullptr) step->cm_job->job_completed();
    return 0;
}

// The caller has checked that cm_job is set. Works in two passes: the waiting steps are first all
// taken out of their not-queued places, and only then filed again one by one.
void cm::releaseDependentSteps(cmStep *step) {
    static const char *const FN = "cm::enqueue_step_completed";
    cmJob *job = step->cm_job;
    Job::step_cursor_t link = nullptr;
    JobStep *js = job->getFirstJobStep(link);
    // Leaves the cursor on the finished step, so the next loop goes on from there and looks only
    // at steps later in the job.
    while (js != nullptr && !(dynamic_cast<cmStep *>(js) != nullptr &&
                              strcmpx(dynamic_cast<cmStep *>(js)->id(), step->id()) == 0))
        js = job->getNextJobStep(link);
    if (js == nullptr) {
        zvexcept_set("cm/Queues", __LINE__, 1);
        zvexcept("Sustaining step %s cannot be found.", step->id());
    }
    std::vector<cmStep *> released;
    for (js = job->getNextJobStep(link); js != nullptr; js = job->getNextJobStep(link)) {
        cmStep *s = dynamic_cast<cmStep *>(js);
        if (s == nullptr) continue;
        dprintfx(DBG_LOCKING, " LOCK: Requested lock for step %s in %s\n", s->id(), FN);
        s->lock();
        dprintfx(DBG_LOCKING, " LOCK: Acquired lock for step %s in %s\n", s->id(), FN);
        if (s->dependentStep()) {
            // A dependent step waits as NOTQUEUED, so finding it IDLE means that its state and its
            // queues disagree.
            if (s->state() == STATE_IDLE) {
                zvexcept_set("cm/Queues", __LINE__, 1);
                zvexcept("Dependent step %s is IDLE and should be NOTQUEUED.", s->id());
            }
            if (s->state() == STATE_NOTQUEUED) {
                // Tested before dequeue_usergroup_notqueued, which calls clearMaxQueued. A step
                // carrying one of these flags keeps its counts untouched and gets the current time
                // as its max_q_date instead.
                if ((s->flags() & MAX_QUEUED_FLAGS) == 0)
                    dropQueuedCounts(s);
                else
                    s->max_q_date = static_cast<int>(time(nullptr));
                // Takes the step out of the class's not-queued tree and sets it to IDLE, so it
                // must run while the state is still NOTQUEUED.
                dequeue_step(s);
                s->dequeue_usergroup_notqueued();
                // Keeps the step alive between the passes, when its lock is not held.
                s->get_ref(FN);
                released.push_back(s);
            }
        }
        s->unlock();
    }
    for (cmStep *s : released) {
        s->lock();
        add_to_user(s);
        // The state is read again because the lock was free between the two passes.
        if (endsFinished(s->state()))
            enqueue_step_completed(s, 1);
        else
            enqueue_step(s);
        s->unlock();
        // The reference is given back after the unlock, as the step may be freed with it.
        s->rel_ref(FN);
    }
}

void cm::enqueue_step_terminated(cmStep *step) {
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "Step %s enqueued TERMINATED\n", step->id());
    const char *idc = step->id();
    dprintfx(DBG_JOBQUEUE, "enqueue_step_terminated(%s): removing step from global_steppath.\n",
             idc);
    dprintfx(DBG_LOCKING, "%s: Attempting to acquire lock for global_steppath\n", idc);
    string key(step->id());
    // Removed here first, so that later look-ups by id no longer find the step while the rest is
    // taken apart. A step that was not filed is an error.
    if (global_steppath.dequeue(&key) == 0) {
        zvexcept_set("cm/Queues", __LINE__, 1);
        zvexcept("Step %s is not in global_steppath.", step->id());
    }
    dprintfx(DBG_LOCKING, "%s: Acquired, and released lock for global_steppath\n", idc);

    if (step->migrationNodeCount() > 0) {
        migrating_step_path.dequeue(step);
        step->freeMigrationResource();
    }
    if (step->num_nodes > 0) {
        step->decrement_count();
        step->removeMachines();
    } else {
        step->num_nodes = 1;
    }
    // Still set only when the step did not go through the full completed enqueue, which clears it;
    // the job then hears of the completion here.
    if ((step->cmStepFlags() & cmStep::ACTIVE_STEP) != 0) {
        step->cmStepFlags(cmStep::ACTIVE_STEP, false);
        if (step->cm_job != nullptr) step->cm_job->job_completed();
    }
    dprintfx(DBG_JOBQUEUE, "enqueue_step_terminated(%s): purging step transactions.\n", idc);
    step->purgeTransActions();
    // The flag tells which pair of trees holds the step. Asking the wrong pair would raise an
    // exception, because those removals insist on finding it.
    if ((step->cmStepFlags() & cmStep::QUEUED_STEP) != 0) {
        dprintfx(DBG_JOBQUEUE,
                 "enqueue_step_terminated(%s): removing step from user and group queues.\n", idc);
        step->dequeue_usergroup();
        unqueue_step(step);
    } else {
        dprintfx(DBG_JOBQUEUE,
                 "enqueue_step_terminated(%s): removing step from user and group notqueued "
                 "queues.\n",
                 idc);
        step->dequeue_usergroup_notqueued();
    }
    if (step->user_rec != nullptr) step->user_rec->steps_total--;
    if (step->group_rec != nullptr) step->group_rec->steps_total--;
    dprintfx(DBG_JOBQUEUE, "enqueue_step_terminated(%s): removing step from schedd_steppath.\n",
             idc);
    if (step->cm_machine != nullptr) {
        cmMachine *m = step->cm_machine;
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        int removed = m->schedd_steppath.dequeue(step);
        // The lock is released before the result is judged, so the exception is not raised with
        // the machine locked.
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        if (removed == 0) {
            zvexcept_set("cm/Queues", __LINE__, 1);
            zvexcept("Step %s not in schedd queue.", step->id());
        }
    }
    // The reservation binding files a step that names a missing reservation
    // on orphanpath even as it terminates; no index keeps a terminated step.
    if (!step->requestedReservationId().empty() || !step->reservationId().empty()) {
        // A result of 0 is no error here: a step that names a reservation need not be on
        // orphanpath.
        if (orphanpath.dequeue(step) != 0)
            dprintfx(DBG_RESERVATION,
                     "RES: enqueue_step_terminated: Step %s(requested_reservation_id=%s) has "
                     "been removed from the orphanpath.\n",
                     step->id(), step->requestedReservationId().c_str());
    }
    if (step->cm_job != nullptr) step->cm_job->job_terminated();
}
