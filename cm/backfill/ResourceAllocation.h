// Allocations placed in the future timeline by the backfill planning.
#pragma once

#include <ctime>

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
    int instances = 0;
    time_t considered_at = 0;
    bool _persistent = false;
    // The start the planning reserved for the step on the timeline.
    time_t start_time = 0;
    time_t getStartTime() const { return start_time; }
};
