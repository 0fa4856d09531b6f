#include "cm/cm.h"
#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"

void cm::unqueue_step(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "cm::unqueue_step is not built yet; step %s stays in the admission counts.\n",
             step->id());
}
