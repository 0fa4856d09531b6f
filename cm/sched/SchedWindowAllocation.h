// A scheduling window's entry on the backfill timeline: a future
// allocation bound to one virtual space, whose use is recorded on the
// machines of the window's step, in the central manager's
// resource_allocation_list and in the cluster availability space, and
// which places the step at the window's start in that space.
//
// Used by the backfill cycle on the negotiation thread, under the cycle's
// locks (serverpath read, the queues lock, the start and preempt
// collection's lock); nothing here locks but the step's lock as said.
#pragma once

#include <rpc/types.h>

#include <ctime>
#include <vector>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/sched/SchedWindow.h"

class Hard;
class cmMachine;
class cmStep;

class SchedWindowAllocation : public ResourceAllocation {
public:
    // Unbound: virtual_space -1, start_time 0. The window (may be null) is
    // not referenced.
    explicit SchedWindowAllocation(SchedWindow *window);
    // Withdraws the usage (removeUsage) and clears start_time.
    ~SchedWindowAllocation() override;

    // The window's end, or 0 without a window.
    time_t expectedEndTime() override;
    // The window's start, or now without a window.
    time_t getStartTime() override;
    // A SCHED_WINDOW container with the method TERMINATE, owned by the
    // caller.
    ResourceUpdatingContainer *createResourceUpdatingContainer() override;

    // Lists the allocation on every machine of its step's nodes, in
    // resource_allocation_list and, by a new container, in the cluster
    // availability space (made when there is none yet).
    void recordUsage();
    // Takes it off all of them again, then removes its virtual space from
    // the timeline when it has one (virtual_space back to -1).
    void removeUsage();

    // Places the window's step at the window's start in the allocation's
    // virtual space (made on the first call, moved to the start when it
    // lies at or before V0): 1 placed, virtually assigned and the placement
    // kept in the window; 0 otherwise. Rebuilds a stale vector map of an
    // idle step first. Leaves the timeline's current and last interfering
    // spaces as it found them. The caller holds serverpath (read), the
    // queues lock, the start and preempt collection's lock (write) and the
    // step's lock as a promotable read lock, which is let go around the
    // making and moving of the space (the availability space's containers
    // lock the steps they move) and given back as it came.
    bool_t computeNewStartTime() REQUIRES(cm::thecm->Queues);

    // May be null.
    SchedWindow *_schedWindow;

private:
    // computeNewStartTime once the space exists: the step placed there.
    bool_t placeInSpace(Hard &hard, cmStep *step) REQUIRES(cm::thecm->Queues);

    // The machines recordUsage listed the allocation on, a machine under
    // two nodes twice: the step's nodes may hold others by removeUsage.
    std::vector<cmMachine *> recorded_on;
};

// Orders allocations (SchedWindowAllocation*) by their window's start, an
// allocation without a window starting now: -1, 0 or 1. The first form
// reads the clock at each call; a sort, whose comparisons may straddle a
// second, reads it once and uses the second form.
int schedWindowAllocationCompare(void *a, void *b);
int schedWindowAllocationCompare(void *a, void *b, time_t now);
