// Holders of cluster resources over a time window, as the backfill planning
// sees them: a running step, a starting step, a top dog, a scheduling-window
// allocation, an advance reservation, or a list acting together. "decrease"
// takes the holder's resources from the free amounts of a range of virtual
// spaces (it runs there), "increase" gives them back (it has ended there).
// The arithmetic is the preempted-resource tracker's, which takes the
// machine locks it needs.
//
// A range operation sets the timeline's current and last interfering
// virtual space to its range for its duration and restores both: no other
// user of the timeline may run meanwhile (the backfill cycle's thread).
#pragma once

#include <ctime>
#include <list>

#include "cm/backfill/Hard.h"
#include "lib/util/String.h"

class SchedWindowAllocation;
class StartingCMStepContainer;
class TopDog;
class cmStep;

class ResourceUpdatingContainer {
public:
    enum _resourceUpdatingContainerType {
        LIST = 0,
        CM_STEP = 1,
        STARTING_CM_STEP = 2,
        TOP_DOG_STEP = 3,
        CM_RESERVATION = 4,
        SCHED_WINDOW = 5,
    };

    ResourceUpdatingContainer() {}
    virtual ~ResourceUpdatingContainer() {}
    ResourceUpdatingContainer(const ResourceUpdatingContainer &) = delete;
    ResourceUpdatingContainer &operator=(const ResourceUpdatingContainer &) = delete;

    virtual time_t getStartTime() = 0;
    virtual time_t getExpectedEndTime() = 0;
    // Over the holder's own range: from V0 (running and starting steps) or
    // the allocation's virtual space, to the last space that begins before
    // the expected end.
    virtual void increaseVirtualResources() = 0;
    virtual void decreaseVirtualResources() = 0;
    // Over spaces first to last.
    virtual void increaseVirtualResources(int first, int last) = 0;
    virtual void decreaseVirtualResources(int first, int last) = 0;
    virtual string name() = 0;
    virtual _resourceUpdatingContainerType type() = 0;
    // One DBG_SCHEDULE line (a list: its elements' lines).
    virtual void dprintfMe() = 0;

    // Only the preemption search switches it off; while off the range
    // operations do nothing.
    void turnOffResourceUpdating() { resourceUpdating = false; }
    void turnOnResourceUpdating() { resourceUpdating = true; }
    bool isResourceUpdatingOn() const { return resourceUpdating; }

protected:
    // The whole-range operation's last space for an end time: the space
    // before the first that begins at or after it (0 when that is V0),
    // else the last space.
    static int lastSpaceBefore(time_t end);

    bool resourceUpdating = true;
};

// Owns its elements: destroying the list destroys each.
class ResourceUpdatingContainerList : public ResourceUpdatingContainer,
                                      public std::list<ResourceUpdatingContainer *> {
public:
    ResourceUpdatingContainerList(time_t start, time_t end) : _start_time(start), _end_time(end) {}
    ~ResourceUpdatingContainerList() override;

    time_t getStartTime() override { return _start_time; }
    time_t getExpectedEndTime() override { return _end_time; }
    void increaseVirtualResources() override;
    void decreaseVirtualResources() override;
    void increaseVirtualResources(int first, int last) override;
    void decreaseVirtualResources(int first, int last) override;
    string name() override { return string("ResourceUpdatingContainerList"); }
    _resourceUpdatingContainerType type() override { return LIST; }
    void dprintfMe() override;

    time_t _start_time;
    time_t _end_time;
};

// A running step; holds one reference on it.
class ResourceUpdatingCMStepContainer : public ResourceUpdatingContainer {
public:
    ResourceUpdatingCMStepContainer(cmStep *step, time_t start, time_t end,
                                    _backfill_preempt_method method);
    ~ResourceUpdatingCMStepContainer() override;

    time_t getStartTime() override { return _start_time; }
    time_t getExpectedEndTime() override { return _end_time; }
    void increaseVirtualResources() override;
    void decreaseVirtualResources() override;
    void increaseVirtualResources(int first, int last) override;
    void decreaseVirtualResources(int first, int last) override;
    string name() override;
    _resourceUpdatingContainerType type() override { return CM_STEP; }
    void dprintfMe() override;

