// What a step keeps of being a top dog: the flag of the last dispatching
// cycle, the persistent top dog that holds its place on the timeline, and
// the estimated start that queries show.
#include <cstdint>
#include <ctime>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/util/NLSTime.h"

void cmStep::setTopDogData(TopDog *td) {
    isTopDogInLastDispatchingCycle(1);
    // Not owned, and no reference: the planning's persistent list keeps it.
    top_dog_obj = td->_persistent ? td : nullptr;
    estimatedStartTime(td->getStartTime());
}

void cmStep::clearTopDogData() {
    isTopDogInLastDispatchingCycle(0);
    top_dog_obj = nullptr;
    estimatedStartTime(0);
}

void cmStep::printTopDogData(TopDog *td) {
    if (!dprintf_flag_is_set(DBG_SCHEDULE)) return;
    time_t t = td->getStartTime();
    char when[NLS_TIME_LEN];
    NLS_Time_r(when, t);
    if (isTopDogInLastDispatchingCycle() == 0) {
        dprintfx(DBG_SCHEDULE, "TD: Step %s is a new top dog. Start time is %s\n", id(), when);
        return;
    }
    int d = static_cast<int32_t>(t) - static_cast<int32_t>(estimatedStartTime());
    if (d == 0)
        dprintfx(DBG_SCHEDULE,
                 "TD: Step %s remains a top dog, no change in start time. Start time is %s\n", id(),
                 when);
    else if (d > 0)
        dprintfx(DBG_SCHEDULE,
                 "TD: Step %s remains a top dog, start time increased by %d seconds. Start time "
                 "is %s\n",
                 id(), d, when);
    else
        dprintfx(DBG_SCHEDULE,
                 "TD: Step %s remains a top dog, start time decreased by %d seconds. Start time "
                 "is %s\n",
                 id(), -d, when);
}
