// Start and leave accounting of a step: what its machines, records and
// consumables are charged when it starts and given back when it leaves.
// Not built yet: both refuse and say so, so a step is neither charged nor
// released.
#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"

void cmStep::increment_count() {
    dprintfx(DBG_ALWAYS, "cmStep::increment_count is not built yet; step %s is not charged.\n",
             id());
}

void cmStep::decrement_count() {
    dprintfx(DBG_ALWAYS, "cmStep::decrement_count is not built yet; step %s is not released.\n",
             id());
}
