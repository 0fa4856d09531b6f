// The apply halves of the job-queue daemons' step reports, run by
// cm::processPendingStatusUpdate with serverpath and Queues held (write).
#include <cstring>

#include "cm/daemon/JobFlagsCommand.h"
#include "cm/daemon/NegotiatorCmd.h"
#include "cm/daemon/StepRunStates.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/StateChangeRas.h"
#include "cm/step/cmStep.h"
#include "cm/timed/RejectedStepMach.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {

// The answer is false both when no scheduler is set and when another algorithm runs, so a caller
// needs no null test of its own before asking.
bool backfill() {
    Scheduler *s = cm::thecm->the_scheduler;
    return s != nullptr && s->internal_scheduler == HARD_ALGO;
}

// Each do_work here calls this after it has released the step's lock, on a refusal too, since
// refuse may have changed the state that queries see.
void refreshTwin(cmStep *step) {
    step->refreshQueryCopy();
}

// A report the apply refuses showed queries a state the step never took:
// queries see the step's own state again. Expects the step's lock held.
void restoreQueryState(cmStep *step) {
    // Take a JobPreempted report for a step that is RUNNING: record had shown PREEMPTED to
    // queries, the apply leaves the state at RUNNING, and this line sets the query state back to
    // RUNNING.
    if (step->getStateForQuery() != step->state()) step->stateForQuery(step->state());
}

// Logs why the apply refuses the report, for the step's id, and shows
// queries the step's own state again. Expects the step's lock held.
void refuse(cmStep *step, const char *why) {
    dprintfx(DBG_ALWAYS, "Step %s %s.\n", step->id(), why);
    restoreQueryState(step);
}

// The step takes its new state in the queues by that state.
void refile(cmStep *step, Step::state_code s) REQUIRES(cm::thecm->Queues) {
    // The step leaves the queues while it still has its old state, because the state decides where
    // it is filed. If the state changed first, the dequeue would look for the step under the new
    // one.
    cm::thecm->dequeue_step(step);
    step->state(s);
    cm::thecm->enqueue_step(step);
}

// Takes the step out of the immediate list and closes the gap, so the others keep their order.
// With [A, S, B, C] and S leaving, i is 1, B and C each move down one place and the size goes from
// 4 to 3. A step that is not immediate, or not in the list, changes nothing.
void dropImmediate(cmStep *step) REQUIRES(cm::thecm->Queues) {
    if (!step->immediate()) return;
    SimpleVector<cmStep *> &list = cm::thecm->immediate_steps_list;
    for (int i = 0; i < list.size(); i++) {
        if (list[i] != step) continue;
        for (int j = i + 1; j < list.size(); j++) list[j - 1] = list[j];
        list.resize(list.size() - 1);
        return;
    }
}

// The step is queued again by its new state.
void requeue(cmStep *step) REQUIRES(cm::thecm->Queues) {
    // With the backfill scheduler the order of the three calls matters: the terminate handler runs
    // before the step is queued and returns a position, and the post handler gets that position
    // once the step is back in the queues.
    if (backfill()) {
        JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
        StartingPosition position = collection->terminateSuccessEventHandler(step);
        cm::thecm->enqueue_step(step);
        collection->postTerminateSuccessEventHandler(step, position);
    } else {
        cm::thecm->enqueue_step(step);
    }
}

// What every report that ends a step's run does once the step has its new
// state. Expects the step's lock held (write).
void endRun(cmStep *step) REQUIRES(cm::thecm->Queues) {
    // The caller must already have dequeued the step: requeue below only enqueues, so without that
    // dequeue the step could be filed twice.
    if (cm::thecm->the_scheduler != nullptr) cm::thecm->the_scheduler->manage_wallclockqueue(step);
    dropImmediate(step);
    requeue(step);
    step->dispatched(0);
    cm::thecm->inbound_updated_queue = 1;
}

// These are the states in which a hold-and-vacate no longer puts the step on user hold. A step
// whose removal is still pending counts as ended here, although JobCompletedCommand still
// completes such a step.
bool ended(Step::state_code s) {
    return s == STATE_COMPLETED || s == STATE_NOTRUN || s == STATE_REMOVED ||
           s == STATE_REMOVE_PENDING || s == STATE_CANCELED;
}

