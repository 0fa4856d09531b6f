// Placeholder of the server-path walk.
#include "cm/backfill/Hard.h"
#include "lib/fwork/Debug.h"

int Hard::schedule_by_serverpath(cmStep *, Accumulator *, Accumulator *,
                                 BTreeManager<cmMachine, cmMachine> *, BitVector &, uint64_t, int,
                                 BitArray *, BitArray *) {
    dprintfx(DBG_ALWAYS, "Hard::schedule_by_serverpath: not built yet.\n");
    return -1;
}
