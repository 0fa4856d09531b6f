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
    // Writes nothing if there is no RAS module for the step. The callers in this file hold no step
    // lock at this point and call it before they record the step.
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
            // Each line of the messages gets its own mark: "a\nb" becomes ">>:a>>:b". The text is
            // passed as an argument of "%s", so a percent sign in a message is not read as a
            // format.
            msg.appendDetail(">>:%s", replaceAll(reason.c_str(), '\n', ">>:").c_str());
        }
    }
    msg.setJobStepID(step->id());
    ras->printMsg(&msg, nullptr, 0);
}

}  // namespace

int JobStartedCommand::readRequest() {
    const char *what = "JobStarted";
    dprintfx(DBG_ROUTING, "Got JobStarted command\n");
    // The fields must be read in the order in which they are sent, the step id first and the
    // dispatch time after it.
    if (!readStepId(what)) return 0;
    dprintfx(DBG_TRANSACTION, "@@@ RemoteJobStarted stepid %s\n", step_id.c_str());
    return readDispatchTime(what);
}

void JobStartedCommand::act() {
    // Declared before the lookup so that it covers the early returns too: a report for an unknown
    // step, or one that does not fit, is still acknowledged.
    Acknowledgement answered(*this);
    dprintfx(DBG_DETAIL, "Got JobStarted command for %s errorCode %d \n", step_id.c_str(), 1);
    cmStep *step = lookUpStep(step_id, "JobStarted");
    if (step == nullptr) return;
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    // The dispatch time tells the runs of a step apart, so that a late report on an earlier run
    // does not change the present one.
    bool fits = sameDispatchTime(step, dispatch_time);
    if (fits) {
        // Either state will do, because the query state runs ahead of the real one. If a
        // JobStarting report was recorded for a step in RESUME_PENDING but not yet applied, the
        // state is still RESUME_PENDING while queries see STARTING, and the JobStarted report that
        // follows must not be dropped.
        Step::state_code s = step->state(), q = step->getStateForQuery();
        fits =
            s == STATE_PENDING || s == STATE_STARTING || q == STATE_PENDING || q == STATE_STARTING;
        if (!fits)
            dprintfx(DBG_ALWAYS, "Step %s not found in pending queue by JobStarted command.\n",
                     step->id());
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    if (!fits) {
        // The lookup left this thread with a reference on the step. A path that does not record
        // the step has to give it back; the path that records it releases nothing here.
        step->rel_ref(__PRETTY_FUNCTION__);
        return;
    }
    record(step, JobStartedCmd, STATE_RUNNING);
}

int JobStartingInboundTransaction::readRequest() {
    dprintfx(DBG_ROUTING, "Got JobStarting command\n");
    if (!readStepId("JobStarting")) return 0;
    dprintfx(DBG_TRANSACTION, "@@@ RemoteStartingJob stepid %s\n", step_id.c_str());
    return 1;
}

void JobStartingInboundTransaction::act() {
    Acknowledgement answered(*this);
    dprintfx(DBG_DETAIL, "Got JobStarting command for %s errorCode %d \n", step_id.c_str(), 1);
    cmStep *step = lookUpStep(step_id, "JobStarting");
    if (step == nullptr) return;
    // The request carries no dispatch time and no state is tested here. Whether the step really
    // becomes STARTING is decided by do_work under the write lock.
    reportRas(step, STATE_STARTING, "system event", ">:The job manager is starting up the step.",
              false);
    record(step, JobStartingCmd, STATE_STARTING);
}

int JobResumedInboundTransaction::readRequest() {
    dprintfx(DBG_ROUTING, "Got JobResumed command\n");
    if (!readStepId("JobResumed")) return 0;
    dprintfx(DBG_TRANSACTION, "@@@ ResumedJob stepid %s\n", step_id.c_str());
    return 1;
}

void JobResumedInboundTransaction::act() {
    Acknowledgement answered(*this);
    dprintfx(DBG_DETAIL, "Got JobResumed command for %s errorCode %d \n", step_id.c_str(), 1);
    cmStep *step = lookUpStep(step_id, "JobResumed");
    if (step == nullptr) return;
    // Nothing is compared before recording: do_work accepts the report only from RESUME_PENDING
    // and otherwise sets the query state back.
    record(step, JobResumedCmd, STATE_RUNNING);
}

int JobPreemptedInboundTransaction::readRequest() {
    dprintfx(DBG_ROUTING, "Got JobPreempted command\n");
    if (!readStepId("JobPreempted")) return 0;
    dprintfx(DBG_TRANSACTION, "@@@ PreemptedJob stepid %s\n", step_id.c_str());
    return 1;
}

void JobPreemptedInboundTransaction::act() {
    Acknowledgement answered(*this);
    dprintfx(DBG_DETAIL, "Got JobPreempted command for %s errorCode %d \n", step_id.c_str(), 1);
    cmStep *step = lookUpStep(step_id, "JobPreempted");
    if (step == nullptr) return;
    reportRas(step, STATE_PREEMPTED, "system event",
              ">:The central manager received notification that the step has been suspended.",
              true);
    // As with JobStarting, the state is left for do_work to test; it also refuses data stage
    // steps.
    record(step, JobPreemptedCmd, STATE_PREEMPTED);
}

int JobRejectedCommand::readRequest() {
    const char *what = "JobRejected";
    dprintfx(DBG_ROUTING, "Got JobRejected command\n");
    if (!readStepId(what) || !readDispatchTime(what)) return 0;
    // The name comes after the dispatch time. It is kept in the transaction until act has found
    // the step and can store it there.
    if (stream->route(rejecting) <= 0)
        return unreadable(
            DBG_ALWAYS,
            "Cannot receive rejecting machine name for JobRejected command for step %s\n",
            step_id.c_str());
    return 1;
}

void JobRejectedCommand::act() {
    Acknowledgement answered(*this);
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "Got JobRejected command for %s on machine \"%s\"\n",
             step_id.c_str(), rejecting.c_str());
    dprintfx(DBG_TRANSACTION, "@@@ RemoteJobRejected stepid %s  machine %s\n", step_id.c_str(),
             rejecting.c_str());
    cmStep *step = lookUpStep(step_id, "JobRejected");
    if (step == nullptr) return;
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    bool fits = sameDispatchTime(step, dispatch_time);
    if (fits && !inRun(step, false)) {
        dprintfx(DBG_ALWAYS, "Step %s found to be not pending or running by JobRejected command.\n",
                 step->id());
        fits = false;
    }
    // The hold is read while the lock is still held and used after its release. A step on system
    // hold gets no RAS record saying that it moves to idle, but its rejection is recorded all the
    // same.
    bool held = step->systemHold() != 0;
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    if (!fits) {
        step->rel_ref(__PRETTY_FUNCTION__);
        return;
    }
    if (!held)
        reportRas(step, STATE_IDLE, "system event",
                  "Rejected step is moved to idle state by the resource manager.", true);
    // The name has to be on the step before record: from then on the negotiation thread may apply
    // the pair, and it takes the name from the step.
    step->set_pending_reject_mach_name(rejecting.c_str());
    record(step, JobRejectedCmd, STATE_IDLE);
}