// User, group and class are handled in turn and independently: a record's check runs only if the
// record exists, has a queued limit set and passes its test with 1. JobStartedCommand calls this
// after it has released the step's lock.
void retestMaxQueued(cmStep *step) REQUIRES(cm::thecm->Queues) {
    if (UserRec *u = step->user_rec)
        if ((u->flags & UserRec::USER_MAX_QUEUED) != 0 && u->test_maxqueued_user(1))
            u->check_maxqueued_user();
    if (GroupRec *g = step->group_rec)
        if ((g->flags & GroupRec::GROUP_MAX_QUEUED) != 0 && g->test_maxqueued_group(1))
            g->check_maxqueued_group();
    if (AuxClassRec *a = step->uclass_rec)
        if (a->isMaxQueued() && a->test_maxqueued(1)) a->check_maxqueued();
}

// The rejecting machine: the one of the step's machines with that name, or,
// for a step of one node, its first machine, or, for a step that fills one
// run slot, that machine; referenced. A machine the step does not use is not
// looked up: the machine index's lock may not be taken under the step's.
cmMachine *rejectingMachine(cmStep *step, const char *name) {
    // The reference is taken under the same tag that enterRejectQueue releases it with, so the two
    // must be changed together.
    const char *fn = "static void JobRejectedCommand::do_work(cmStep*)";
    cmMachine *m = nullptr;
    // For run machines a and b and the name b, the loop ends with b after i = 1. The name c leaves
    // m null; then nodeCount() of 1 or num_nodes of 1 picks a, and with both at 2 the result is
    // null and no reject entry is made.
    for (int i = 0; i < step->num_nodes && m == nullptr; i++)
        if (step->run_mach[i] != nullptr && strcmp(step->run_mach[i]->name(), name) == 0)
            m = step->run_mach[i];
    if (m == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "Cannot find cm_machine for rejecting machine %s in list of assigned machines for "
                 "step %s\n",
                 name, step->id());
        if (step->nodeCount() == 1 && !step->runMachEmpty()) m = step->run_mach[0];
    }
    if (m == nullptr) {
        dprintfx(DBG_ALWAYS, "Cannot find cm_machine for rejecting machine %s\n", name);
        if (step->num_nodes == 1 && !step->runMachEmpty()) m = step->run_mach[0];
    }
    if (m == nullptr) return nullptr;
    m->get_ref(fn);
    return m;
}

// Expects the step's lock held and the machine name still stored on the step. Nothing is entered
// when the internal scheduler is disabled or the report gave an empty name.
void enterRejectQueue(cmStep *step) {
    const char *fn = "static void JobRejectedCommand::do_work(cmStep*)";
    const string &name = step->get_pending_reject_mach_name();
    if (cm::thecm->disable_internal_scheduler != 0 || name.length() == 0) return;
    // The machine comes back referenced, so both later ways out, the one for a pair already
    // waiting and the normal one, release it.
    cmMachine *m = rejectingMachine(step, name.c_str());
    if (m == nullptr) return;
    // A second rejection of the pair while the first still waits changes
    // nothing: the first entry keeps the machine away. The step's list holds
    // exactly its waiting pairs; the queue alone would not tell, since it
    // orders its entries by their second and a later one is another entry.
    UiList<RejectedStepMach>::cursor_t link = nullptr;
    for (RejectedStepMach *p = step->rejectList.next(link); p != nullptr;
         p = step->rejectList.next(link)) {
        if (p->cm_machine == m) {
            dprintfx(DBG_ALWAYS,
                     "Job %s for machine %s already in reject queue; the entry is kept.\n",
                     step->id(), m->name());
            m->rel_ref(fn);
            return;
        }
    }
    dprintfx(DBG_NEGOTIATE, "Adding rejected_step_mach to rejectqueue for step %s on machine %s\n",
             step->id(), m->name());
    auto *pair = new RejectedStepMach(step, m);
    // This reference keeps the pair alive through both insertions and is given back right after
    // them. A pair the queue does not take stays out of the step's list as well, which keeps the
    // list equal to the waiting pairs.
    pair->get_ref(fn);
    if (cm::thecm->rejectqueue.enqueue(pair)) step->rejectList.insert_first(pair);
    pair->rel_ref(fn);
    m->rel_ref(fn);
}

// The record names the state the step is about to end in, CANCELED for a removal that was pending
// and REMOVED for any other. The caller therefore works out by_user from the old state, before
// changing it.
void removalRas(cmStep *step, bool by_user) {
    RASModule *ras = stateChangeRasModule(step);
    if (ras == nullptr) return;
    RASMsg msg(RAS_INFO);
    stateChangeRasHead(msg, step, by_user ? STATE_CANCELED : STATE_REMOVED,
                       by_user ? "user command" : "system event");
    msg.appendDetail("%s",
                     "The central manager received notification that the step has been removed.");
    msg.setJobStepID(step->id());
    ras->printMsg(&msg, nullptr, 0);
}

}  // namespace

