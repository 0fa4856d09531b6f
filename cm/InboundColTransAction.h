// Base of the status transactions received on the collector side.
#pragma once

#include "lib/fwork/TransAction.h"

class Machine;
class ZvStream;

class InboundColTransAction : public InboundTransAction {
public:
    InboundColTransAction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}
};
