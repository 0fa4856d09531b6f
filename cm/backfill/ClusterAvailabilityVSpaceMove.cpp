// The cycle's space moves the timeline's current virtual space through time:
// past the ends of the containers between its old and its new position (the
// holders that end there give their resources back, or take them again when
// it moves back), and past the starts of the future holders on the way.
#include <algorithm>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/core/cm.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "lib/fwork/Debug.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// The allocations that begin at space from now begin at to.
void renumberAllocations(int from, int to) {
    SimpleVector<ResourceAllocation *> &list = cm::thecm->resource_allocation_list;
    for (int a = 0; a < list.size(); ++a)
        if (list[a]->virtual_space == from) list[a]->virtual_space = to;
}

}  // namespace

void ClusterAvailabilityVSpace::setCurrentIndex(ClusterAvailabilitySpaceIter it, int t) {
    machine_check::timelineChanged();
    VirtualSpaces &vs = virtual_spaces();
    // The charges below are the moving space's own, in its slot.
    const machine_check::MovingSpace own(vs.vsMap(vs.getCurrentVirtualSpace()));
    const int p = it._index;
    const int lastPosition = total_resource_containers - 1;
    long to = t;
    if (to == -1) {
        const int q = std::min(p, lastPosition);
        to = q < 0 ? vs.getTimeAtVirtualSpace(0) : getResourceContainer(q)->getExpectedEndTime();
    }
    int k = vs.getCurrentVirtualSpace();
    const int oldSpace = k;
    const long tk = vs.getTimeAtVirtualSpace(k);
    dprintfx(DBG_SCHEDULE,
             "BF PR: cas_td::setCurrentIndex index old=%d new=%d cVS=%d cVS_TIME=%d "
             "new_TIME=%d\n",
             _index, p, k, static_cast<int>(tk), static_cast<int>(to));
    if (to == tk) return;

    // Containers with one end count as ended together: a position stands
    // for the last of its equal ends.
    auto pastEqualEnds = [&](int i) {
        if (i < 0 || i >= lastPosition) return i;
        const time_t end = getResourceContainer(i)->getExpectedEndTime();
        while (i < lastPosition && getResourceContainer(i + 1)->getExpectedEndTime() == end) ++i;
        return i;
    };
    const int a = pastEqualEnds(_index);
    if (a != _index) dprintfx(DBG_DETAIL, "BF PR: _index %d adjusted to %d\n", _index, a);
    const int b = pastEqualEnds(p);
    if (b != p) dprintfx(DBG_DETAIL, "BF PR: index %d adjusted to %d\n", p, b);

    auto placeSpace = [&]() {
        vs.setCurrentVirtualSpace(k);
        vs.setLastInterferingVirtualSpace(k);
        vs.setTimeAtVirtualSpace(k, to);
    };
    if (tk < to) {
        while (k + 1 < vs.getNumberVirtualSpaces() && vs.getTimeAtVirtualSpace(k + 1) <= to) {
            vs.vsSwap(k, k + 1);
            renumberAllocations(k + 1, k);
            ++k;
        }
        placeSpace();
        dprintfx(DBG_DETAIL, "BF PR: moving forward in time. TD VS old=%d new=%d\n", oldSpace, k);
        for (int i = a + 1; i <= std::min(b, lastPosition); ++i) {
            ResourceUpdatingContainer *c = getResourceContainer(i);
            if (c->getStartTime() <= tk) c->increaseVirtualResources(k, k);
        }
        // A future holder begins at a space of its own, which the move
        // passes when the holder starts on the way.
        if (k != oldSpace)
            for (ResourceUpdatingContainer *c : future_resource_containers)
                if (c->getStartTime() > tk && c->getStartTime() <= to &&
                    c->getExpectedEndTime() > to)
                    c->decreaseVirtualResources(k, k);
    } else {
        while (k - 1 >= 1 && vs.getTimeAtVirtualSpace(k - 1) > to) {
            vs.vsSwap(k - 1, k);
            renumberAllocations(k - 1, k);
            --k;
        }
        placeSpace();
        dprintfx(DBG_DETAIL, "BF PR: moving back in time. TD VS old=%d new=%d\n", oldSpace, k);
        if (k != oldSpace)
            for (ResourceUpdatingContainer *c : future_resource_containers)
                if (c->getStartTime() > to && c->getStartTime() <= tk &&
                    c->getExpectedEndTime() > tk)
                    c->increaseVirtualResources(k, k);
        for (int i = b + 1; i <= std::min(a, lastPosition); ++i) {
            ResourceUpdatingContainer *c = getResourceContainer(i);
            if (c->getStartTime() <= to) c->decreaseVirtualResources(k, k);
        }
    }
    _index = p;
    vs.setCurrentVirtualSpace(k);
    vs.setLastInterferingVirtualSpace(k);
}