void JobStartedCommand::do_work(cmStep *step) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    // The result is kept in a local because the rest of the work for a started step comes after
    // the lock is released, when the state may already be changing again.
    const bool started = step->state() == STATE_PENDING || step->state() == STATE_STARTING;
    if (started)
        refile(step, STATE_RUNNING);
    else
        refuse(step, "not found in pending queue by JobStarted command");
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    refreshTwin(step);
    // A refused report goes no further: it reaches neither the preempt collection nor the queued
    // limits, and does not mark the queues as updated.
    if (!started) return;
    if (backfill()) JobStartPreemptCollection::theInstance()->startSuccessEventHandler(step);
    retestMaxQueued(step);
    cm::thecm->inbound_updated_queue = 1;
}

void JobStartingInboundTransaction::do_work(cmStep *step) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    // A late or repeated report cannot take a step back: one that is already STARTING or RUNNING
    // is refused and stays where it is filed.
    if (step->state() == STATE_RESUME_PENDING || step->state() == STATE_PENDING)
        refile(step, STATE_STARTING);
    else
        refuse(step, "not found in pending or resume pending state by JobStarting command");
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    refreshTwin(step);
}

void JobResumedInboundTransaction::do_work(cmStep *step) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    if (step->state() != STATE_RESUME_PENDING) {
        refuse(step, "not found in resume pending state by JobResumed command");
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        refreshTwin(step);
        return;
    }
    refile(step, STATE_RUNNING);
    if (backfill()) {
        // The end times move by the length of the suspension: a preempt start of 1000 and a
        // present time of 1600 move both by 600. A difference of zero or less, as after the clock
        // was set back, moves nothing, and a larger one than 2147483647 is cut to that value so
        // that the cast to int cannot overflow.
        int64_t suspended = Clock::current()->now() - step->preemptStartTime();
        if (suspended > 0) {
            int seconds = suspended > 2147483647 ? 2147483647 : static_cast<int>(suspended);
            step->adj_expected_end_time(seconds);
            step->adj_soft_limit_end_time(seconds);
        }
        // The apply of the preemption took the step off both wallclock queues. The scheduler is
        // called only after the end times have moved, so that it works with the new ones.
        if (cm::thecm->the_scheduler != nullptr)
            cm::thecm->the_scheduler->manage_wallclockqueue(step);
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    refreshTwin(step);
    // This handler is called after the step's lock is released, as in JobStartedCommand, while the
    // preempt and terminate handlers run with it held.
    if (backfill()) JobStartPreemptCollection::theInstance()->startSuccessEventHandler(step);
}

void JobPreemptedInboundTransaction::do_work(cmStep *step) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    if (step->state() != STATE_PREEMPT_PENDING) {
        refuse(step, "not found in preempt pending state by JobPreempted command");
    } else if (step->isDstgStep()) {
        refuse(step, "cannot be preempted since it is data stage step");
    } else {
        // Preempt pending and preempted steps are filed alike.
        step->state(STATE_PREEMPTED);
        dprintfx(DBG_DETAIL, "Step %s state changed to preempted\n", step->id());
        if (backfill()) {
            step->preempt_used_resources();
            JobStartPreemptCollection::theInstance()->preemptSuccessEventHandler(step);
            // The apply of the resume subtracts this time from its own present time to learn how
            // long the step was suspended.
            step->preemptStartTime(Clock::current()->now());
            // A suspended step must not run into its wallclock limits, so it waits in neither the
            // hard nor the soft queue until it is resumed.
            cm::thecm->wallclockhardqueue.dequeue(step);
            cm::thecm->wallclocksoftqueue.dequeue(step);
        }
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    refreshTwin(step);
}

void JobRejectedCommand::do_work(cmStep *step) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    // The report half tested this under a read lock that it has since released, so the state may
    // have changed before this thread got the pair. The test under the write lock is the one that
    // decides.
    if (!inRun(step, false)) {
        refuse(step, "found to be not pending or running by JobRejected command");
    } else {
        cm::thecm->dequeue_step(step);
        // The entry is built from the stored machine name and the step's run machines, so this
        // must come before the name is cleared below.
        enterRejectQueue(step);
        step->state(STATE_IDLE);
        endRun(step);
        step->set_pending_reject_mach_name("");
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    refreshTwin(step);
}