int JobRemovedCommand::readRequest() {
    const char *what = "JobRemoved";
    dprintfx(DBG_ROUTING, "Got JobRemoved command\n");
    // A removal stands whatever run it ends: its dispatch time is read and
    // not compared.
    if (!readStepId(what) || !readDispatchTime(what)) return 0;
    dprintfx(DBG_TRANSACTION, "@@@ JobRemoved stepid %s\n", step_id.c_str());
    return 1;
}

void JobRemovedCommand::act() {
    Acknowledgement answered(*this);
    dprintfx(DBG_DETAIL, "Got JobRemoved command for %s\n", step_id.c_str());
    cmStep *step = lookUpStep(step_id, "JobRemoved");
    if (step == nullptr) return;
    // The RAS record of a removal is written by do_work instead, because only the state found
    // there tells a removal that was pending from any other.
    record(step, JobRemovedCmd, STATE_REMOVED);
}

int JobVacatedCommand::readRequest() {
    const char *what = "JobVacated";
    dprintfx(DBG_ROUTING, "Got JobVacated command\n");
    if (!readStepId(what) || !readDispatchTime(what)) return 0;
    // Only later daemons can ask for the hold.
    if (remoteVersion() > 201 && stream->route(hold) <= 0)
        return unreadable(DBG_ALWAYS,
                          "Cannot receive hold_and_vacate flag for JobVacated command\n");
    return 1;
}

