/*
 * Turns a cancel request into step changes in two passes. The decoded record's lists are copied
 * into members, a scan collects the matching steps through check_step, and the counters check_step
 * leaves behind decide the single reply. After a reply of 0 with steps in hand, the queues lock is
 * taken and each step is tested again. A step then goes one of two ways: it becomes not-run on the
 * spot, or it joins the list handed to process_step_list for termination.
 */
#include "cm/request/RemoveCommand.h"

#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/JobNotRunQueue.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/CmdParms.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/NLSTime.h"

namespace {

const char *const CALLER = "RemoveCommand::do_command";

// An idle step of an interactive job under the external scheduler: the
// scheduler never started it, so it is not run rather than terminated.
bool unscheduled(cmStep *step) {
    // With no scheduler object or no job the answer is false, so such a step takes the ordinary
    // termination path.
    Scheduler *scheduler = cm::thecm->the_scheduler;
    Job *job = step->job();
    return step->state() == STATE_IDLE && scheduler != nullptr &&
           scheduler->internal_scheduler == API_ALGO && job != nullptr &&
           job->step_type() == Job::INTERACTIVE;
}

}  // namespace

RemoveCommand::RemoveCommand(ZvStream &s, Machine *m)
    : UserCommand(s, m), authorized(0), examined(0), remove_flag(false) {}

RemoveCommand::~RemoveCommand() {}

int RemoveCommand::readRequest() {
    dprintfx(DBG_DETAIL, "Got Remove command.\n");
    dprintfx(DBG_TRANSACTION, "@@@ Remove\n");
    record = std::make_unique<ZvCancelParms>(CmdParms::CMD_FROM_USER);
    // Set before the decode, so the flag has a defined value even if the decode leaves it
    // untouched.
    record->flag = 0;
    Element *e = record.get();
    if (!Element::route_decode(*stream, e))
        return unreadable(DBG_ALWAYS, "Error found processing Remove command.\n");
    return 1;
}

void RemoveCommand::act() {
    // The record moves into a local, so it is freed on every return path and the member is left
    // empty.
    std::unique_ptr<ZvCancelParms> p = std::move(record);
    if (!initialize_for_usercommand(p.get())) {
        dprintfx(DBG_ALWAYS, "Error found processing Remove command.\n");
        // errorCode becomes 1 when the reply went out and 0 when it did not.
        errorCode = send_ack(-1) > 0;
        return;
    }
    CmdUserList = p->user_list;
    CmdHostList = p->host_list;
    CmdStepList = p->step_list;
    CmdJobList = p->job_list;
    remove_flag = p->flag != 0;
    _messages = p->messages;
    CmdStepFound = 0;
    // Reset before the scan because check_step updates both: one refused step sets authorized to
    // 0, and examined grows with each step past the host filter. The reply is worked out from
    // them.
    authorized = 1;
    examined = 0;

    SimpleVector<cmStep *> steps;
    if (!scan_named_steps(&steps)) {
        dprintfx(DBG_ALWAYS, "Unknown remove command type.\n");
        errorCode = send_ack(-1) > 0;
        return;
    }

    // Answered before any step changes: a refusal of any examined step
    // removes none, and a request that found no step says so.
    int reply = examined == 0 ? REMOVE_NOTHING_MATCHED : authorized ? 0 : -1;
    errorCode = send_ack(reply) > 0;
    if (reply != 0 || steps.size() == 0) {
        // No step goes on to the second pass here, so the references gathered by the scan are
        // given back at once.
        release_refs(&steps);
        return;
    }

    cm::thecm->lockQueues(CALLER);
    SimpleVector<cmStep *> terminated;
    bool told_unscheduled = false;
    for (int i = 0; i < steps.size(); i++) {
        cmStep *step = steps[i];
        // A step may have changed state between the scan and the queues lock, so check_step is
        // asked again before the not-run path is chosen. A step that fails any part of this test
        // goes into the other list.
        if (check_step(step) && step->state() != STATE_TERMINATED && unscheduled(step)) {
            if (!told_unscheduled)
                dprintfx(DBG_DETAIL, "Got Remove command from external Scheduler.\n");
            told_unscheduled = true;
            cancel_unscheduled(step);
            // This step is finished with, so its reference is dropped here; it is not in the list
            // passed on below.
            step->rel_ref(CALLER);
        } else {
            terminated.insert(step);
        }
    }
    check_for_coschedule_steps(&terminated);
    process_step_list(&terminated);
    cm::thecm->unlockQueues(CALLER);
}

