// The report halves of the job-queue daemons' step reports.
#include <string>

#include "cm/daemon/NegotiatorCmd.h"
#include "cm/daemon/StepRunStates.h"
#include "cm/step/StateChangeRas.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"

namespace {

// The state-change RAS record of a report, with the step's messages folded
// in when asked.
void reportRas(cmStep *step, int announced, const char *driver, const char *detail, bool messages) {
    RASModule *ras = stateChangeRasModule(step);
    if (ras == nullptr) return;
    RASMsg msg(RAS_INFO);
    stateChangeRasHead(msg, step, announced, driver);
    msg.appendDetail("%s", detail);
    if (messages) {
        string reason;
        step->getMessages(reason);
        if (reason.length() > 0) {
            msg.appendDetail("%s", ">:Reason:");
            msg.appendDetail(">>:%s", replaceAll(reason.c_str(), '\n', ">>:").c_str());
        }
    }
    msg.setJobStepID(step->id());
    ras->printMsg(&msg, nullptr, 0);
}

}  // namespace

void JobStartedCommand::do_command() {
    const char *what = "JobStarted";
    dprintfx(DBG_ROUTING, "Got JobStarted command\n");
    string id;
    if (!readStepId(id, what)) return;
    dprintfx(DBG_TRANSACTION, "@@@ RemoteJobStarted stepid %s\n", id.c_str());
    int64_t dispatch_time = 0;
    if (!readDispatchTime(dispatch_time, id, what)) return;
    Acknowledgement answered(*this);
    dprintfx(DBG_DETAIL, "Got JobStarted command for %s errorCode %d \n", id.c_str(), 1);
    cmStep *step = lookUpStep(id, what);
    if (step == nullptr) return;
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    bool fits = sameDispatchTime(step, dispatch_time);
    if (fits) {
        Step::state_code s = step->state(), q = step->getStateForQuery();
        fits =
            s == STATE_PENDING || s == STATE_STARTING || q == STATE_PENDING || q == STATE_STARTING;
        if (!fits)
            dprintfx(DBG_ALWAYS, "Step %s not found in pending queue by JobStarted command.\n",
                     step->id());
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    if (!fits) {
        step->rel_ref(__PRETTY_FUNCTION__);
        return;
    }
    record(step, JobStartedCmd, STATE_RUNNING);
}

void JobStartingInboundTransaction::do_command() {
    const char *what = "JobStarting";
    dprintfx(DBG_ROUTING, "Got JobStarting command\n");
    string id;
    if (!readStepId(id, what)) return;
    dprintfx(DBG_TRANSACTION, "@@@ RemoteStartingJob stepid %s\n", id.c_str());
    Acknowledgement answered(*this);
    dprintfx(DBG_DETAIL, "Got JobStarting command for %s errorCode %d \n", id.c_str(), 1);
    cmStep *step = lookUpStep(id, what);
    if (step == nullptr) return;
    reportRas(step, STATE_STARTING, "system event", ">:The job manager is starting up the step.",
              false);
    record(step, JobStartingCmd, STATE_STARTING);
}

void JobResumedInboundTransaction::do_command() {
    const char *what = "JobResumed";
    dprintfx(DBG_ROUTING, "Got JobResumed command\n");
    string id;
    if (!readStepId(id, what)) return;
    dprintfx(DBG_TRANSACTION, "@@@ ResumedJob stepid %s\n", id.c_str());
    Acknowledgement answered(*this);
    dprintfx(DBG_DETAIL, "Got JobResumed command for %s errorCode %d \n", id.c_str(), 1);
    cmStep *step = lookUpStep(id, what);
    if (step == nullptr) return;
    record(step, JobResumedCmd, STATE_RUNNING);
}

void JobPreemptedInboundTransaction::do_command() {
    const char *what = "JobPreempted";
    dprintfx(DBG_ROUTING, "Got JobPreempted command\n");
    string id;
    if (!readStepId(id, what)) return;
    dprintfx(DBG_TRANSACTION, "@@@ PreemptedJob stepid %s\n", id.c_str());
    Acknowledgement answered(*this);
    dprintfx(DBG_DETAIL, "Got JobPreempted command for %s errorCode %d \n", id.c_str(), 1);
    cmStep *step = lookUpStep(id, what);
    if (step == nullptr) return;
    reportRas(step, STATE_PREEMPTED, "system event",
              ">:The central manager received notification that the step has been suspended.",
              true);
    record(step, JobPreemptedCmd, STATE_PREEMPTED);
}

void JobRejectedCommand::do_command() {
    const char *what = "JobRejected";
    dprintfx(DBG_ROUTING, "Got JobRejected command\n");
    string id;
    if (!readStepId(id, what)) return;
    int64_t dispatch_time = 0;
    if (!readDispatchTime(dispatch_time, id, what)) return;
    string rejecting;
    if (stream->route(rejecting) <= 0) {
        dprintfx(DBG_ALWAYS,
                 "Cannot receive rejecting machine name for JobRejected command for step %s\n",
                 id.c_str());
        errorCode = 0;
        return;
    }
    Acknowledgement answered(*this);
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "Got JobRejected command for %s on machine \"%s\"\n",
             id.c_str(), rejecting.c_str());
    dprintfx(DBG_TRANSACTION, "@@@ RemoteJobRejected stepid %s  machine %s\n", id.c_str(),
             rejecting.c_str());
    cmStep *step = lookUpStep(id, what);
    if (step == nullptr) return;
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    bool fits = sameDispatchTime(step, dispatch_time);
    if (fits && !inRun(step, false)) {
        dprintfx(DBG_ALWAYS, "Step %s found to be not pending or running by JobRejected command.\n",
                 step->id());
        fits = false;
    }
    bool held = step->systemHold() != 0;
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    if (!fits) {
        step->rel_ref(__PRETTY_FUNCTION__);
        return;
    }
    if (!held)
        reportRas(step, STATE_IDLE, "system event",
                  "Rejected step is moved to idle state by the resource manager.", true);
    step->set_pending_reject_mach_name(rejecting.c_str());
    record(step, JobRejectedCmd, STATE_IDLE);
}

