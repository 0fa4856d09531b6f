/*
 * Carries an administrator's preempt or resume request from decoding to the change of each step.
 * readRequest fills record; act takes it over, answers the requester, and only then gathers
 * candidate steps through the scans, so an answer of 0 means the request was accepted, not that a
 * step changed. Under the queues lock, process_step leads through preempt_or_resume and
 * change_step to preempt_by. Locks nest in one order: queues, then the collection's lock under the
 * backfill scheduler, then the step's.
 */
#include "cm/request/PreemptJobCommand.h"

#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const CALLER = "PreemptCommand::do_command";

// Without a scheduler the result is UNUSED_ALGO, which check_step treats like the other kinds that
// skip its scheduler-specific tests.
algo_type schedulerKind() {
    Scheduler *scheduler = cm::thecm->the_scheduler;
    return scheduler != nullptr ? scheduler->internal_scheduler : UNUSED_ALGO;
}

// A step without a job counts as not interactive, so change_step leaves its preempt method as
// requested.
bool interactive(cmStep *step) {
    Job *job = step->job();
    return job != nullptr && job->step_type() == Job::INTERACTIVE;
}

// The preemption record of a step the requester preempts.
void recordUserPreemption(cmStep *step, cmStep::pmpt_state_t state) {
    step->preemptor = "user";
    step->preempted_time = Clock::current()->now();
    step->preemptor_end_time = -1;
    // The callers pass PM for a step the scheduler had already preempted and RN for one being
    // preempted now.
    step->pmpt_state = state;
    step->pmpt_event = cmStep::P;
    // Log and RAS message come after the assignments, so whatever they read from the step is the
    // new record.
    step->generatePreemptionLog();
    step->generatePreemptionRASMsg();
}

}  // namespace

int PreemptJobInboundTransaction::readRequest() {
    dprintfx(DBG_ALWAYS, "Got Preempt command\n");
    dprintfx(DBG_TRANSACTION, "@@@ PreemptJob\n");
    record = std::make_unique<ZvPreemptParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    if (!Element::route_decode(*stream, e))
        return unreadable(DBG_ALWAYS, "Error found processing Preempt command\n");
    return 1;
}

void PreemptJobInboundTransaction::act() {
    // Ownership moves to the local pointer: record is empty from here on, and the parameters are
    // freed on each return path.
    std::unique_ptr<ZvPreemptParms> p = std::move(record);
    // An unverified requester and an empty request are refused, not left
    // without an answer or taken as done.
    if (!initialize_for_usercommand(p.get())) {
        dprintfx(DBG_ALWAYS, "Error found processing Preempt command\n");
        // errorCode tells whether the answer went out, not whether the request was refused: it is
        // 1 when send_ack returns a positive value, otherwise 0.
        errorCode = send_ack(-1) > 0;
        return;
    }
    CmdUserList = p->user_list;
    CmdHostList = p->host_list;
    CmdStepList = p->step_list;
    CmdJobList = p->job_list;
    preempt_type = p->preempt_type;
    preempt_method = p->preempt_method;
    // A single step name overrides the lists. The other lists must be emptied too, because the
    // selection below looks at users, hosts and jobs before steps: with a user list left in place,
    // the named step would be ignored.
    if (!p->step_name.empty()) {
        CmdUserList.clear();
        CmdHostList.clear();
        CmdJobList.clear();
        CmdStepList.clear();
        CmdStepList.insert(p->step_name);
    }
    if (!isAdministrator(CmdUser)) {
        dprintfx(DBG_ALWAYS, "Zorvane administrator must issue PREEMPT command\n");
        errorCode = send_ack(-1) > 0;
        return;
    }
    if (CmdUserList.size() == 0 && CmdHostList.size() == 0 && CmdJobList.size() == 0 &&
        CmdStepList.size() == 0) {
        dprintfx(DBG_ALWAYS, "Unknown preempt command type.\n");
        errorCode = send_ack(-1) > 0;
        return;
    }
    errorCode = send_ack(0) > 0;

    // Both are reset before the scans, since check_step reads check_host and sets CmdStepFound.
    check_host = 0;
    CmdStepFound = 0;
    SimpleVector<cmStep *> steps;
    // The first non-empty list in the order users, hosts, jobs, steps decides the scan. A host
    // list next to a user list narrows it through check_host; job and step lists next to a user
    // list are ignored. Only jobs and steps are combined.
    if (CmdUserList.size() > 0) {
        check_host = CmdHostList.size() > 0;
        scan_userlist(&steps);
    } else if (CmdHostList.size() > 0) {
        scan_hostlist(&steps);
    } else if (CmdJobList.size() > 0) {
        scan_cmdjoblist(&steps);
        if (CmdStepList.size() > 0) scan_cmdsteplist(&steps);
    } else {
        scan_cmdsteplist(&steps);
    }

    cm::thecm->lockQueues(CALLER);
    // Stays under the same hold of the queues lock as the processing, so no queue change under
    // that lock can come between the check and the changes.
    check_for_coschedule_steps(&steps);
    process_step_list(&steps);
    cm::thecm->unlockQueues(CALLER);
    // Tested after the queues lock is released. change_step is one place that sets the flag, when
    // it moves a step to the user-preempted queue.
    if (cm::thecm->inbound_updated_queue.load() == 1) {
        dprintfx(DBG_ALWAYS, "Tapping the negotiator thread.\n");
        cm::thecm->tapNegotiatorThread();
    }
}

