// JobTerminateCommand (133, JobTerminateCmd): asks a step's job-queue
// daemon to end the step (remove it, or vacate it with or without a user or
// system hold) on behalf of a requester; the wire form is in
// docs/wire-protocol.md.
#pragma once

#include "cm/daemon/ScheddOrder.h"
#include "cm/daemon/StepTransactions.h"
#include "lib/job/Preemption.h"
#include "lib/util/String.h"

class JobTerminateCommand : public ScheddOrder<OutboundStepTransAction> {
public:
    // how is a TerminateType_t; user_name the requester's name.
    JobTerminateCommand(cmStep *step, int how, const char *user_name);

    // Copies the step's identifier under the step's lock (read), released
    // before anything is written.
    void do_command() override;

    int termType() const { return term_type; }
    const string &userName() const { return user_name; }

private:
    int term_type;
    string user_name;
};
