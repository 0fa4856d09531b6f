// What a central manager keeps beside a scale-across step: per remote
// cluster the state of the step's arrival and of the current scheduling
// exchange, the answers received and not yet consumed, each cluster's
// resources, the clusters the step runs on, and the placements made here.
// The step owns it (cmStep::_scale_across_step_data) and deletes it with
// itself.
//
// Locks: the step's _scale_across_lock guards _queue and both state tables
// (the tables' own operations take it as cm/scaleacross/ScaleAcross.h says); a remote
// cluster's "cluster_cm_lock" may be taken inside it, never the other way.
// The waits hold a reference on the step while they block, so the step and
// this object outlive every waiter.
#pragma once

#include <ctime>
#include <deque>

#include "cm/scaleacross/ScaleAcross.h"
#include "lib/thread/Event.h"
#include "lib/thread/Timer.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class Accumulator;
class MetaData;
class MetaResourceAllocation;
class MetaResponseSchedulingAid;
class ZvMCluster;
class cmStep;

// One cluster's share of a step: its resource allocations and projections
// and its scheduling aid, each referenced.
class ClusterMetaResourceAllocations {
public:
    explicit ClusterMetaResourceAllocations(ZvMCluster *cluster);  // referenced
    ~ClusterMetaResourceAllocations();
    ClusterMetaResourceAllocations(const ClusterMetaResourceAllocations &) = delete;
    ClusterMetaResourceAllocations &operator=(const ClusterMetaResourceAllocations &) = delete;

    // Each takes a reference on what it is given.
    void addResource(MetaResourceAllocation *a);
    void addProjection(MetaResourceAllocation *a);
    void setSchedulingAid(MetaResponseSchedulingAid *aid);

    SimpleVector<MetaResourceAllocation *> _meta_resources;
    SimpleVector<MetaResourceAllocation *> _meta_resource_projections;
    ZvMCluster *_cluster;
    MetaResponseSchedulingAid *_scheduling_aid;
};

class ScaleAcrossClusterResources {
public:
    ScaleAcrossClusterResources() : _allocations(0, 5), _releases(0, 5), _consumes(0, 5) {}
    ~ScaleAcrossClusterResources();
    ScaleAcrossClusterResources(const ScaleAcrossClusterResources &) = delete;
    ScaleAcrossClusterResources &operator=(const ScaleAcrossClusterResources &) = delete;

    SimpleVector<ClusterMetaResourceAllocations *> _allocations;  // owned
    Vector<int> _releases;
    Vector<int> _consumes;
};

// A placement made on this cluster for the step, from _start_time.
class ScaleAcrossLocalAccumulator {
public:
    explicit ScaleAcrossLocalAccumulator(time_t start)
        : _start_time(start), _accumulator(nullptr) {}
    ~ScaleAcrossLocalAccumulator() { setAccumulator(nullptr); }
    ScaleAcrossLocalAccumulator(const ScaleAcrossLocalAccumulator &) = delete;
    ScaleAcrossLocalAccumulator &operator=(const ScaleAcrossLocalAccumulator &) = delete;

    // Holds one reference on the placement it is given, none on null.
    void setAccumulator(Accumulator *a);
    Accumulator *accumulator() const { return _accumulator; }

    time_t _start_time;

private:
    Accumulator *_accumulator;  // referenced
};

class ScaleAcrossStepData {
public:
    explicit ScaleAcrossStepData(cmStep *step);
    // Releases what it holds, stops the timer and destroys the event last,
    // which wakes a waiter still blocked on it with -1.
    ~ScaleAcrossStepData();
    ScaleAcrossStepData(const ScaleAcrossStepData &) = delete;
    ScaleAcrossStepData &operator=(const ScaleAcrossStepData &) = delete;

    // The oldest queued answer, whose reference passes to the caller, or
    // null. Takes the table's lock (write).
    MetaData *popMetaData(ScaleAcrossClusterStates &table);
    // Takes a reference and queues the answer last. Expects the step's
    // _scale_across_lock held (write).
    void pushQueue(MetaData *answer);
    // Expect the step's _scale_across_lock held.
    bool isEmptyQueue() const { return _queue.empty(); }
    MetaData *popQueue();
    // The next answer for the table, waiting while a cluster is still
    // STATE_SENT; null when none is left or the table's timer ran out (its
    // STATE_SENT clusters are then timed out). Expects no lock held.
    MetaData *waitMetaData(ScaleAcrossClusterStates &table);
    // Expects the step's _scale_across_lock held (write).
    void clearLocalAccumulators();

    bool readyForStart() const { return _ready_for_start; }
    time_t previousT_NOW() const { return _previous_T_NOW; }
    time_t previousTopDogStartTime() const { return _previous_top_dog_start_time; }
    time_t requestedDispatchTime() const { return _requested_dispatch_time; }
    int getNumOfAssignedNodes() const { return _numOfAssignedNodes; }
    int getNumOfAssignedTasks() const { return _numOfAssignedTasks; }
    void setNumOfAssignedNodes(int n) { _numOfAssignedNodes = n; }
    void setNumOfAssignedTasks(int n) { _numOfAssignedTasks = n; }

    // ---- members, in declared order ----
    cmStep *_cm_step;               // not owned
    std::deque<MetaData *> _queue;  // each referenced; oldest first
    Timer _timer;
    Event _event;
    bool _ready_for_start;
    ScaleAcrossClusterStates _distribute;
    ScaleAcrossClusterStates _for_scheduling;
    ScaleAcrossClusterResources _cluster_resources;
    Vector<string> _run_clusters;
    time_t _previous_top_dog_start_time;
    time_t _previous_T_NOW;
    time_t _requested_dispatch_time;
    SimpleVector<ScaleAcrossLocalAccumulator *> _local_accumulators;  // owned
    int _numOfAssignedNodes;
    int _numOfAssignedTasks;
};
