// Finished steps: the completed and the terminated enqueue. Not built yet:
// both refuse and say so, leaving the step where it is.
#include "cm/cm.h"
#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"

int cm::enqueue_step_completed(cmStep *step, int) {
    dprintfx(DBG_ALWAYS,
             "cm::enqueue_step_completed is not built yet; finished step %s is not filed.\n",
             step->id());
    return 0;
}

void cm::enqueue_step_terminated(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "cm::enqueue_step_terminated is not built yet; terminated step %s stays in its "
             "indexes.\n",
             step->id());
}