void JobVacatedCommand::act() {
    Acknowledgement answered(*this);
    dprintfx(
        DBG_DETAIL,
        hold == 0 ? "Got JobVacated command for %s\n" : "Got JobHoldAndVacate command for %s\n",
        step_id.c_str());
    dprintfx(DBG_TRANSACTION, "@@@ JobVacated stepid %s\n", step_id.c_str());
    cmStep *step = lookUpStep(step_id, "JobVacated");
    if (step == nullptr) return;
    // Worked out before the step's lock is taken, in the same order as in do_work.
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
    // For a daemon of version 201 or lower the flag was not read and hold is still 0, so this is a
    // plain vacate; from 202 on it is the value sent. The local copy is cleared for a step already
    // on user hold, which is then vacated without a second hold.
    int hold_asked = hold;
    if (fits && hold_asked != 0 && step->userHold()) {
        dprintfx(DBG_ALWAYS, "Step %s already on user hold\n", step->id());
        hold_asked = 0;
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    if (!fits) {
        step->rel_ref(__PRETTY_FUNCTION__);
        return;
    }
    // The RAS record names HOLD when a hold will be placed, while the state shown to queries below
    // is IDLE in both cases.
    reportRas(step, hold_asked != 0 ? STATE_HOLD : STATE_IDLE, "system event",
              ">:The central manager received notification that the step was vacated based on "
              "the previous preempt request and will requeue it.",
              true);
    // Set before record, since do_work looks for the flag on the step as soon as it gets the pair.
    // Without a hold the flag is left as it is.
    if (hold_asked != 0) step->setHoldAndVacateFlag(1);
    record(step, JobVacatedCmd, STATE_IDLE);
}

int JobCompletedCommand::readRequest() {
    const char *what = "JobCompleted";
    dprintfx(DBG_ROUTING, "Got JobCompleted command\n");
    if (!readStepId(what) || !readDispatchTime(what)) return 0;
    dprintfx(DBG_DETAIL, "Got JobCompleted command for %s\n", step_id.c_str());
    dprintfx(DBG_TRANSACTION, "@@@ JobCompleted stepid %s\n", step_id.c_str());
    // A report without its code still completes the step, with the code of
    // an unreadable one.
    code_read = stream->route(completion_code) > 0;
    // The request counts as read even if the code could not be; code_read carries that failure on
    // to act.
    return 1;
}

void JobCompletedCommand::act() {
    // The replacement is made before the step is looked up, so one path serves both cases: a code
    // of 3 that was read stays 3, and a failed read gives 1000.
    if (!code_read) {
        dprintfx(DBG_ALWAYS, "Cannot receive JobCompleted completion code for step %s\n",
                 step_id.c_str());
        completion_code = UNREADABLE_COMPLETION_CODE;
    }
    Acknowledgement answered(*this);
    cmStep *step = lookUpStep(step_id, "JobCompleted");
    if (step == nullptr) return;
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    // Only the dispatch time is compared here. Which states may complete is decided by the switch
    // in do_work.
    bool fits = sameDispatchTime(step, dispatch_time);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    if (!fits) {
        step->rel_ref(__PRETTY_FUNCTION__);
        return;
    }
    // The code is stored before the pair is recorded, because do_work copies it from the step into
    // rc and could otherwise run first and find the old value.
    step->set_pending_completion_code(completion_code);
    record(step, JobCompletedCmd, STATE_COMPLETED);
}
