// From which future moment on a step could run. An availability space holds
// the cluster's resource-updating containers in ascending order of expected
// end, and moves one virtual space of the timeline along those ends: moving
// past a container's end gives its resources back in the space, moving past
// a future holder's start takes them. At each position the backfill
// scheduler can try the step there; positions are ordered by time, so the
// earliest fitting one is found by bisection over the space's iterators.
//
// The cycle keeps one ClusterAvailabilityVSpace (cm::_cas, made by
// cm::getClusterAvailabilityVSpace). Every operation but the retrieval runs
// under the locks its caller holds in the backfill cycle and takes none;
// a move changes the process-wide timeline, so no other user of the
// timeline may run meanwhile.
#pragma once

#include <ctime>
#include <vector>

#include "lib/util/String.h"

class Accumulator;
class ClusterAvailabilitySpace;
class Hard;
class JobStartPreemptCollection;
class ResourceUpdatingContainer;
class SchedWindowAllocation;
class TopDog;
class cmStep;

// A position in an availability space, usable by standard bisection.
// Dereferencing moves the space there and tries the step: 1 fits, 0 not.
class ClusterAvailabilitySpaceIter {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = int;
    using difference_type = int;
    using pointer = void;
    using reference = int;

    ClusterAvailabilitySpaceIter() : _index(-1), _cas(nullptr) {}
    ClusterAvailabilitySpaceIter(int index, ClusterAvailabilitySpace *cas)
        : _index(index), _cas(cas) {}

    int operator*() const;
    operator int() const { return _index; }

    ClusterAvailabilitySpaceIter &operator++() {
        ++_index;
        return *this;
    }
    ClusterAvailabilitySpaceIter operator++(int) {
        ClusterAvailabilitySpaceIter old = *this;
        ++_index;
        return old;
    }
    ClusterAvailabilitySpaceIter &operator--() {
        --_index;
        return *this;
    }
    ClusterAvailabilitySpaceIter operator--(int) {
        ClusterAvailabilitySpaceIter old = *this;
        --_index;
        return old;
    }
    ClusterAvailabilitySpaceIter &operator+=(int d) {
        _index += d;
        return *this;
    }
    ClusterAvailabilitySpaceIter &operator-=(int d) {
        _index -= d;
        return *this;
    }
    ClusterAvailabilitySpaceIter operator+(int d) const { return {_index + d, _cas}; }
    ClusterAvailabilitySpaceIter operator-(int d) const { return {_index - d, _cas}; }
    int operator-(const ClusterAvailabilitySpaceIter &o) const { return _index - o._index; }
    bool operator==(const ClusterAvailabilitySpaceIter &o) const { return _index == o._index; }
    bool operator!=(const ClusterAvailabilitySpaceIter &o) const { return _index != o._index; }
    bool operator<(const ClusterAvailabilitySpaceIter &o) const { return _index < o._index; }
    bool operator==(int i) const { return _index == i; }
    bool operator!=(int i) const { return _index != i; }

    int _index;
    ClusterAvailabilitySpace *_cas;
};

class ClusterAvailabilitySpace {
public:
    enum _clusterAvailabilitySpaceType { PM = 0, VS = 1 };
    static constexpr int NO_SOLUTION_INDEX = 100000000;

    ClusterAvailabilitySpace(cmStep *step, Hard *scheduler);
    // freeAllocatedData's base work: the best placement and every container.
    virtual ~ClusterAvailabilitySpace();
    ClusterAvailabilitySpace(const ClusterAvailabilitySpace &) = delete;
    ClusterAvailabilitySpace &operator=(const ClusterAvailabilitySpace &) = delete;

    // Retrieves the containers; position -1.
    virtual void initialize();
    // The preemption space's move: whole-range operations of the
    // containers between the old and the new position.
    virtual void setCurrentIndex(ClusterAvailabilitySpaceIter it);
    virtual void setCurrentIndexNoUpdate(ClusterAvailabilitySpaceIter it) { _index = it._index; }
    virtual void setStep(cmStep *step) { cm_step = step; }
    virtual cmStep *getStep() { return cm_step; }
    // Back to position -1.
    virtual void reset();
    // Forgets the best solution (releases its placement).
    virtual void resetSchedulingState();
    // Tries the step at the current position: 1 fits, 0 not; keeps the
    // lowest fitting position with its placement.
    virtual int solutionExistsAtCurrentIndex();
    virtual void retrieveResourceContainers() = 0;
    virtual _clusterAvailabilitySpaceType type() = 0;
    virtual void freeAllocatedData();
    virtual void addResourceContainer(ResourceUpdatingContainer *c) { (void)c; }