// Returns 1 to select the step and 0 to pass over it. A step that changed state between the scan
// and the processing is caught by the second call.
int PreemptJobInboundTransaction::check_step(cmStep *step) {
    if (check_host) {
        Job *job = step->job();
        // Only the names before the first empty entry count: {"a", "", "b"} gives n = 1, and "b"
        // is not compared. With n = 0 no step passes.
        int n = 0;
        while (n < CmdHostList.size() && !CmdHostList[n].empty()) n++;
        bool ours = false;
        for (int i = 0; i < n && !ours; i++)
            ours = job != nullptr && job->scheddHost() == CmdHostList[i];
        if (!ours) return 0;
    }
    // Set once the host filter is passed, even if a later test refuses the step.
    CmdStepFound = 1;
    if (preempt_type == RESUME_STEP) {
        if (step->state() == STATE_PREEMPTED) return 1;
        dprintfx(DBG_ALWAYS, "Step %s found not preempted by Resume command.\n", step->id());
        return 0;
    }
    // An operation that is neither resume nor one of the two preempt kinds selects nothing.
    if (preempt_type != PREEMPT_STEP && preempt_type != SYSTEM_PREEMPT_STEP) return 0;
    switch (step->state()) {
        case STATE_RUNNING:
        case STATE_PENDING:
        case STATE_RESUME_PENDING:
        case STATE_STARTING:
        // A step already preempted stays eligible, so that change_step can turn the scheduler's
        // preemption into the requester's.
        case STATE_PREEMPTED:
            break;
        default:
            dprintfx(DBG_ALWAYS,
                     "Step %s found not running, pending, resume pending, system preempted, or "
                     "starting by Preempt command, so cannot preempt this step.\n",
                     step->id());
            return 0;
    }
    if (step->isContainerStep()) {
        dprintfx(DBG_ALWAYS, "Step %s is container step which can not be preempted\n", step->id());
        return 0;
    }
    algo_type kind = schedulerKind();
    // The tests below apply to HARD_ALGO and API_ALGO alone; under another scheduler the step is
    // accepted here.
    if (kind != HARD_ALGO && kind != API_ALGO) return 1;
    if (step->isDstgStep()) {
        dprintfx(DBG_ALWAYS, "Step %s is data stage step, the step will not be preempted.\n",
                 step->id());
        return 0;
    }
    if (step->isPreemptable() == 0) {
        dprintfx(DBG_ALWAYS,
                 "Step %s has been marked non preemptable, the step will not be preempted.\n",
                 step->id());
        return 0;
    }
    // Being suspendable matters for the suspend method under HARD_ALGO only; under API_ALGO, or
    // with a method that ends the step, the test is passed over.
    if (kind == HARD_ALGO && preempt_method == ZV_PREEMPT_SUSPEND && !step->isSuspendable()) {
        dprintfx(DBG_ALWAYS,
                 "Step %s is not suspendable (running on non-korix machine?), the step will not "
                 "be preempted.\n",
                 step->id());
        return 0;
    }
    return 1;
}

void PreemptJobInboundTransaction::process_step(cmStep *step) {
    preempt_or_resume(step);
}

// Refuses scale-across and data stage steps whatever the scheduler, and for resume as well as
// preempt, which check_step does not do. The requester has its answer by then, so these refusals
// show only in the log.
void PreemptJobInboundTransaction::preempt_or_resume(cmStep *step) {
    if (step->stepVars().scaleAcross()) {
        dprintfx(DBG_ALWAYS, "Preemption is not supported for scale-across step %s. \n",
                 step->id());
        return;
    }
    if (step->stepVars().dstgStep()) {
        dprintfx(DBG_ALWAYS, "Preemption is not supported for data stage step %s. \n", step->id());
        return;
    }
    // Without the backfill scheduler there is no collection to update, and change_step gets null
    // and skips that part.
    if (!cmStep::backfillScheduler()) {
        change_step(step, nullptr);
        return;
    }
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    // Held across the whole of change_step, which may enter the step in the collection. It comes
    // before the step's lock; taking the two in the opposite order elsewhere could deadlock.
    ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
    change_step(step, collection);
    ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
}

