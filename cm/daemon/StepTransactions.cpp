/*
 * Base for outbound orders about a step, together with the order that reports a step's eligible
 * time. The base holds a reference on the step for the order's lifetime, tells the step when the
 * order enters and leaves a queue, and drops a purged order at sending time. Setting a step's
 * eligible time stores it and then queues a JobEligibleCommand on the step's machine.
 */
#include "cm/daemon/StepTransactions.h"

#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"

OutboundStepTransAction::OutboundStepTransAction(int code, SocketType socket, cmStep *step)
    : OutboundTransAction(code, socket), cm_step(step) {
    // A null step is accepted here, which is why the other methods test for it or need hasStep
    // called first.
    if (cm_step != nullptr)
        cm_step->get_ref(
            "OutboundStepTransAction::OutboundStepTransAction(int, SocketType, cmStep*)");
}

OutboundStepTransAction::~OutboundStepTransAction() {
    if (cm_step != nullptr)
        cm_step->rel_ref("virtual OutboundStepTransAction::~OutboundStepTransAction()");
}

void OutboundStepTransAction::enqueued(MachineQueue *queue) {
    OutboundTransAction::enqueued(queue);
    if (cm_step != nullptr) cm_step->enqueued(this);
}

void OutboundStepTransAction::dequeued() {
    // The reverse of enqueued: the step is told before the base class does its own work.
    if (cm_step != nullptr) cm_step->dequeued(this);
    OutboundTransAction::dequeued();
}

int OutboundStepTransAction::executeCommand(ZvStream &s) {
    if (purged) {
        dprintfx(DBG_DETAIL, "%s: transaction %s for step %s was purged and is not sent.\n",
                 __PRETTY_FUNCTION__, command_name(command),
                 cm_step != nullptr ? cm_step->id() : "");
        // A purged order counts as done: errorCode 1 reports success although nothing was written.
        errorCode = 1;
        return errorCode;
    }
    return OutboundTransAction::executeCommand(s);
}

int OutboundStepTransAction::routeStep() {
    // The route word applies to the stream, so it is set just for this step and put back to 0
    // before anything else is routed.
    stream->routeFlag(zv_route_word(ZV_XactCM, ZV_XactSchedd, command));
    int rc = Element::route(*stream, cm_step);
    stream->routeFlag(0);
    return rc;
}

// Guard for the start of do_command: a null step is logged with the caller's function and line,
// and the attempt is marked failed.
bool OutboundStepTransAction::hasStep(const char *fn, int line) {
    if (cm_step != nullptr) return true;
    LockTrace::nullStepShared(fn, line);
    errorCode = 0;
    return false;
}

// Needs a non-null step, so call hasStep first. A step without a machine gives an empty string,
// which is fit for the log lines.
const char *OutboundStepTransAction::scheddHost() const {
    return cm_step->cm_machine != nullptr ? cm_step->cm_machine->name() : "";
}

JobEligibleCommand::JobEligibleCommand(cmStep *step)
    : OutboundStepTransAction(JobEligibleCmd, SockStream, step) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
}

void JobEligibleCommand::do_command() {
    if (!hasStep(__PRETTY_FUNCTION__, __LINE__)) return;
    stream->encode();
    ZV_STEP_LOCK_READ(cm_step->stepLock(), cm_step->id());
    // Id and time are copied under one read lock, then sent after its release so that a slow
    // connection does not hold up writers of the step.
    string id(cm_step->id());
    int when = static_cast<int>(cm_step->eligible());
    ZV_STEP_LOCK_RELEASE(cm_step->stepLock(), cm_step->id());
    const char *host = scheddHost();
    errorCode = stream->route(id);
    if (errorCode) errorCode = stream->route(when);
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "Cannot send JOB_ELIGIBLE_TIME data to schedd on %s\n", host);
        return;
    }
    dprintfx(DBG_DETAIL, "Sent JOB_ELIGIBLE_TIME (%d) for %s\n", command, id.c_str());
}

// The time is stored before the order is queued because the order carries no time of its own:
// do_command reads it from the step when sending. If the time changes twice before the first order
// goes out, both orders send the later value. A step without a machine just stores the time.
void cmStep::eligible(time_t when) {
    Step::eligible(when);
    if (cm_machine == nullptr) return;
    auto *tx = new JobEligibleCommand(this);
    // The queue takes its own reference; a refused order is simply dropped.
    tx->get_ref(__PRETTY_FUNCTION__);
    cm_machine->queueSchedd(tx);
    tx->rel_ref(__PRETTY_FUNCTION__);
}
