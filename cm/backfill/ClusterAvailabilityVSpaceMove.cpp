// Placeholder until the move of the cycle's virtual space is built.
#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "lib/fwork/Debug.h"

void ClusterAvailabilityVSpace::setCurrentIndex(ClusterAvailabilitySpaceIter, int) {
    dprintfx(DBG_ALWAYS, "%s is not built yet.\n", __PRETTY_FUNCTION__);
}
