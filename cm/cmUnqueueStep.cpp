#include "cm/cm.h"
#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"

// Comes with the queue positions and removal; until then an admitted step
// keeps its counts.
void cm::unqueue_step(cmStep *step) {
    dprintfx(DBG_ALWAYS, "cm::unqueue_step is not built yet; step %s keeps its queued counts.\n",
             step->id());
}
