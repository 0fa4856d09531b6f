// Placeholder of the timeline's step operations.
#include "cm/backfill/Hard.h"
#include "lib/fwork/Debug.h"
#include "lib/util/VirtualSpaces.h"

int Hard::computeLastInterferingVirtualSpace(cmStep *) {
    dprintfx(DBG_ALWAYS, "Hard::computeLastInterferingVirtualSpace: not built yet.\n");
    return virtual_spaces().getCurrentVirtualSpace();
}

void Hard::calculateInterfereTime(cmStep *) {
    dprintfx(DBG_ALWAYS, "Hard::calculateInterfereTime: not built yet.\n");
}

void Hard::virtual_assign_single_step(cmStep *, Accumulator *) {
    dprintfx(DBG_ALWAYS, "Hard::virtual_assign_single_step: not built yet.\n");
}

void Hard::virtual_unassign_single_step(cmStep *) {
    dprintfx(DBG_ALWAYS, "Hard::virtual_unassign_single_step: not built yet.\n");
}

void Hard::virtual_assign_adapters(cmStep *, uint64_t) {
    dprintfx(DBG_ALWAYS, "Hard::virtual_assign_adapters: not built yet.\n");
}

bool Hard::stepWCLLessThanReservationDuration(cmStep *, int) {
    dprintfx(DBG_ALWAYS, "Hard::stepWCLLessThanReservationDuration: not built yet.\n");
    return false;
}
