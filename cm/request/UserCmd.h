// Base of every user-request handler; its ScanSteps side selects and
// processes the steps a request names.
#pragma once

#include "cm/queue/ScanSteps.h"
#include "lib/fwork/TransAction.h"

class Machine;
class ZvStream;

class UserCommand : public InboundTransAction, public ScanSteps {
public:
    UserCommand(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}
};
