// The operations of a modification request that change one attribute of a
// step, and the table that picks an operation's work. Each runs under the
// queues lock and the step's lock (write) the request holds, and changes
// nothing before its checks passed.
#include "cm/core/cm.h"
#include "cm/request/ModifyJobCommand.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

namespace {

const char *const DATA_STAGE_CLASS = "data_stage";

}  // namespace

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::apply(cmStep *step) {
    switch (CmdT) {
        case WCLIMIT_ADD_MIN:
        case WALL_CLOCK_LIMIT:
            return modifyWallClock(step);
        case JOB_CLASS:
            return modifyClass(step);
        case ACCOUNT_NO: {
            // The account is validated where jobs are submitted, by the
            // job-queue daemon this change is forwarded to.
            const string account = textValue(0);
            dprintfx(DBG_DETAIL, "Modify ACCOUNT_NO to be %s\n", account.c_str());
            step->stepVars().account(account.c_str());
            break;
        }
        case STEP_PREEMPTABLE:
            return modifyPreemptable(step);
        case SYSPRIO:
            return modifySysprio(step);
        case STARTDATE:
            return modifyStartdate(step);
        case JOB_TRACE:
            step->setTrace(intValue(0));
            break;
        default:
            dprintfx(DBG_ALWAYS, "%s: modifying %s of step %s is not built yet.\n",
                     dprintf_command(), modifyKeyword(CmdT), step->id());
            return refusal(MODIFY_NOT_BUILT);
    }
    return Outcome();
}

void ModifyJobInboundTransaction::requeue(cmStep *step,
                                          const std::function<void(cmStep *)> &change) {
    cm::thecm->dequeue_step(step);
    if (step->cmStepFlags() & cmStep::QUEUED_STEP)
        step->dequeue_usergroup();
    else
        step->dequeue_usergroup_notqueued();
    change(step);
    cm::thecm->add_to_user(step);
    cm::thecm->enqueue_step(step);
    cm::thecm->inbound_updated_queue = 1;
    step->recreate_step_vector = 1;
}

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifyPreemptable(cmStep *step) {
    const int wanted = intValue(0);
    if (wanted == 1) {
        if (step->isDstgStep()) {
            dprintfx(DBG_ALWAYS,
                     "Step %s cannot be made preemptable because it is data stage step\n",
                     step->id());
            return refusal(-34);
        }
        if (step->stepVars().checkpoint() != CHECKPOINT_NO) {
            dprintfx(DBG_ALWAYS,
                     "Step %s cannot be made preemptable because it is checkpointable step\n",
                     step->id());
            return refusal(-34);
        }
        step->isPreemptable(1);
    } else if (wanted == 0 && step->isPreemptable()) {
        // Only a running step can reach into a reservation.
        if (step->overlapWithReservation(0)) {
            dprintfx(DBG_ALWAYS,
                     "Step %s can not be made non preemptable because overlaps with an existing "
                     "reservation\n",
                     step->id());
            return refusal(-21);
        }
        step->isPreemptable(0);
    }
    return Outcome();
}

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifySysprio(cmStep *step) {
    const int prio = intValue(0);
    dprintfx(DBG_DETAIL, "Modify SYSPRIO to be a fixed value %d\n", prio);
    requeue(step, [prio](cmStep *s) {
        if (prio != s->queueSysprio()) {
            s->previousQueueSysprio(s->queueSysprio());
            s->queueSysprio(prio);
        }
        s->setSysprioFixed();
        s->sysprio(prio);
    });
    return Outcome();
}

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifyStartdate(cmStep *step) {
    const time_t date = static_cast<time_t>(intValue(0));
    dprintfx(DBG_DETAIL, "Modify the startdate of step %s from %lld to %lld.\n", step->id(),
             static_cast<long long>(step->stepVars().startdate()), static_cast<long long>(date));
    requeue(step, [date](cmStep *s) { s->stepVars().startdate(date); });
    return Outcome();
}

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifyClass(cmStep *step) {
    const string wanted = textValue(0);
    dprintfx(DBG_DETAIL, "Modify JOB_CLASS to be %s\n", wanted.c_str());
    const string &current = step->stepVars().jobClass();
    if (current == DATA_STAGE_CLASS || wanted == DATA_STAGE_CLASS) {
        dprintfx(DBG_ALWAYS, "Class \"%s\" cannot be changed to \"%s\"\n", current.c_str(),
                 wanted.c_str());
        return refusal(-33);
    }
    dprintfx(DBG_ALWAYS, "%s: moving step %s to another class is not built yet.\n",
             dprintf_command(), step->id());
    return refusal(MODIFY_NOT_BUILT);
}
