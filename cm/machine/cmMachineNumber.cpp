// The machine-number registry: machines are numbered densely from 0 as
// they are made, and never renumbered.
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

// Machines are looked up in indexMachine by index or by name while MachineNumberLock is held. The
// lock and unlock calls are made in pairs with the same caller string, which goes into the traced
// lock name. A machine that is found gets its reference before the lock is released, so it cannot
// be dropped in between, and that reference passes to the caller.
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

cmMachine *cm::numberedMachine(int index) {
    static const char *const self = "cmMachine* cm::numberedMachine(int)";
    lockMachineNumber(self);
    // A negative index, one past the end or an empty slot gives null.
    cmMachine *found = index >= 0 && index < indexMachine.size() ? indexMachine[index] : nullptr;
    if (found != nullptr) found->get_ref(self);
    unlockMachineNumber(self);
    return found;
}

cmMachine *cm::numberedMachine(const char *name) {
    static const char *const self = "cmMachine* cm::numberedMachine(const char*)";
    cmMachine *found = nullptr;
    lockMachineNumber(self);
    // A machine made anew by a re-read is numbered after the one it replaces.
    for (int i = indexMachine.size() - 1; i >= 0 && found == nullptr; i--) {
        cmMachine *m = indexMachine[i];
        // With the same name at 2 and 7, the downward walk returns 7.
        if (m != nullptr && strcmpx(m->name(), name) == 0) found = m;
    }
    if (found != nullptr) found->get_ref(self);
    unlockMachineNumber(self);
    return found;
}
