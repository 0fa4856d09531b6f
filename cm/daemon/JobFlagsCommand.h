// JobFlagsCommand (4, JobFlagsCmd): tells a step's job-queue daemon the
// step's flag word, once its holds or ordering changed, with the hold times
// a daemon of its version reads. Only the flags of
// Step::FLAG_CM_TRANSIENT_MASK leave the central manager: its limit,
// dependency and daemon-down marks never do. The wire form is in
// docs/wire-protocol.md.
#pragma once

#include "cm/daemon/ScheddOrder.h"
#include "cm/daemon/StepTransactions.h"

class JobFlagsCommand : public ScheddOrder<OutboundStepTransAction> {
public:
    // Queued on the job-queue daemon queue of the step's cm_machine.
    explicit JobFlagsCommand(cmStep *step);

    // Copies the step's fields under its lock (read), released before they
    // are written.
    void do_command() override;
};
