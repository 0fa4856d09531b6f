// Per-cluster arrival states of a scale-across step or of the dispatch
// cycle: which cluster has been sent what, and the lock, event and timer
// of the table's owner.
//
// Locks: _lock is the owner's (a step's _scale_across_lock, or cm's), which
// guards _clusters. Operations marked "expects _lock held" leave it to the
// caller, who usually changes several entries under one hold; the others
// take it themselves. _lock is never held while waiting on the event.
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
    // "NOT_SENT", "SENT", ...; "UNKNOWN" for anything else.
    static const char *stateName(ArrivalState s);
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

    // The cluster's state, STATE_NOT_FOUND without an entry. Expects _lock
    // held.
    ScaleAcross::ArrivalState state(ZvMCluster *cluster);
    // Sets the cluster's state, appending an entry when it has none, and
    // traces the change. Expects _lock held (write).
    void state(ZvMCluster *cluster, ScaleAcross::ArrivalState s);
    // Deletes every entry. Expects _lock held (write).
    void clear();
    // Offers the cluster again: a sent cluster goes back to STATE_NOT_SENT,
    // and the waiter is woken unless the event is already posted. A timed
    // out cluster stays; a cluster in another state, or without an entry,
    // is logged and gets none. With no cluster the waiter is only woken.
    // Expects _lock held (write).
    void postRetry(ZvMCluster *cluster);
    // Gives the cluster up: a sent cluster becomes STATE_TIMEOUT, so that
    // the waiter stops waiting for it; otherwise as postRetry. Expects
    // _lock held (write).
    void postFailure(ZvMCluster *cluster);

    // Whether a cluster is still STATE_SENT. Takes _lock (read).
    bool isPending();
    // Every STATE_SENT cluster becomes STATE_TIMEOUT and is handed to the
    // process's cluster-down handling. Takes _lock (write); the clusters are
    // handed over after it is released.
    void timeout();
    // Appends the clusters in STATE_RECEIVED to out, in table order; each
    // referenced under ref_label when one is given, else without references.
    // Takes _lock (read).
    void getReceivedClusters(SimpleVector<ZvMCluster *> &out, const char *ref_label = nullptr);

    // Blocks until the event is posted (an answer, the timer, teardown) and
    // leaves it unposted; the post's code. Expects _lock not held.
    int wait();
    // An answer arrived: wakes the waiter.
    void post();
    // An answer from cluster arrived: a cluster sent to or timed out is
    // received from now on (others are logged and kept), and the waiter is
    // woken; with no cluster it is only woken. Expects _lock held (write).
    void post(ZvMCluster *cluster);
    void resetEvent();
    // Arms the timer to post the event after seconds (clamped to the
    // timer's range).
    void startTimer(int seconds);
    void cancelTimer();
    // Whether the timer is still running: a wait that ends with it stopped
    // was ended by the time-out.
    bool timerArmed();

    Semaphore *_lock;  // the owner's; guards _clusters
    Event *_event;
    Timer *_timer;
    SimpleVector<StepCluster *> _clusters;  // owned
    string _name;

private:
    StepCluster *find(ZvMCluster *cluster);
    // What postRetry and postFailure share: a sent cluster moves to s.
    // Expects _lock held (write).
    void moveOnPost(ZvMCluster *cluster, ScaleAcross::ArrivalState s, const char *what);
};
