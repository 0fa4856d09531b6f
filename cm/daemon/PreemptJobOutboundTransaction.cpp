/*
 * Writes one preempt order as a single record, then leaves the reply to the base's readAck, which
 * settles errorCode and whether reInit resends.
 */
#include "cm/daemon/PreemptJobOutboundTransaction.h"

#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"

PreemptJobOutboundTransaction::PreemptJobOutboundTransaction(const char *preempt_stepid,
                                                             const char *preempting_step_stepid,
                                                             int adapter_preemptable)
    : ScheddOrder(JobPreemptCmd, SockStream),
      preempt_stepid(preempt_stepid),
      preempting_step_stepid(preempting_step_stepid),
      adapter_preemptable(adapter_preemptable) {}

// The peer's name is preferred for the log lines; a queue without a peer supplies its own target.
// A null queue leaves target as it was.
void PreemptJobOutboundTransaction::enqueued(MachineQueue *q) {
    if (q == nullptr) return;
    target = q->peer() != nullptr ? string(q->peer()->name()) : string(q->target());
}

void PreemptJobOutboundTransaction::do_command() {
    stream->encode();
    errorCode = stream->route(preempt_stepid);
    // Each step runs only while errorCode is non-zero, so the first failed route skips the rest,
    // the end of record included.
    if (errorCode) errorCode = stream->route(preempting_step_stepid);
    if (errorCode) errorCode = stream->route(adapter_preemptable);
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "Cannot send Preempt command data to schedd on %s\n", target.c_str());
        return;
    }
    readAck("Preempt command", preempt_stepid.c_str(), target.c_str());
}
