// An execution daemon's report that a step ran past its wall-clock limit
// (StepLimitCmd, 90): the step id and the limit type (2 hard, any other
// value the soft limit). The central manager answers 1 when it holds the
// step and the sender runs it, else 0, and then sends the same limit back
// to the execution daemon of the step's first machine as a step-limit
// order (type 2, or 3 with the step marked soft-expired). Holds the
// process-wide thread control. Wire form: docs/wire-protocol.md.
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class cmMachine;
class cmStep;

class StepLimitInboundTransaction : public InboundTransAction {
public:
    StepLimitInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

protected:
    int readRequest() override;
    // Takes the step index's read lock for the look-up, then the step's
    // write lock to check the sender and mark the soft limit.
    void act() override;

private:
    // Whether the sender is one of the step's run machines; expects the
    // step's lock held.
    bool senderRuns(cmStep *step);
    void sendLimit(cmMachine *first);

    int limit_type = 0;
    string step_id;
    string msg_limit_type;
};
