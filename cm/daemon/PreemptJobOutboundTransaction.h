// PreemptJobOutboundTransaction (95, JobPreemptCmd): asks a step's
// job-queue daemon to preempt the step. It carries copies of the step's
// identifier, of the identifier of what preempts it ("user <name>" for a
// user's request) and of whether its adapter windows may be taken; the
// wire form is in docs/wire-protocol.md.
#pragma once

#include "cm/daemon/ScheddOrder.h"
#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class PreemptJobOutboundTransaction : public ScheddOrder<OutboundTransAction> {
public:
    PreemptJobOutboundTransaction(const char *preempt_stepid, const char *preempting_step_stepid,
                                  int adapter_preemptable);
    ~PreemptJobOutboundTransaction() override {}
    PreemptJobOutboundTransaction(const PreemptJobOutboundTransaction &) = delete;
    PreemptJobOutboundTransaction &operator=(const PreemptJobOutboundTransaction &) = delete;

    void do_command() override;
    void enqueued(MachineQueue *q) override;

    const string &preemptStepId() const { return preempt_stepid; }
    const string &preemptingStepId() const { return preempting_step_stepid; }
    int adapterPreemptable() const { return adapter_preemptable; }

private:
    string preempt_stepid;
    string preempting_step_stepid;
    int adapter_preemptable;
    string target;  // the daemon's machine, for the error lines
};
