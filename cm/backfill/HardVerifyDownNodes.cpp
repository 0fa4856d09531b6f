// A container step's host-list nodes that are down.
#include "cm/backfill/Hard.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

int Hard::VerifyDownNodes(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "Hard::VerifyDownNodes: down-node verification is not built yet; step %s waits.\n",
             step->id());
    return 2;
}
