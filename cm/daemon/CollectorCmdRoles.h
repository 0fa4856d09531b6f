// The roles the configuration gives a peer machine, for the transactions
// that only a daemon of that role may send: a machine is a region manager
// when REGION_MANAGER_LIST names it for any region, and a manager machine
// when CENTRAL_MANAGER_LIST or RESOURCE_MANAGER_LIST names it. Read from the
// configuration in force; false without one or without a machine.
#pragma once

class Machine;

bool isRegionManagerMachine(const Machine *m);
bool isManagerMachine(const Machine *m);

// Logs that code from m was refused for want of the role; always 1, the
// answer of a commandFilter that refuses.
int refuseForRole(const Machine *m, int code, const char *role);