// Takes one of three ways: resume, takeover of a step the scheduler preempted, or a new preemption
// by the chosen method.
void PreemptJobInboundTransaction::change_step(cmStep *step,
                                               JobStartPreemptCollection *collection) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    if (preempt_type == RESUME_STEP) {
        step->preempt_unhold();
        dprintfx(DBG_DETAIL, "Step %s resumed by user %s\n", step->id(), CmdUser.c_str());
    } else if (preempt_type == PREEMPT_STEP && step->state() == STATE_PREEMPTED) {
        // The scheduler's preemption becomes the requester's: it lasts until
        // a resume request.
        if (!cm::thecm->dequeue_systempreempted(step)) {
            dprintfx(DBG_ALWAYS, "step %s not found in system preempted queue\n", step->id());
        } else {
            // Reached only after the step has left the system-preempted queue; when the dequeue
            // fails, neither the record nor the user queue is touched.
            recordUserPreemption(step, cmStep::PM);
            step->preemptingStepId((string("user ") + CmdUser).c_str());
            cm::thecm->enqueue_step_user_preempted(step);
            // Makes act tap the negotiator thread once the queues lock is released.
            cm::thecm->inbound_updated_queue = 1;
        }
    } else {
        recordUserPreemption(step, cmStep::RN);
        // A local copy, because preempt_method serves the whole list: in a vacate request for an
        // interactive and a batch step, the first is removed and the second still vacated.
        int method = preempt_method;
        if (interactive(step) && (method == ZV_PREEMPT_VACATE || method == ZV_PREEMPT_SYS_HOLD ||
                                  method == ZV_PREEMPT_USER_HOLD)) {
            method = ZV_PREEMPT_REMOVE;
            static const char *const REMOVED =
                "Interactive step %s can not be preempted by a vacate method, the step will be "
                "removed.\n";
            string text;
            dprintfToBuf(text, REMOVED, step->id());
            step->setMessages(text);
            dprintfx(DBG_ALWAYS, REMOVED, step->id());
        }
        // Tests the method after the interactive replacement. The call is made for its effect on
        // the collection, whose write lock the caller holds; its result is not used.
        if (collection != nullptr && method == ZV_PREEMPT_SUSPEND)
            collection->getPreemptPendingCMStepContainer(step);
        preempt_by(step, method);
        dprintfx(DBG_DETAIL, "Step %s preempted by method %s by user %s\n", step->id(),
                 preemptMethodName(method), CmdUser.c_str());
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    // Runs on all three ways, after the step's lock is released but still under the queues lock.
    step->refreshQueryCopy();
}

// Suspension acts on the step directly and leaves it in place; the other four methods all go
// through terminate and differ only in the code passed.
void PreemptJobInboundTransaction::preempt_by(cmStep *step, int method) {
    const char *user = CmdUser.c_str();
    switch (method) {
        case ZV_PREEMPT_SUSPEND: {
            ZvCluster *cluster = ZvConfig::this_cluster;
            if (cluster != nullptr && cluster->get_preemption_support_type() == PMPT_SUP_NO_ADAPTER)
                step->isAdapterPreemptable(1);
            // A user's preemption is recorded under the user's name and placed with preempt_hold;
            // a system preemption names SYSTEM_REQUESTER and uses preempt_nohold. For user ann the
            // requester text is "user ann".
            if (preempt_type == PREEMPT_STEP) {
                step->preemptingStepId((string("user ") + CmdUser).c_str());
                step->userSuspendStep();
                step->preempt_hold();
            } else {
                step->preemptingStepId(cmStep::SYSTEM_REQUESTER);
                step->userSuspendStep();
                step->preempt_nohold();
            }
            break;
        }
        case ZV_PREEMPT_VACATE:
            step->terminate(cmStep::USER_REQUEST, user, TERMINATE_BY_VACATE);
            break;
        case ZV_PREEMPT_REMOVE:
            step->terminate(cmStep::USER_REQUEST, user, TERMINATE_BY_REMOVE);
            break;
        case ZV_PREEMPT_SYS_HOLD:
            step->terminate(cmStep::USER_REQUEST, user, TERMINATE_BY_SYSTEM_HOLD);
            break;
        case ZV_PREEMPT_USER_HOLD:
            step->terminate(cmStep::USER_REQUEST, user, TERMINATE_BY_USER_HOLD);
            break;
        default:
            break;
    }
}
