// The roles the configuration gives a peer machine, for the transactions
// that only a daemon of that role may send: a machine is a region manager
// when REGION_MANAGER_LIST names it for any region, and a manager machine
// when CENTRAL_MANAGER_LIST or RESOURCE_MANAGER_LIST names it, and a
// job-queue daemon's machine when its stanza says SCHEDD_RUNS_HERE. Read from
// the configuration in force; false without one or without a machine.
#pragma once

#include "lib/fwork/TransAction.h"

class Machine;

bool isRegionManagerMachine(const Machine *m);
bool isManagerMachine(const Machine *m);
bool isScheddMachine(const Machine *m);

// Logs that code from m was refused for want of the role; always 1, the
// answer of a commandFilter that refuses.
int refuseForRole(const Machine *m, int code, const char *role);

// Base of the transactions only a manager machine may send: any other sender
// is refused before anything is read.
class ManagerMachineInboundTransaction : public InboundTransAction {
public:
    ManagerMachineInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}
    int commandFilter() override;
};

// Base of the transactions only a job-queue daemon's machine may send.
class ScheddMachineInboundTransaction : public InboundTransAction {
public:
    ScheddMachineInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}
    int commandFilter() override;
};
