// Least form of the tracker's virtual charge: it locks nothing and charges
// nothing, and says so in the log, so a coscheduled set's later steps see
// the earlier ones' resources as free until the tracker is built.
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

void PreemptResourcesTracker::lockMachinesOf(cmStep *step, LockedMachines *, bool) {
    dprintfx(DBG_ALWAYS, "PreemptResourcesTracker::lockMachinesOf(%s): not built yet.\n",
             step->id());
}

void PreemptResourcesTracker::unlockMachinesOf(cmStep *step) {
    dprintfx(DBG_ALWAYS, "PreemptResourcesTracker::unlockMachinesOf(%s): not built yet.\n",
             step->id());
}

void PreemptResourcesTracker::decreaseVirtualResourcesBy(cmStep *step, _backfill_preempt_method,
                                                         bool) {
    dprintfx(DBG_ALWAYS,
             "PreemptResourcesTracker::decreaseVirtualResourcesBy(%s): not built yet.\n",
             step->id());
}

void PreemptResourcesTracker::increaseVirtualResourcesBy(cmStep *step, _backfill_preempt_method,
                                                         bool) {
    dprintfx(DBG_ALWAYS,
             "PreemptResourcesTracker::increaseVirtualResourcesBy(%s): not built yet.\n",
             step->id());
}

void PreemptResourcesTracker::initializeRequirementsOnResources(cmStep *step,
                                                                _backfill_preempt_method, bool) {
    dprintfx(DBG_ALWAYS,
             "PreemptResourcesTracker::initializeRequirementsOnResources(%s): not built yet.\n",
             step->id());
}