    cmStep *cm_step;
    time_t _end_time;
    time_t _start_time;
    _backfill_preempt_method preemptMethod;
};

// A starting step of the start and preempt collection; the starting
// container outlives this one.
class ResourceUpdatingStartingCMStepContainer : public ResourceUpdatingContainer {
public:
    ResourceUpdatingStartingCMStepContainer(StartingCMStepContainer *starting, time_t start,
                                            time_t end);

    time_t getStartTime() override { return _start_time; }
    time_t getExpectedEndTime() override { return expectedEndTime; }
    void increaseVirtualResources() override;
    void decreaseVirtualResources() override;
    void increaseVirtualResources(int first, int last) override;
    void decreaseVirtualResources(int first, int last) override;
    string name() override;
    _resourceUpdatingContainerType type() override { return STARTING_CM_STEP; }
    void dprintfMe() override;

    StartingCMStepContainer *s_step_c;
    time_t _start_time;
    time_t expectedEndTime;
    _backfill_preempt_method preemptMethod;  // the starting container's
};

// A top dog; the top dog outlives its container.
class ResourceUpdatingTopDogContainer : public ResourceUpdatingContainer {
public:
    ResourceUpdatingTopDogContainer(TopDog *td, _backfill_preempt_method method)
        : top_dog(td), preemptMethod(method) {}

    time_t getStartTime() override;
    time_t getExpectedEndTime() override;
    void increaseVirtualResources() override;
    void decreaseVirtualResources() override;
    void increaseVirtualResources(int first, int last) override;
    void decreaseVirtualResources(int first, int last) override;
    string name() override;
    _resourceUpdatingContainerType type() override { return TOP_DOG_STEP; }
    void dprintfMe() override;
    // The given step's expected end if it started at the top dog's start.
    virtual time_t getExpectedEndTime(cmStep *step);

    TopDog *top_dog;
    _backfill_preempt_method preemptMethod;
};

// An advance reservation: marks a time at which the planned picture
// changes; its resource operations do nothing.
class ResourceUpdatingCMReservationContainer : public ResourceUpdatingContainer {
public:
    ResourceUpdatingCMReservationContainer(time_t end, time_t start, const string &id)
        : expectedEndTime(end), startTime(start), reservationID(id) {}

    time_t getStartTime() override { return startTime; }
    time_t getExpectedEndTime() override { return expectedEndTime; }
    void increaseVirtualResources() override {}
    void decreaseVirtualResources() override {}
    void increaseVirtualResources(int, int) override {}
    void decreaseVirtualResources(int, int) override {}
    string name() override { return reservationID; }
    _resourceUpdatingContainerType type() override { return CM_RESERVATION; }
    void dprintfMe() override;

    time_t expectedEndTime;
    time_t startTime;
    string reservationID;
};

// A scheduling-window allocation; the allocation outlives its container.
class ResourceUpdatingSchedWindowAllocationContainer : public ResourceUpdatingContainer {
public:
    ResourceUpdatingSchedWindowAllocationContainer(SchedWindowAllocation *allocation, time_t end,
                                                   _backfill_preempt_method method)
        : schedWindowAllocation(allocation), expectedEndTime(end), preemptMethod(method) {}

    // The window's expected start, or now when the allocation has none.
    time_t getStartTime() override;
    time_t getExpectedEndTime() override { return expectedEndTime; }
    void increaseVirtualResources() override;
    void decreaseVirtualResources() override;
    void increaseVirtualResources(int first, int last) override;
    void decreaseVirtualResources(int first, int last) override;
    string name() override;
    _resourceUpdatingContainerType type() override { return SCHED_WINDOW; }
    void dprintfMe() override;

    SchedWindowAllocation *schedWindowAllocation;
    time_t expectedEndTime;
    _backfill_preempt_method preemptMethod;
};
