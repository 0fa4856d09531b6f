// Placeholder of node placement and node preferences.
#include "cm/backfill/Hard.h"
#include "lib/fwork/Debug.h"

int Hard::schedule_by_nodes(cmStep *, Accumulator *, uint64_t, int) {
    dprintfx(DBG_ALWAYS, "Hard::schedule_by_nodes: not built yet.\n");
    return -1;
}

int Hard::preference_nodes(cmStep *, Accumulator *, int) {
    dprintfx(DBG_ALWAYS, "Hard::preference_nodes: not built yet.\n");
    return -1;
}

bool verifyIfSatisfyRequire(cmStep *, Accumulator *) {
    dprintfx(DBG_ALWAYS, "verifyIfSatisfyRequire: not built yet.\n");
    return false;
}
