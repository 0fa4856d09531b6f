// The order to a step's job-queue daemon to start migrating the running
// step to the machines chosen for it (MigrateStartCmd, 240): the step id,
// then the step itself. The daemon answers one int; anything but 1 (or no
// answer) refuses the migration, whose resources are then given back. The
// step's write lock is held from the first byte to the answer, so whatever
// needs that step waits for the daemon. Wire form: docs/wire-protocol.md.
#pragma once

#include "cm/daemon/StepTransactions.h"
#include "lib/util/String.h"

class MachineQueue;

class CmMigrateStartOutboundTransaction : public OutboundStepTransAction {
public:
    explicit CmMigrateStartOutboundTransaction(cmStep *step);

    // Queues the order for step to the job-queue daemon on host; without a
    // numbered machine of that name the step's migration resources are
    // freed instead. Non-zero when queued. Expects the step's write lock
    // held (so the machine directory's MachineSync is not taken).
    static int send(cmStep *step, const char *host);

    void enqueued(MachineQueue *queue) override;
    void do_command() override;
    // Sent again after a failure before the answer; never once the
    // migration's resources were given back, which a lost answer does too.
    int reInit(int attempts) override;

private:
    // Logs the failed send and clears the status flag.
    void cannotSend();

    string destination_host;  // the queue's, for the log
    bool resources_freed = false;
};
