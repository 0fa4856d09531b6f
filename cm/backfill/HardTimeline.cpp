// How far into the timeline a step placed at the current virtual space
// reaches.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "cm/backfill/Hard.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/util/VirtualSpaces.h"

int Hard::computeLastInterferingVirtualSpace(cmStep *step) {
    VirtualSpaces &vs = virtual_spaces();
    // An end past 32 bits is the end of time, which the end-of-time space
    // itself does not come before.
    int64_t end = std::min<int64_t>(
        vs.getTimeAtCurrentVirtualSpace() + step->expectedWallClockRemaining(0), INT32_MAX);
    int last = vs.computeLastInterferingVirtualSpace(end);
    if (dprintf_flag_is_set(DBG_DETAIL))
        dprintfx(DBG_DETAIL, "BF PR: last interfering virtual space for %s end=%d is V%d..%d\n",
                 step->id(), static_cast<int>(end), vs.getCurrentVirtualSpace(), last);
    return last;
}

void Hard::calculateInterfereTime(cmStep *step) {
    virtual_spaces().setLastInterferingVirtualSpace(computeLastInterferingVirtualSpace(step));
}

int Hard::computeLastInterferingVirtualSpace_coschedule(cmJob *job) {
    int last = 0;
    Job::step_cursor_t link = nullptr;
    for (cmStep *s = job->getFirstCoscheduleStep(link); s != nullptr;
         s = job->getNextCoscheduleStep(link))
        last = std::max(last, computeLastInterferingVirtualSpace(s));
    return last;
}
