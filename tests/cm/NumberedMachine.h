// Machines outlive a test's process object, and a machine is numbered only
// in the process it was made in: this puts one into the current process's
// number index, as the running manager's has every machine it knows.
#pragma once

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"

inline void numberInProcess(cm *process, cmMachine *machine) {
    if (cmMachine *known = process->numberedMachine(machine->name())) {
        known->rel_ref("test");
        return;
    }
    process->lockMachineNumber("test");
    machine->get_ref("test");  // the index's, as the process object's
    process->indexMachine.insert(machine);
    process->unlockMachineNumber("test");
}
