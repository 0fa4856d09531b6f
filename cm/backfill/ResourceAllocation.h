// Allocations placed in the future timeline by the backfill planning.
#pragma once

#include <ctime>

#include "lib/util/ResourceAmount.h"

class cmStep;

class ResourceAllocation {
public:
    ResourceAllocation() {}
    virtual ~ResourceAllocation() {}
    ResourceAllocation(const ResourceAllocation &) = delete;
    ResourceAllocation &operator=(const ResourceAllocation &) = delete;
};

// A step reserved at its earliest future start.
class TopDog : public ResourceAllocation {
public:
    explicit TopDog(cmStep *step) : cm_step(step) {}

    cmStep *cm_step;
    // The virtual space of the planned start, and the step's instances on
    // the machine whose top_dogs list holds this entry, per virtual space.
    int virtual_space = 0;
    ResourceAmount<int> instances{USED_CONNOTATION};
    time_t considered_at = 0;
    bool _persistent = false;
    // The start the planning reserved for the step on the timeline.
    time_t start_time = 0;
    time_t getStartTime() const { return start_time; }
};
