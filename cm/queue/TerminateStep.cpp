/*
 * Marks a found step as terminated by taking it out of the queues, setting its state and filing it
 * again.
 */
#include "cm/queue/TerminateStep.h"

#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

bool terminateFoundStep(cmStep *step, const char *id) {
    if (step == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "Step %s was not terminated because it was not found in steppath queue.\n", id);
        return false;
    }
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    // The state changes only between the two calls, while the step is out of the queues.
    cm::thecm->dequeue_step(step);
    if (step->state() != STATE_TERMINATED) step->state(STATE_TERMINATED);
    cm::thecm->enqueue_step(step);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    return true;
}
