// Per-cluster arrival states of a scale-across step or of the dispatch
// cycle: which cluster has been sent what, and the lock, event and timer
// of the table's owner.
#pragma once

#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class Event;
class Semaphore;
class Timer;
class ZvMCluster;

class ScaleAcross {
public:
    enum ArrivalState {
        STATE_NOT_SENT = 0,
        STATE_SENT = 1,
        STATE_RECEIVED = 2,
        STATE_TIMEOUT = 3,
        STATE_NOT_FOUND = 4,
    };
};

// A cluster record, referenced while the StepCluster lives, and its state.
class StepCluster {
public:
    StepCluster(ZvMCluster *cluster, ScaleAcross::ArrivalState state);
    ~StepCluster();
    StepCluster(const StepCluster &) = delete;
    StepCluster &operator=(const StepCluster &) = delete;

    ZvMCluster *_cluster;
    ScaleAcross::ArrivalState _state;
};

class ScaleAcrossClusterStates {
public:
    ScaleAcrossClusterStates(Semaphore *lock, Event *event, Timer *timer, const char *name)
        : _lock(lock), _event(event), _timer(timer), _name(name) {}
    ~ScaleAcrossClusterStates();
    ScaleAcrossClusterStates(const ScaleAcrossClusterStates &) = delete;
    ScaleAcrossClusterStates &operator=(const ScaleAcrossClusterStates &) = delete;

    Semaphore *_lock;  // the owner's; guards _clusters
    Event *_event;
    Timer *_timer;
    SimpleVector<StepCluster *> _clusters;  // owned
    string _name;
};