void JobRemovedCommand::do_work(cmStep *step) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    Step::state_code s = step->state();
    if (s == STATE_NOTRUN || s == STATE_CANCELED || s == STATE_COMPLETED || s == STATE_TERMINATED) {
        refuse(step, "found already completed by JobRemoved command");
    } else if (s == STATE_REMOVED) {
        // An earlier report has this effect on a running step: the first one moves it to REMOVED
        // and requeues it, a second only changes the state to CANCELED, and a third is refused
        // above.
        step->state(STATE_CANCELED);
    } else {
        const bool by_user = s == STATE_REMOVE_PENDING;
        cm::thecm->dequeue_step(step);
        // A completion time that is already set is kept.
        if (step->completed() == 0) step->completed(Clock::current()->now());
        removalRas(step, by_user);
        step->state(STATE_REMOVED);
        endRun(step);
        // A removal that was pending passes through endRun as REMOVED and becomes CANCELED only
        // afterwards, so both kinds of removal are requeued under the same state.
        if (by_user) step->state(STATE_CANCELED);
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    refreshTwin(step);
}

void JobVacatedCommand::do_work(cmStep *step) {
    const bool scale_across = scaleAcrossVacate(step);
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    if (step->getHoldAndVacateFlag() == 1) {
        // The flag is used up at once, so one request places at most one hold, even if the step
        // has ended or is already held.
        step->setHoldAndVacateFlag(0);
        if (ended(step->state())) {
            dprintfx(DBG_ALWAYS, "Step %s is completed or removed\n", step->id());
        } else if (!step->userHold()) {
            dprintfx(DBG_DETAIL, "processing hold_and_vacate for step %s.\n", step->id());
            // The step is taken out and filed again around the hold, and the daemon is then sent
            // the new flags. For a running step the vacate below takes it out once more and
            // requeues it as IDLE with the hold already on.
            cm::thecm->dequeue_step(step);
            step->setUserHold(1);
            cm::thecm->enqueue_step(step);
            cm::thecm->inbound_updated_queue = 1;
            step->queueScheddOrder(new JobFlagsCommand(step), "The flags order");
        } else {
            dprintfx(DBG_ALWAYS, "Step %s already on user hold\n", step->id());
        }
    }
    // The hold above does not depend on this test: a step that has not ended can be put on hold
    // and still have its vacate refused here.
    if (!inRun(step, scale_across)) {
        refuse(step,
               "found neither pending, starting, running, preempt pending, preempted, nor resume "
               "pending by JobVacated command");
        if (scale_across && step->state() != STATE_IDLE)
            dprintfx(DBG_ALWAYS,
                     "Also, scale-across step %s is not found idle by JobVacated command.\n",
                     step->id());
    } else {
        cm::thecm->dequeue_step(step);
        step->step_vacated = 1;
        step->state(STATE_IDLE);
        endRun(step);
        if (step->stepVars().isDistribute()) cm::distributed_step_arrived(string(step->id()));
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    refreshTwin(step);
}

void JobCompletedCommand::do_work(cmStep *step) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    switch (step->state()) {
        case STATE_PENDING:
        case STATE_RESUME_PENDING:
        case STATE_PREEMPT_PENDING:
        case STATE_PREEMPTED:
        case STATE_REMOVE_PENDING:
        case STATE_VACATE_PENDING:
        case STATE_STARTING:
        case STATE_RUNNING: {
            // The pair carries only the step and the command, so the completion code travels on
            // the step itself. It is copied to rc before the data stage exit codes are set, then
            // reset to 0. A report without a readable code arrives here as 1000 and gives rc 1000.
            step->rc(step->get_pending_completion_code());
            step->setExitCodeForDstgSteps();
            step->set_pending_completion_code(0);
            // The flag is read once, so a change of the debug flags in between cannot print one
            // half of the before and after listing without the other.
            const bool show = dprintf_flag_is_set(DBG_QUEUECOUNT);
            if (show) {
                dprintfx(DBG_QUEUECOUNT, "Completing step %s\n", step->id());
                dprintfx(DBG_QUEUECOUNT, "\n");
                dprintfx(DBG_QUEUECOUNT, "Queues before completing step\n");
                cm::thecm->show_queues(step);
                dprintfx(DBG_QUEUECOUNT, "\n");
            }
            cm::thecm->dequeue_step(step);
            step->state(STATE_COMPLETED);
            endRun(step);
            if (show) {
                dprintfx(DBG_QUEUECOUNT, "\n");
                dprintfx(DBG_QUEUECOUNT, "Queues after completing step\n");
                cm::thecm->show_queues(step);
                dprintfx(DBG_QUEUECOUNT, "\n");
            }
            break;
        }
        // A second completion report finds the step COMPLETED and ends here, so rc and the queues
        // keep what the first one gave them.
        default:
            refuse(step,
                   "found neither pending, starting, running, preempted, preempt pending, resume "
                   "pending, nor remove pending by JobCompleted command");
            break;
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    refreshTwin(step);
}
