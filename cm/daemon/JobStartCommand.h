// JobStartCommand: the order that starts a step, sent with the whole step
// object to the step's job-queue daemon once the scheduler has started it:
// 3 (JobStartCmd) for a step of this cluster, 110 (ScaleAcrossDispatchTx)
// with the run clusters' names from the scale-across main cluster, 109
// (LocalResourcesTx) with this cluster's name and the dispatch time from any
// other cluster. The wire forms are in docs/wire-protocol.md.
//
// An order that ends undelivered (its retries spent, the daemon down, the
// daemon's refusal, the send queue stopped) gives up: a step still pending
// goes back to idle and into the idle queues.
#pragma once

#include "cm/core/cm.h"
#include "cm/daemon/StepTransactions.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class JobStartCommand : public OutboundStepTransAction {
public:
    // code is JobStartCmd, LocalResourcesTx or ScaleAcrossDispatchTx; the
    // route is set by the creator.
    JobStartCommand(int code, cmStep *step);
    ~JobStartCommand() override;

    // Appends one run cluster's name, creating the list on first use.
    void addClusterName(const string &name);
    const Vector<string> *clusterNames() const { return cluster_names; }
    const string &txName() const { return tx_name; }

    // Holds the step's lock (write) only while the step is written; an
    // acknowledgement of 1 to a JobStartCmd makes a pending step
    // STATE_STARTING; any other acknowledgement gives up.
    void do_command() override;
    // A distributed step's order is retried retryMax times; any other while
    // its daemon is marked up and the send queue's retry limit allows.
    // Takes the daemon machine's lock (read).
    int reInit(int attempts) override;
    // The give-up of an order the send queue dropped undelivered.
    void transactionFailed() override;

    // A pending step back to idle, as a given-up start order leaves it, or
    // the not-pending line when it moved on. Expects the queues lock and the
    // step's lock (write) held.
    static void returnToIdle(cmStep *step, const char *tx_name) REQUIRES(cm::thecm->Queues);

    int retryCount = 0;
    int retryMax = 5;

private:
    // Takes the queues lock, then the step's lock; runs once.
    void giveUp();

    string tx_name;
    Vector<string> *cluster_names = nullptr;  // owned
    bool given_up = false;                    // the sender's thread only
};
