// The machine-number registry: machines are numbered densely from 0 as
// they are made, and never renumbered.
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "lib/thread/LockTrace.h"

void cm::lockMachineNumber(const char *caller) {
    LockTrace::write(MachineNumberLock, "void cm::lockMachineNumber(const char*)", __LINE__,
                     ZvLockName("MachineNumber lock in %s", caller));
}

void cm::unlockMachineNumber(const char *caller) {
    LockTrace::release(MachineNumberLock, "void cm::unlockMachineNumber(const char*)", __LINE__,
                       ZvLockName("MachineNumber lock in %s", caller));
}

void cm::incMachineIndex(cmMachine *machine) {
    if (the_scheduler != nullptr) the_scheduler->addMachine(machine->index_number, machine);
}
