// Adding, moving and removing virtual spaces of the timeline. A space is a
// position of vs_map: inserting, moving or removing one permutes positions
// and shifts the allocations' indexes, and never copies the per-space values
// of the amounts, except when a new space takes its predecessor's.
#include <cstdlib>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "lib/fwork/Debug.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Adds delta to the index of every allocation that begins at from or later.
void shiftAllocationsFrom(int from, int delta) {
    SimpleVector<ResourceAllocation *> &list = cm::thecm->resource_allocation_list;
    for (int a = 0; a < list.size(); ++a)
        if (list[a]->virtual_space >= from) list[a]->virtual_space += delta;
}

}  // namespace

int Hard::addVirtualSpace(time_t t) {
    machine_check::timelineChanged();
    VirtualSpaces &vs = virtual_spaces();
    if (t < vs.getTimeAtVirtualSpace(0)) return -1;

    cm::thecm->getClusterAvailabilityVSpace();
    const int current = vs.getCurrentVirtualSpace();
    const int last = vs.getLastInterferingVirtualSpace();

    // The new last position takes the slot left past the used ones, else
    // a freed or a new one.
    int i = vs.getNumberVirtualSpaces();
    vs.setNumberVirtualSpaces(i + 1);
    // After every space at or before t, never before V1.
    while (i > 1 && t < vs.getTimeAtVirtualSpace(i - 1)) {
        vs.vsSwap(i - 1, i);
        --i;
    }
    vs.setCurrentVirtualSpace(i);
    vs.setLastInterferingVirtualSpace(i);
    shiftAllocationsFrom(i, 1);

    // A copy of its predecessor, then brought to t by the move.
    vs.setTimeAtVirtualSpace(i, vs.getTimeAtVirtualSpace(i - 1));
    machine_check::spaceMade(vs.vsMap(i), i == 1);
    {
        const machine_check::MovingSpace copy(vs.vsMap(i));
        PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(i);
    }
    const int index = moveVirtualSpace(i, t);
    if (index < 0) {
        // The new space is empty, not V0 and not before V0: a refusal means
        // the timeline or the allocations' indexes are corrupt.
        dprintfx(DBG_ALWAYS,
                 "BF PR: VR tried to add a new virtual space and move it, but encountered a "
                 "data integrity violation. Aborting.\n");
        abort();
    }

    vs.setCurrentVirtualSpace(current);
    vs.setLastInterferingVirtualSpace(last);
    dprintfx(DBG_DETAIL, "BF PR: VR add  V%d at time %d\n", index, static_cast<int>(t));
    return index;
}

int Hard::moveVirtualSpace(int k, time_t t) {
    VirtualSpaces &vs = virtual_spaces();
    const int n = vs.getNumberVirtualSpaces();
    const int now = static_cast<int>(vs.getTimeAtVirtualSpace(0));
    if (k < 0 || k >= n) {
        dprintfx(DBG_ALWAYS,
                 "BF PR: VR ERROR: move V%d to %d failed - virtual space is outside currently "
                 "allocated range [V%d, V%d]\n",
                 k, static_cast<int>(t), 0, n - 1);
        return -1;
    }
    if (k == 0) {
        dprintfx(DBG_ALWAYS,
                 "BF PR: VR ERROR: move V%d to time %d failed - virtual space V0 is not allowed "
                 "to be moved\n",
                 0, static_cast<int>(t));
        return -1;
    }
    if (!isEmptyVirtualSpace(k)) {
        dprintfx(DBG_ALWAYS,
                 "BF PR: VR ERROR: move V%d to time %d failed - ResourceAllocation present at "
                 "this virtual space\n",
                 k, static_cast<int>(t));
        return -1;
    }
    if (t < now) {
        dprintfx(DBG_ALWAYS,
                 "BF PR: VR ERROR: move V%d to time %d failed - requested time is before now, "
                 "%d\n",
                 k, static_cast<int>(t), now);
        return -1;
    }

    ClusterAvailabilityVSpace *cas = cm::thecm->getClusterAvailabilityVSpace();
    const int current = vs.getCurrentVirtualSpace();
    const int last = vs.getLastInterferingVirtualSpace();
    const long old_time = vs.getTimeAtVirtualSpace(k);
    vs.setCurrentVirtualSpace(k);
    vs.setLastInterferingVirtualSpace(k);

    // The space's move through the containers' ends re-sorts the timeline
    // and brings the space's values to t.
    cas->setCurrentIndexNoUpdate({cas->computeIndexAtTime(old_time), cas});
    cas->setCurrentIndex({cas->computeIndexAtTime(t), cas}, static_cast<int>(t));

    const int index = vs.getCurrentVirtualSpace();
    vs.setTimeAtVirtualSpace(index, t);
    vs.setCurrentVirtualSpace(current);
    vs.setLastInterferingVirtualSpace(last);
    dprintfx(DBG_DETAIL, "BF PR: VR move V%d at time %d to V%d at time %d\n", k,
             static_cast<int>(old_time), index, static_cast<int>(t));
    return index;
}

bool Hard::removeVirtualSpace(int k) {
    machine_check::timelineChanged();
    VirtualSpaces &vs = virtual_spaces();
    const int n = vs.getNumberVirtualSpaces();
    if (k < 0 || k >= n) {
        dprintfx(DBG_ALWAYS,
                 "BF PR: VR ERROR: remove V%d failed - virtual space is outside currently "
                 "allocated range [V%d, V%d]\n",
                 k, 0, n - 1);
        return false;
    }
    if (k == 0) {
        dprintfx(DBG_ALWAYS,
                 "BF PR: VR ERROR: remove V%d failed - virtual space V0 is not allowed to be "
                 "removed\n",
                 0);
        return false;
    }
    if (!isEmptyVirtualSpace(k)) {
        dprintfx(DBG_ALWAYS,
                 "BF PR: VR ERROR: remove V%d failed - ResourceAllocation present at this "
                 "virtual space\n",
                 k);
        return false;
    }
    machine_check::spaceRemoved(vs.vsMap(k));
    shiftAllocationsFrom(k + 1, -1);
    // The slot stays just past the used positions, for the next add.
    for (int j = k; j < n - 1; ++j) vs.vsSwap(j, j + 1);
    vs.setNumberVirtualSpaces(n - 1);
    dprintfx(DBG_DETAIL, "BF PR: VR remove V%d\n", k);
    return true;
}

bool Hard::isEmptyVirtualSpace(int k) {
    if (k < 1 || k >= virtual_spaces().getNumberVirtualSpaces()) return false;
    SimpleVector<ResourceAllocation *> &list = cm::thecm->resource_allocation_list;
    for (int a = 0; a < list.size(); ++a)
        if (list[a]->virtual_space == k) return false;
    return true;
}
