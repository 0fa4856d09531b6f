/*
 * Logs a machine under its read lock and orders machines by priority, then name, then address.
 */
#include "cm/cmMachine.h"

#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

void cmMachine::print_contents() {
    ZV_MACHINE_LOCK_READ(machineLock(), name());
    dprintfx(DBG_ALWAYS, "\t\tmachine %s   priority=%f   loadavg=%f\n", name(),
             static_cast<double>(machprio), get_load_average());
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
}

int machine_prio_compare(void *in_tree, void *other) {
    cmMachine *a = static_cast<cmMachine *>(in_tree);
    cmMachine *b = static_cast<cmMachine *>(other);
    // An entry must equal itself: without this test the address comparison at the end would return
    // 1 for it and a search would miss it.
    if (a == b) return 0;
    // A machprio of 5.0 against 3.0 gives -1. Changing it while the machine sits in a tree ordered
    // by it would break that order.
    if (a->machprio != b->machprio) return a->machprio > b->machprio ? -1 : 1;
    int c = strcmpx(a->name(), b->name());
    if (c != 0) return c;
    // Two entries of one name stay distinct.
    return a < b ? -1 : 1;
}

int RESmachine_prio_compare(void *in_tree, void *other) {
    return machine_prio_compare(in_tree, other);
}
