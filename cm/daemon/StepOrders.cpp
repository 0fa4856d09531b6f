/*
 * Writes three small orders about a step to its job-queue daemon. Each do_command routes its
 * fields in a fixed order and closes the record; errorCode is nonzero while all goes well, so the
 * first failure skips the remaining writes and is what the attempt ends with. The priority and
 * resume orders then read a reply through readAck, while the OSTRAB order ends with its record.
 * The resume and OSTRAB orders hold just a step id, so they learn their target's name when queued.
 */
#include "cm/daemon/StepOrders.h"

#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"

namespace {

string targetOf(MachineQueue *q) {
    if (q == nullptr) return string();
    // Prefers the name of the peer machine and falls back to the queue's own target text when it
    // has no peer. A null queue gives an empty name.
    return q->peer() != nullptr ? string(q->peer()->name()) : string(q->target());
}

}  // namespace

JobPrioCommand::JobPrioCommand(cmStep *step) : ScheddOrder(JobPrioCmd, SockStream, step) {}

void JobPrioCommand::do_command() {
    // Without a step, hasStep has already set errorCode to 0, and nothing is written.
    if (!hasStep(__PRETTY_FUNCTION__, __LINE__)) return;
    const char *host = scheddHost();
    stream->encode();
    string id(cm_step->id());
    errorCode = stream->route(id);
    ZV_STEP_LOCK_READ(cm_step->stepLock(), cm_step->id());
    // Copied so that the step's lock is not held during the network write. The value is the
    // priority at sending time, not at queueing time.
    int prio = cm_step->prio();
    ZV_STEP_LOCK_RELEASE(cm_step->stepLock(), cm_step->id());
    if (errorCode) errorCode = stream->route(prio);
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "Cannot send JOB_PRIO data to schedd on %s\n", host);
        return;
    }
    dprintfx(DBG_DETAIL, "Sent JOB_PRIO (%d) for %s\n", command, id.c_str());
    readAck("JOB_PRIO", id.c_str(), host);
}

ResumeJobOutboundTransaction::ResumeJobOutboundTransaction(const char *resume_stepid)
    : ScheddOrder(JobResumeCmd, SockStream), resume_stepid(resume_stepid) {}

void ResumeJobOutboundTransaction::enqueued(MachineQueue *q) {
    target = targetOf(q);
}

void ResumeJobOutboundTransaction::do_command() {
    stream->encode();
    errorCode = stream->route(resume_stepid);
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "Cannot send Resume command data to schedd on %s\n", target.c_str());
        return;
    }
    // Reached only when the whole record went out; after a failed write there is no reply to wait
    // for.
    readAck("Resume command", resume_stepid.c_str(), target.c_str());
}

UpdateOSTRABCommand::UpdateOSTRABCommand(const char *step_id, int res_type, int64_t res_val)
    : OutboundTransAction(UpdateOSTRABCmd, SockStream),
      _step_id(step_id),
      _res_type(res_type),
      _res_val(res_val) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
}

void UpdateOSTRABCommand::enqueued(MachineQueue *q) {
    target = targetOf(q);
}

void UpdateOSTRABCommand::do_command() {
    stream->encode();
    errorCode = stream->route(_step_id);
    if (errorCode) errorCode = stream->route(_res_type);
    if (errorCode) errorCode = stream->route(_res_val);
    // This result stays in errorCode as the outcome of the attempt, because no acknowledgement
    // replaces it.
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode)
        dprintfx(DBG_ALWAYS, "Cannot send UPDATE_OSTRAB data to schedd on %s\n", target.c_str());
}
