/*
 * Orders a job-queue daemon to start a step's migration and waits for its answer. send finds the
 * daemon's machine and queues the transaction; do_command then sends the step's id and the step
 * itself and reads an acknowledgement. A failed send leaves the migration's resources held and the
 * base class's reInit to decide what follows, while an answer other than 1 frees them and makes
 * reInit dequeue the order.
 */
#include "cm/daemon/CollectorCmdMigrateStart.h"

#include <cerrno>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"

CmMigrateStartOutboundTransaction::CmMigrateStartOutboundTransaction(cmStep *step)
    : OutboundStepTransAction(MigrateStartCmd, SockStream, step) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
}

int CmMigrateStartOutboundTransaction::send(cmStep *step, const char *host) {
    // Among the numbered machines: the caller holds the step's lock, which
    // comes after the machine directory's.
    cmMachine *m = cm::thecm->numberedMachine(host);
    if (m == nullptr) {
        // The caller's hold on the step's lock covers this call, as do_command's own hold covers
        // the one made after a refusal.
        step->freeMigrationResource();
        dprintfx(DBG_ALWAYS,
                 "%s Unable to send migrate startup transaction to host %s, machine object not "
                 "found.\n",
                 step->id(), host);
        return 0;
    }
    CmMigrateStartOutboundTransaction *tx = new CmMigrateStartOutboundTransaction(step);
    tx->get_ref(__PRETTY_FUNCTION__);
    int queued = cm::thecm->queueSchedd(m, tx);
    tx->rel_ref(__PRETTY_FUNCTION__);
    m->rel_ref(__PRETTY_FUNCTION__);
    return queued;
}

void CmMigrateStartOutboundTransaction::enqueued(MachineQueue *queue) {
    // Noted here for cannotSend's message; a queue without a peer machine gives its target
    // instead.
    destination_host = queue->peer() != nullptr ? queue->peer()->name() : queue->target();
    OutboundStepTransAction::enqueued(queue);
}

int CmMigrateStartOutboundTransaction::reInit(int attempts) {
    return resources_freed ? DEQUEUE : OutboundStepTransAction::reInit(attempts);
}

void CmMigrateStartOutboundTransaction::cannotSend() {
    dprintfx(DBG_ALWAYS, "Cannot send migrate start command to schedd on %s for step %s.\n",
             destination_host.c_str(), cm_step->id());
    errorCode = 0;
}

void CmMigrateStartOutboundTransaction::do_command() {
    // Held for write until the answer is handled, since the step is encoded under it and a refusal
    // gives back the step's resources.
    ZV_STEP_LOCK_WRITE(cm_step->stepLock(), cm_step->id());
    stream->encode();
    string id(cm_step->id());
    if (stream->route(id) <= 0) {
        dprintfx(DBG_ALWAYS, "%s Could not send step id for migrate start, errno=%d.\n",
                 cm_step->id(), errno);
        cannotSend();
    } else if (!cm_step->route(*stream) || !stream->endofrecord(TRUE)) {
        cannotSend();
    } else {
        // An answer of 0 gives errorCode 1, the exchange having worked, yet frees the resources.
        // If receive_ack fails and leaves ack at -1, errorCode is 0 and they are freed too.
        int ack = -1;
        errorCode = receive_ack(ack) > 0 ? 1 : 0;
        // A refusal is final: the migration's resources go back instead of
        // the order going again.
        if (ack != 1) {
            cm_step->freeMigrationResource();
            resources_freed = true;
            dprintfx(DBG_ALWAYS,
                     "%s Ack = %d returned from migrate startup transaction. Migration can not "
                     "proceed.\n",
                     cm_step->id(), ack);
        }
    }
    ZV_STEP_LOCK_RELEASE(cm_step->stepLock(), cm_step->id());
}
