/*
 * Sends one job identifier, waits for the answer and folds it into errorCode; reInit then turns
 * the attempt count into a resend or an end. enqueued has to run before do_command for target to
 * name the machine in the log lines.
 */
#include "cm/daemon/RemoveDuplicateRemoteJob.h"

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"

RemoveDuplicateRemoteJobOutboundTransaction::RemoveDuplicateRemoteJobOutboundTransaction(
    const char *id)
    : OutboundTransAction(RemoveDuplicateRemoteJobCmd, SockStream), job_id(id) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
    setRetryLimit(RETRY_MAX);
}

void RemoveDuplicateRemoteJobOutboundTransaction::set_thread_control() {
    Thread::loseControl();
}

void RemoveDuplicateRemoteJobOutboundTransaction::enqueued(MachineQueue *q) {
    target = q->peerName();
}

void RemoveDuplicateRemoteJobOutboundTransaction::do_command() {
    stream->encode();
    // errorCode must be non-zero on entry: with 0 nothing is routed and the attempt ends as a
    // failed send.
    if (errorCode) errorCode = stream->route(job_id);
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "%s: Cannot send data to schedd on %s\n", __PRETTY_FUNCTION__,
                 target.c_str());
        return;
    }
    int ack = -1;
    if (receive_ack(ack) <= 0) {
        errorCode = 0;
        dprintfx(DBG_ALWAYS, "%s: Error receiving ack from %s\n", __PRETTY_FUNCTION__,
                 target.c_str());
        return;
    }
    // Only a removal the daemon made counts as sent.
    errorCode = ack == 1 ? 1 : 0;
}

// With RETRY_MAX at 5, an attempts value of 5 still gives RETRY, while 6 logs the failure and
// gives DEQUEUE.
int RemoveDuplicateRemoteJobOutboundTransaction::reInit(int attempts) {
    if (attempts <= RETRY_MAX) return RETRY;
    dprintfx(DBG_ALWAYS, "%s: Could not send cancel order for job %s to schedd on %s.\n",
             __PRETTY_FUNCTION__, job_id.c_str(), target.c_str());
    return DEQUEUE;
}
