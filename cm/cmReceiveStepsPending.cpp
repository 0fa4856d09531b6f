// Merging received jobs is not built yet: nothing is merged, and the log
// says so.
#include "cm/cm.h"
#include "lib/fwork/Debug.h"

void cm::process_received_steps(SimpleVector<cmJob *> *jobs) {
    dprintfx(DBG_ALWAYS,
             "cm::process_received_steps is not built yet; %d received jobs are not merged.\n",
             jobs->size());
}