    ClusterAvailabilitySpaceIter end() { return {total_resource_containers, this}; }
    // From it, the first container whose end plus d lies after limit, or end().
    ClusterAvailabilitySpaceIter nextInterference(ClusterAvailabilitySpaceIter it, int d,
                                                  time_t limit);

    int getIndex() const { return _index; }
    int getLastScheduleStepIndex() const { return lastScheduleStepIndex; }
    int getBestSolutionIndex() const { return bestSolutionIndex; }
    time_t getBestSolutionTime() const { return bestSolutionTime; }
    Accumulator *getBestSolutionAccumulator() const { return bestSolutionAccumulator; }
    int getTotalResourceContainers() const { return total_resource_containers; }
    void setTotalResourceContainers(int n) { total_resource_containers = n; }
    ResourceUpdatingContainer *getResourceContainer(int i) const;
    // The container vector itself (null until retrieved), for whoever puts
    // it into another order in place.
    std::vector<ResourceUpdatingContainer *> *resourceContainers() { return resource_containers; }

protected:
    // A retrieval's way to the running steps: the caller's collection lock
    // and step lock (when step is not null) make way for the order
    // global_steppath (read), collection (write), step (promotable read);
    // releaseStepPath lets the first go once the walk is done.
    static void exchangeLocksForStepPath(JobStartPreemptCollection *coll, cmStep *step);
    static void releaseStepPath();

    // Owned; in ascending order of expected end; null until retrieved.
    std::vector<ResourceUpdatingContainer *> *resource_containers = nullptr;
    int solutionCannotExist = 0;
    cmStep *cm_step;
    int _index = -1;
    int lastScheduleStepIndex = -1;
    int bestSolutionIndex = NO_SOLUTION_INDEX;
    time_t bestSolutionTime = 0;
    Accumulator *bestSolutionAccumulator = nullptr;  // one reference held
    Hard *hardScheduler;
    int total_resource_containers = 0;
};

// The cycle's space: every running and starting step, the timeline's
// future allocations and the set-up or active reservations.
class ClusterAvailabilityVSpace : public ClusterAvailabilitySpace {
public:
    ClusterAvailabilityVSpace(cmStep *step, Hard *scheduler)
        : ClusterAvailabilitySpace(step, scheduler) {}
    ~ClusterAvailabilityVSpace() override;

    // Moves the timeline's current virtual space to the container's end
    // (position -1: V0's time).
    void setCurrentIndex(ClusterAvailabilitySpaceIter it) override;
    // The caller holds the start and preempt collection's lock and, when
    // the space has a step, that step's lock; the retrieval takes
    // global_steppath (read), then the collection's lock (write) and the
    // step's (promotable read), and returns holding the last two.
    void retrieveResourceContainers() override;
    _clusterAvailabilitySpaceType type() override { return VS; }
    void freeAllocatedData() override;
    // Sorted in after every container with an equal or earlier end; changes
    // no amount (whoever adds has charged the holder).
    void addResourceContainer(ResourceUpdatingContainer *c) override;

    // Moves the current virtual space to time t (-1: the container's end)
    // and leaves the space at position it.
    virtual void setCurrentIndex(ClusterAvailabilitySpaceIter it, int t);
    // Removes and deletes the container at i; false when i is out of range.
    virtual bool removeResourceContainer(int i);
    // Positions of the first matching container, -1 when none.
    virtual int findStartingCMStepContainer(cmStep *step);
    virtual int findCMStepContainer(cmStep *step);
    virtual int findTopDogContainer(TopDog *td);
    virtual int findCMReservationContainer(long t, string id);
    virtual int findSchedWindowAllocationContainer(SchedWindowAllocation *a);
    // The last container that ends at or before t; -1 when none.
    virtual int computeIndexAtTime(long t);

    // Appends the containers to the step's top-dog RAS message (DP on).
    void printRASMsg();
    // With DBG_SCHEDULE, every container's line and the totals.
    void printResourceContainers();

private:
    // Among resource_containers, those starting after V0; not owned.
    std::vector<ResourceUpdatingContainer *> future_resource_containers;
    int total_unique_end_times = 0;
    int total_running_steps = 0;
};
