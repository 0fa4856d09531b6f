// Base of every user-request handler.
#pragma once

#include "lib/fwork/TransAction.h"

class Machine;
class ZvStream;

class UserCommand : public InboundTransAction {
public:
    UserCommand(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}
};
