/*
 * Sends a move-job request to a schedd and waits for its reply, holding references on the job's
 * steps all the while. A reply of 1 leaves the steps as they are; another reply, an end to the
 * retries or a dropped order frees them through releaseSteps. The released flag is shared by these
 * paths, so the steps are freed at most once per order.
 */
#include "cm/daemon/MoveJobOrder.h"

#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMoveJobParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvNetProcess.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const CONSTRUCTOR =
    "MoveJobOutboundTransaction::MoveJobOutboundTransaction(ZvMoveJobParms*, cmMachine*, "
    "Vector<cmStep*>&)";
const char *const DESTRUCTOR = "virtual MoveJobOutboundTransaction::~MoveJobOutboundTransaction()";

// Expects the queues lock and the step's lock (write) held.
void releaseStep(cmStep *step) REQUIRES(cm::thecm->Queues) {
    // The step leaves the queue before its hold changes and is put back at the end, so it is filed
    // anew with the hold gone.
    cm::thecm->dequeue_step(step);
    step->clearMoveJobHold();
    // systemHold: any hold left, the move-job hold now gone.
    const bool free = step->state() == STATE_IDLE && !step->systemHold();
    // Only a step both not-queued queues hold is taken out of them: one
    // filed otherwise meanwhile stays where it is.
    if (free && step->uclass_rec->find_notqueued_step(step) != nullptr &&
        step->gclass_rec->find_notqueued_step(step) != nullptr) {
        step->dequeue_usergroup_notqueued();
        cm::thecm->add_to_user(step);
    }
    cm::thecm->enqueue_step(step);
}

}  // namespace

// Takes over parms, which the destructor deletes, and references each step, so the steps outlast
// the wait in the send queue.
MoveJobOutboundTransaction::MoveJobOutboundTransaction(ZvMoveJobParms *parms, cmMachine *schedd,
                                                       SimpleVector<cmStep *> &steps)
    : OutboundTransAction(MoveJobCmd, SockStream),
      move_job_parms(parms),
      schedd_machine(schedd),
      step_list(0, 5) {
    for (int i = 0; i < steps.size(); i++) {
        steps[i]->get_ref(CONSTRUCTOR);
        step_list.insert(steps[i]);
    }
}

MoveJobOutboundTransaction::~MoveJobOutboundTransaction() {
    delete move_job_parms;
    move_job_parms = nullptr;
    for (int i = 0; i < step_list.size(); i++) step_list[i]->rel_ref(DESTRUCTOR);
    step_list.clear();
}

void MoveJobOutboundTransaction::do_command() {
    const char *host = schedd_machine->name();
    dprintfx(DBG_MULTICLUSTER, "%s: Sending MoveJob data to Schedd on %s.\n", __PRETTY_FUNCTION__,
             host);
    stream->encode();
    Element *parms = move_job_parms;
    errorCode = Element::route(*stream, parms);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "%s: Error routing move job data to %s.\n", __PRETTY_FUNCTION__, host);
        return;
    }
    errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "%s: Failed to send endofrecord to %s.\n", __PRETTY_FUNCTION__, host);
        return;
    }
    int reply = -1;
    errorCode = receive_ack(reply);
    // A negative result would pass for success in a plain truth test of errorCode, so it is turned
    // into 0.
    if (errorCode <= 0) {
        errorCode = 0;
        dprintfx(DBG_ALWAYS, "%s: Failed to receive acknowledgement from %s.\n",
                 __PRETTY_FUNCTION__, host);
        return;
    }
    if (reply == 1) return;
    // The daemon's answer is final: the job stays, so its steps go free.
    dprintfx(DBG_ALWAYS, "The schedd on %s refused to move job %s (reply %d).\n", host,
             move_job_parms->job_id.c_str(), reply);
    // The daemon was reached, so giveUp and its cannot-connect message would be wrong here; the
    // steps are freed directly, with the flag set first as giveUp does.
    if (!released) {
        released = true;
        releaseSteps(step_list);
    }
}

// Keeps its own count and ignores the number passed in. If retryMax were 2 and the count started
// at 0, the first two failures would return RETRY and the third would give up. A schedd marked
// down ends the retries at once.
int MoveJobOutboundTransaction::reInit(int) {
    ++retryCount;
    if (retryCount <= retryMax && schedd_machine->scheddMarkedUp()) {
        dprintfx(DBG_MULTICLUSTER,
                 "%s: Failed to send MoveJobCmd to Schedd on %s, will retry. Retry count = %d.\n",
                 __PRETTY_FUNCTION__, schedd_machine->name(), retryCount);
        return RETRY;
    }
    giveUp();
    return DEQUEUE;
}

// May follow a give-up in reInit; the released flag then makes this call do nothing.
void MoveJobOutboundTransaction::transactionFailed() {
    giveUp();
}

void MoveJobOutboundTransaction::giveUp() {
    if (released) return;
    released = true;
    const char *host = schedd_machine->name();
    string message;
    dprintfToBuf(message, 1, 16, "%1$s: 7315-021 Cannot connect to Zorva_schedd on host %2$s.\n",
                 dprintf_command(), host);
    dprintfx(DBG_ALWAYS, "%s: Job %s cannot be moved, cannot connect to the schedd on %s.\n",
             __PRETTY_FUNCTION__, move_job_parms->job_id.c_str(), host);
    // Only a request that came with remote command parms has someone to answer; the steps are
    // freed either way.
    if (move_job_parms->remote_cmd_parms != nullptr)
        ZvNetProcess::sendCmdReturnData(move_job_parms->remote_cmd_parms, 2, 1, MoveJobCmd, -2,
                                        message);
    releaseSteps(step_list);
}

// The queues lock comes first and is held over the whole list, then one step's lock at a time;
// releaseStep relies on both. Another order of locking could deadlock with code that takes the
// queues lock first.
void MoveJobOutboundTransaction::releaseSteps(SimpleVector<cmStep *> &steps) {
    cm::thecm->lockQueues("MoveJobOutboundTransaction::reInit");
    for (int i = 0; i < steps.size(); i++) {
        cmStep *step = steps[i];
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        // A step released meanwhile (the daemon reported the move) is left.
        const bool held = step->moveJobHold() != 0;
        if (held) releaseStep(step);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        // held was read under the step's lock and is reused here because the query copy is made
        // after that lock is released, though still under the queues lock.
        if (held && cmStep::queryCopies()) step->copyStepForQuery(0);
    }
    cm::thecm->unlockQueues("MoveJobOutboundTransaction::reInit");
}
