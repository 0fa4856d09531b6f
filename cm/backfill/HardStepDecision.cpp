// The backfill cycle's decision for one step.
#include "cm/backfill/Hard.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

void Hard::do_dispatching_schedule_step(cmStep *step, int & /*index*/,
                                        cmReservation * /*reservation*/) {
    dprintfx(DBG_ALWAYS,
             "Hard::do_dispatching_schedule_step: the per-step decision is not built yet; step %s "
             "waits.\n",
             step->id());
}

void Hard::do_dispatching_post_schedule_step(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "Hard::do_dispatching_post_schedule_step is not built yet; step %s keeps its "
             "scheduling result.\n",
             step->id());
}

void Hard::setConsideredAt(cmStep *step, time_t & /*t*/) {
    dprintfx(DBG_ALWAYS, "Hard::setConsideredAt is not built yet; step %s is not stamped.\n",
             step->id());
}

bool Hard::arrivedOccurrenceDispatchingTime(cmStep *step, cmReservation * /*reservation*/) {
    dprintfx(DBG_ALWAYS,
             "Hard::arrivedOccurrenceDispatchingTime is not built yet; step %s waits.\n",
             step->id());
    return false;
}