void RemoveCommand::cancel_unscheduled(cmStep *step) {
    if (!_messages.empty()) {
        step->setMessages(_messages);
        string now_text;
        dprintfx(DBG_DETAIL, "API step messages = %s\n", step->getMessages(now_text).c_str());
    } else {
        // Without a message from the request, a default one with the current time is built, so the
        // step still says why it did not run.
        char when[NLS_TIME_LEN];
        NLS_Time_r(when, Clock::current()->now());
        string text;
        dprintfToBuf(text, 22, 47, "The job step was canceled by %s at: %s\n",
                     "the external scheduler", when);
        step->setMessages(text);
    }
    if (step->cm_machine != nullptr) {
        queue_job_not_run(step);
        dprintfx(DBG_ALWAYS,
                 "Sent JobNotRunCommand to Schedd on %s for immediate step %s that was not "
                 "scheduled by the external scheduler.\n",
                 step->cm_machine->name(), step->id());
    }
    // The step leaves its queue under the old state and enters again under the new one, all within
    // one hold of its write lock. Changing the state while it was still queued would leave it
    // filed under a state it no longer has.
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    cm::thecm->dequeue_step(step);
    step->state(STATE_NOTRUN);
    cm::thecm->enqueue_step(step);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    // Refreshed after the step lock is released, so the copy that queries read shows the new
    // state.
    step->refreshQueryCopy();
}

int RemoveCommand::check_step(cmStep *step) {
    // The host list is read up to its first empty entry: of "a", "", "b" only "a" counts. A step
    // whose job has another schedd host, or that has no job, returns before it is counted, so a
    // request with only such steps is answered -2.
    if (check_host) {
        Job *job = step->job();
        int n = 0;
        while (n < CmdHostList.size() && !CmdHostList[n].empty()) n++;
        bool ours = false;
        for (int i = 0; i < n && !ours; i++)
            ours = job != nullptr && job->scheddHost() == CmdHostList[i];
        if (!ours) return 0;
    }
    // Counted before the permission test, so a step the user may not remove yields -1 and not -2.
    CmdStepFound = 1;
    examined++;
    int right = check_permission(CmdUser, step);
    if (right == 0) {
        authorized = 0;
        dprintfx(DBG_ALWAYS, "User %s cannot remove step %s\n", CmdUser.c_str(), step->id());
        return 0;
    }
    switch (step->state()) {
        // A step already finished or on its way out is skipped without touching authorized. A
        // request naming just one completed step has examined 1 and authorized 1, so it is
        // answered 0 and changes nothing.
        case STATE_COMPLETED:
        case STATE_NOTRUN:
        case STATE_REMOVED:
        case STATE_REMOVE_PENDING:
        case STATE_CANCELED:
            dprintfx(DBG_ALWAYS, "Step %s is completed or removed\n", step->id());
            return 0;
        default:
            break;
    }
    if (remove_flag || !step->isContainerStep()) return 1;
    if (right == 2) return 1;
    dprintfx(DBG_ALWAYS,
             "Step %s is container step which can not be removed by non-administrator\n",
             step->id());
    return 0;
}

void RemoveCommand::process_step(cmStep *step) {
    // The message is set before the termination starts, so it is already on the step when
    // terminate_step works on it.
    step->setMessages(_messages);
    terminate_step(step, CmdUser.c_str(), "zvcancel");
    dprintfx(DBG_DETAIL, "Removed step %s, by user %s from machine %s\n", step->id(),
             CmdUser.c_str(), machine != nullptr ? machine->name() : "");
}
