// Placeholder until the tracker's locking forms and the copy of one
// virtual space into the next are built.
#include "cm/preempt/PreemptResourcesTracker.h"
#include "lib/fwork/Debug.h"

namespace {
void notBuilt(const char *what) {
    dprintfx(DBG_ALWAYS, "%s is not built yet.\n", what);
}
}  // namespace

void PreemptResourcesTracker::increaseVirtualResourcesWithLockingBy(cmStep *,
                                                                    _backfill_preempt_method) {
    notBuilt(__PRETTY_FUNCTION__);
}
void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(cmStep *,
                                                                    _backfill_preempt_method) {
    notBuilt(__PRETTY_FUNCTION__);
}
void PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *,
                                                                         _backfill_preempt_method,
                                                                         cmStep *) {
    notBuilt(__PRETTY_FUNCTION__);
}
void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(StartingCMStepContainer *,
                                                                         _backfill_preempt_method,
                                                                         cmStep *) {
    notBuilt(__PRETTY_FUNCTION__);
}
void PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(int) {
    notBuilt(__PRETTY_FUNCTION__);
}
