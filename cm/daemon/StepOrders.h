// The small orders about one step to its job-queue daemon:
// - JobPrioCommand (5, JobPrioCmd): the step's user priority, after it was
//   changed;
// - ResumeJobOutboundTransaction (96, JobResumeCmd): resume a preempted
//   step;
// - UpdateOSTRABCommand (260, UpdateOSTRABCmd): a changed OSTRAB resource
//   of a step, with no reply.
// Each goes to the job-queue daemon queue of the machine that owns the step.
// The wire forms are in docs/wire-protocol.md.
#pragma once

#include <cstdint>

#include "cm/daemon/ScheddOrder.h"
#include "cm/daemon/StepTransactions.h"
#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class JobPrioCommand : public ScheddOrder<OutboundStepTransAction> {
public:
    explicit JobPrioCommand(cmStep *step);

    // Reads the priority under the step's lock (read), released before it
    // is written.
    void do_command() override;
};

class ResumeJobOutboundTransaction : public ScheddOrder<OutboundTransAction> {
public:
    explicit ResumeJobOutboundTransaction(const char *resume_stepid);

    void do_command() override;
    void enqueued(MachineQueue *q) override;

    const string &resumeStepId() const { return resume_stepid; }

private:
    string resume_stepid;
    string target;  // the daemon's machine, for the error lines
};

class UpdateOSTRABCommand : public OutboundTransAction {
public:
    UpdateOSTRABCommand(const char *step_id, int res_type, int64_t res_val);

    // The daemon does not answer: the attempt is done once its record is
    // out, and resent when the record could not be written.
    void do_command() override;
    void enqueued(MachineQueue *q) override;

    const string &stepId() const { return _step_id; }
    int resType() const { return _res_type; }
    int64_t resVal() const { return _res_val; }

private:
    string _step_id;
    int _res_type;
    int64_t _res_val;
    string target;  // the daemon's machine, for the error line
};