void JobRemovedCommand::do_command() {
    const char *what = "JobRemoved";
    dprintfx(DBG_ROUTING, "Got JobRemoved command\n");
    string id;
    if (!readStepId(id, what)) return;
    // A removal stands whatever run it ends: its dispatch time is not
    // compared.
    int64_t dispatch_time = 0;
    if (!readDispatchTime(dispatch_time, id, what)) return;
    dprintfx(DBG_TRANSACTION, "@@@ JobRemoved stepid %s\n", id.c_str());
    Acknowledgement answered(*this);
    dprintfx(DBG_DETAIL, "Got JobRemoved command for %s\n", id.c_str());
    cmStep *step = lookUpStep(id, what);
    if (step == nullptr) return;
    record(step, JobRemovedCmd, STATE_REMOVED);
}

void JobVacatedCommand::do_command() {
    const char *what = "JobVacated";
    dprintfx(DBG_ROUTING, "Got JobVacated command\n");
    int hold = 0;
    string id;
    if (!readStepId(id, what)) return;
    int64_t dispatch_time = 0;
    if (!readDispatchTime(dispatch_time, id, what)) return;
    // Only later daemons can ask for the hold.
    if (remoteVersion() > 201 && stream->route(hold) <= 0) {
        dprintfx(DBG_ALWAYS, "Cannot receive hold_and_vacate flag for JobVacated command\n");
        errorCode = 0;
        return;
    }
    Acknowledgement answered(*this);
    dprintfx(
        DBG_DETAIL,
        hold == 0 ? "Got JobVacated command for %s\n" : "Got JobHoldAndVacate command for %s\n",
        id.c_str());
    dprintfx(DBG_TRANSACTION, "@@@ JobVacated stepid %s\n", id.c_str());
    cmStep *step = lookUpStep(id, what);
    if (step == nullptr) return;
    const bool scale_across = scaleAcrossVacate(step);
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    bool fits = sameDispatchTime(step, dispatch_time);
    if (fits && !inRun(step, scale_across)) {
        dprintfx(DBG_ALWAYS,
                 "Step %s found neither pending, starting, running, vacate pending preempt "
                 "pending, preempted, nor resume pending by JobVacated command.\n",
                 step->id());
        if (scale_across)
            dprintfx(DBG_ALWAYS,
                     "Also, scale-across step %s is not found idle by JobVacated command.\n",
                     step->id());
        fits = false;
    }
    if (fits && hold != 0 && step->userHold()) {
        dprintfx(DBG_ALWAYS, "Step %s already on user hold\n", step->id());
        hold = 0;
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    if (!fits) {
        step->rel_ref(__PRETTY_FUNCTION__);
        return;
    }
    reportRas(step, hold != 0 ? STATE_HOLD : STATE_IDLE, "system event",
              ">:The central manager received notification that the step was vacated based on "
              "the previous preempt request and will requeue it.",
              true);
    if (hold != 0) step->setHoldAndVacateFlag(1);
    record(step, JobVacatedCmd, STATE_IDLE);
}

void JobCompletedCommand::do_command() {
    const char *what = "JobCompleted";
    dprintfx(DBG_ROUTING, "Got JobCompleted command\n");
    string id;
    if (!readStepId(id, what)) return;
    int64_t dispatch_time = 0;
    if (!readDispatchTime(dispatch_time, id, what)) return;
    dprintfx(DBG_DETAIL, "Got JobCompleted command for %s\n", id.c_str());
    dprintfx(DBG_TRANSACTION, "@@@ JobCompleted stepid %s\n", id.c_str());
    int code = 0;
    if (stream->route(code) <= 0) {
        dprintfx(DBG_ALWAYS, "Cannot receive JobCompleted completion code for step %s\n",
                 id.c_str());
        code = UNREADABLE_COMPLETION_CODE;
    }
    Acknowledgement answered(*this);
    cmStep *step = lookUpStep(id, what);
    if (step == nullptr) return;
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    bool fits = sameDispatchTime(step, dispatch_time);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    if (!fits) {
        step->rel_ref(__PRETTY_FUNCTION__);
        return;
    }
    step->set_pending_completion_code(code);
    record(step, JobCompletedCmd, STATE_COMPLETED);
}
