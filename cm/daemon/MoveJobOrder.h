// MoveJobOutboundTransaction (143): passes a move-job request on to the
// job-queue daemon that owns the job; the daemon does the move. While the
// order is out the job's steps carry the move-job hold. The wire form is in
// docs/wire-protocol.md.
//
// An order that cannot be delivered is resent up to retryMax times while
// its daemon is marked up, then given up: a requester in another cluster is
// told (7315-021), and the steps lose the move-job hold and go back into
// their queues. The daemon's refusal (any answer but 1) releases them the
// same way; it is final.
#pragma once

#include "cm/core/cm.h"
#include "lib/fwork/TransAction.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/SimpleVector.h"

class ZvMoveJobParms;
class cmMachine;
class cmStep;

class MoveJobOutboundTransaction : public OutboundTransAction {
public:
    // Owns parms; takes a reference on every step of steps. The creator sets
    // the route and queues the order to schedd's job-queue daemon queue.
    MoveJobOutboundTransaction(ZvMoveJobParms *parms, cmMachine *schedd,
                               SimpleVector<cmStep *> &steps);
    ~MoveJobOutboundTransaction() override;

    // Reads no step; the steps are released (see releaseSteps) on a
    // refusal.
    void do_command() override;
    // Takes the daemon machine's lock (read) to see whether it is marked up.
    int reInit(int attempts) override;
    // The give-up of an order the send queue dropped undelivered.
    void transactionFailed() override;

    // Lifts the move-job hold of every step that still has it and files it
    // again by its state. Takes the queues lock, then each step's lock
    // (write) in turn.
    static void releaseSteps(SimpleVector<cmStep *> &steps) EXCLUDES(cm::thecm->Queues);

    const ZvMoveJobParms *moveJobParms() const { return move_job_parms; }

    int retryCount = 0;
    int retryMax = 3;

private:
    // Tells a remote requester and releases the steps; runs once.
    void giveUp();

    ZvMoveJobParms *move_job_parms;  // owned
    cmMachine *schedd_machine;
    SimpleVector<cmStep *> step_list;  // one reference each
    bool released = false;             // the sender's thread only
};
