// The candidates a preempting step may displace: top dogs booking
// resources while it would run, steps being started, and running steps
// (a coscheduled job as one list), each with the method by which it would
// be preempted. Applying the containers up to an index frees their
// resources on the timeline, so the space's solution test places the step
// as if those candidates were preempted.
#pragma once

#include "cm/backfill/ClusterAvailabilitySpace.h"

class ClusterAvailabilityPreemptSpace : public ClusterAvailabilitySpace {
public:
    ClusterAvailabilityPreemptSpace(cmStep *step, Hard *scheduler)
        : ClusterAvailabilitySpace(step, scheduler) {}

    // The caller holds the start and preempt collection's lock and the
    // step's lock as a promotable read lock; the retrieval takes
    // global_steppath (read), then the collection's lock (write) and the
    // step's (promotable read), and returns holding the last two.
    void retrieveResourceContainers() override;
    _clusterAvailabilitySpaceType type() override { return PM; }

    // The candidate list into the step's preemptRASMsg (RAS detail on).
    void printRASMsg();
    // Each container's debug line (DBG_SCHEDULE on).
    void printResourceContainers();
};
