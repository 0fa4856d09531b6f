// Least forms of the placement's parts that come later: each refuses, with
// a reason the step's owner sees and a line in the log.
#include "cm/backfill/Hard.h"
#include "cm/place/Accumulator.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

namespace {

// -1: no fabric helps.
int refuse(const char *strategy, cmStep *step) {
    dprintfx(DBG_ALWAYS, "Hard::%s: step %s: this placement is not built yet.\n", strategy,
             step->id());
    string reason;
    dprintfToBuf(reason, "The placement %s that step %s asks for is not available yet.\n", strategy,
                 step->id());
    SchedulingReasons::addReason(reason);
    return -1;
}

}  // namespace

int Hard::schedule_halvex(cmStep *step, Accumulator *, UiList<cmReservation> &, int) {
    return refuse("schedule_halvex", step);
}
