/*
 * Sends a step's identifier and message text to its job-queue daemon, then reads the
 * acknowledgement. Everything do_command uses was copied in the constructor or in enqueued, so it
 * never follows cm_step.
 */
#include "cm/daemon/JobNotRunCommand.h"

#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"

JobNotRunCommand::JobNotRunCommand(cmStep *step)
    : ScheddOrder(JobNotRunCmd, SockStream), cm_step(step), stepid(step->id()) {
    step->getMessages(messages);
}

void JobNotRunCommand::set_thread_control() {
    Thread::loseControl();
}

void JobNotRunCommand::enqueued(MachineQueue *q) {
    // A queue without a peer machine is named by its target instead, so error lines can still tell
    // the destination.
    target = q->peer() != nullptr ? string(q->peer()->name()) : string(q->target());
}

void JobNotRunCommand::do_command() {
    stream->encode();
    dprintfx(DBG_DETAIL, "Sent JOB_NOTRUN (%d) for %s\n", command, stepid.c_str());
    errorCode = stream->route(stepid);
    if (errorCode) errorCode = stream->route(messages);
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "Cannot send JOB_NOTRUN data to schedd on %s\n", target.c_str());
        return;
    }
    readAck("JOB_NOTRUN", stepid.c_str(), target.c_str());
}
