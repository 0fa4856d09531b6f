// The order to the execution daemon running a step that the step reached
// its hard (2) or soft (3) wall-clock limit (StepLimitCmd, 90): the step id
// and the limit type; the daemon answers one int, whose value is not
// looked at. Wire form: docs/wire-protocol.md.
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class MachineQueue;

class StepLimitOutboundTransaction : public OutboundTransAction {
public:
    static constexpr int HARD_LIMIT = 2;
    static constexpr int SOFT_LIMIT = 3;

    StepLimitOutboundTransaction(const string &step_id, int limit_type);

    void do_command() override;
    // Names the execution daemon's machine in the log lines.
    void enqueued(MachineQueue *queue) override;

    int limitType() const { return limit_type; }
    const string &stepId() const { return step_id; }
    // "Hard Wall Clock" for the hard limit, "Soft Wall Clock" for any other.
    static const char *kindText(int limit_type);

private:
    int limit_type;
    string step_id;
    string destination_host;  // the queue's, for the log
};
