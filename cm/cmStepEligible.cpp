// A step's eligible time and the order that tells its job-queue daemon. The
// order is not built yet: the time is kept, and the daemon is not told.
#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"

void cmStep::eligible(time_t when) {
    Step::eligible(when);
    dprintfx(DBG_ALWAYS,
             "JobEligibleCommand is not built yet; the job-queue daemon of step %s is not told.\n",
             id());
}
