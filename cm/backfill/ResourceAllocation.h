// What the backfill planning places in the future timeline: top dogs and
// scheduling-window allocations (cm/sched/SchedWindowAllocation.h). Each
// begins at one virtual space, which the timeline operations keep right as
// spaces come and go, and makes the resource-updating container that
// charges it while an availability space moves through time.
//
// All of it is used on the negotiation thread inside one backfill cycle,
// under the queues lock; nothing here locks.
#pragma once

#include <ctime>
#include <typeinfo>

#include "lib/util/ResourceAmount.h"

class ResourceUpdatingContainer;
class cmStep;

class ResourceAllocation {
public:
    ResourceAllocation() {}
    virtual ~ResourceAllocation() {}
    ResourceAllocation(const ResourceAllocation &) = delete;
    ResourceAllocation &operator=(const ResourceAllocation &) = delete;

    virtual time_t expectedEndTime() = 0;
    virtual time_t getStartTime() { return start_time; }
    virtual void setStartTime(time_t t) { start_time = t; }
    // A new container for the allocation, owned by the caller.
    virtual ResourceUpdatingContainer *createResourceUpdatingContainer() = 0;

    // The index of the virtual space the allocation begins at (-1 for a
    // persistent top dog between two cycles).
    int virtual_space = 0;
    time_t start_time = 0;
};

// A step that cannot start now, booked at its earliest future start. It
// holds one reference on its step from construction to destruction; the
// lists that name it (the central manager's allocations, the machines'
// top_dogs, the availability space's container) do not own it.
class TopDog final : public ResourceAllocation {
public:
    // Sets the step's top_dog_obj and takes a reference on it.
    explicit TopDog(cmStep *step);
    // Clears the step's top_dog_obj and releases the reference; the top
    // dog must be on no list any more.
    ~TopDog() override;

    // The step's expected end when it starts at start_time.
    time_t expectedEndTime() override;
    // A TOP_DOG_STEP container with the method TERMINATE.
    ResourceUpdatingContainer *createResourceUpdatingContainer() override;

    // Charges the top dog to the allocation list, its step's machines, the
    // class's total_top_dogs and the availability space; recordUsage does
    // not charge the step's resources (its creator does).
    void recordUsage();
    // Takes it off all of them again.
    void removeUsage();
    // removeUsage, then removes the top dog's virtual space once it is empty.
    void preempt();

    time_t consideredAt() const { return considered_at; }
    void consideredAt(time_t t) { considered_at = t; }
    bool persistent() const { return _persistent; }
    void persistent(bool p) { _persistent = p; }

    cmStep *cm_step;
    // The step's instances, per virtual space; moved by the tracker with
    // the step.
    ResourceAmount<int> instances{USED_CONNOTATION};
    time_t considered_at = 0;
    bool _persistent = false;
};

// The allocation as a top dog, or null. TopDog is final, so its exact type
// answers: a failed cast walks the whole hierarchy, and the walks over the
// allocation list meet many scheduling-window allocations.
inline TopDog *asTopDog(ResourceAllocation *allocation) {
    return allocation != nullptr && typeid(*allocation) == typeid(TopDog)
               ? static_cast<TopDog *>(allocation)
               : nullptr;
}
