// JobNotRunCommand (65, JobNotRunCmd): tells a step's job-queue daemon that
// the step will not run, and why. It carries copies of the step's
// identifier and message text, made when it is created, so it is sent the
// same even after the step is gone; the wire form is in
// docs/wire-protocol.md.
#pragma once

#include "cm/daemon/ScheddOrder.h"
#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class cmStep;

class JobNotRunCommand : public ScheddOrder<OutboundTransAction> {
public:
    // Takes the step's messages lock for read to copy the text.
    explicit JobNotRunCommand(cmStep *step);
    ~JobNotRunCommand() override {}
    JobNotRunCommand(const JobNotRunCommand &) = delete;
    JobNotRunCommand &operator=(const JobNotRunCommand &) = delete;

    void set_thread_control() override;
    void do_command() override;
    void enqueued(MachineQueue *q) override;

    // The step it was made for; it may be gone by the time this is sent.
    cmStep *step() const { return cm_step; }
    const string &stepId() const { return stepid; }
    const string &messageText() const { return messages; }

private:
    cmStep *cm_step;  // not referenced
    string stepid;
    string messages;
    string target;  // the daemon's machine, for the error lines
};
