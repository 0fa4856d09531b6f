/*
 * Keeps a table of clusters with the state of what was sent to them, and wakes the thread that
 * waits for their answers. A cluster in STATE_SENT counts as pending; an answer, a retry, a
 * failure or the time-out moves it on, and the waiter calls isPending() again after wait()
 * returns. Answers and the timer post the same event, so a wake-up alone does not say that the
 * answers are complete. The table changes under _lock, while wait() must run without it, or the
 * thread bringing the answer could not record it.
 */
#include "cm/scaleacross/ScaleAcross.h"

#include <climits>
#include <cstdint>

#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvNetProcess.h"
#include "lib/thread/Event.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Timer.h"

namespace {
constexpr const char *TABLE_LOCK = "_scale_across_lock";
// What Event::wait answers for a post by an arriving answer; the timer posts 0.
constexpr int ANSWER_POSTED = 1;
}  // namespace

const char *ScaleAcross::stateName(ArrivalState s) {
    switch (s) {
        case STATE_NOT_SENT:
            return "NOT_SENT";
        case STATE_SENT:
            return "SENT";
        case STATE_RECEIVED:
            return "RECEIVED";
        case STATE_TIMEOUT:
            return "TIMEOUT";
        case STATE_NOT_FOUND:
            return "NOT_FOUND";
    }
    // Reached by a value outside the enum, for example one cast from an integer.
    return "UNKNOWN";
}

StepCluster::StepCluster(ZvMCluster *cluster, ScaleAcross::ArrivalState state)
    : _cluster(cluster), _state(state) {
    // The reference keeps the cluster record alive while it is in the table; deleting the entry
    // gives it back.
    if (_cluster != nullptr) _cluster->get_ref("StepCluster::StepCluster");
}

StepCluster::~StepCluster() {
    if (_cluster != nullptr) _cluster->rel_ref("StepCluster::~StepCluster");
}

ScaleAcrossClusterStates::~ScaleAcrossClusterStates() {
    clear();
}

// Entries are matched by the address of the cluster record, not by its name.
StepCluster *ScaleAcrossClusterStates::find(ZvMCluster *cluster) {
    for (int i = 0; i < _clusters.size(); i++)
        if (_clusters[i]->_cluster == cluster) return _clusters[i];
    return nullptr;
}

ScaleAcross::ArrivalState ScaleAcrossClusterStates::state(ZvMCluster *cluster) {
    StepCluster *entry = find(cluster);
    // A cluster without an entry and one whose entry holds STATE_NOT_FOUND look the same to the
    // caller.
    return entry != nullptr ? entry->_state : ScaleAcross::STATE_NOT_FOUND;
}

// The cluster must not be null here, as the trace asks it for its name.
void ScaleAcrossClusterStates::state(ZvMCluster *cluster, ScaleAcross::ArrivalState s) {
    StepCluster *entry = find(cluster);
    if (entry == nullptr) {
        // The entry starts as STATE_NOT_FOUND so that the trace of a first change reads, for
        // example, NOT_FOUND->SENT.
        entry = new StepCluster(cluster, ScaleAcross::STATE_NOT_FOUND);
        _clusters.insert(entry);
    }
    ScaleAcross::ArrivalState old = entry->_state;
    entry->_state = s;
    dprintfx(DBG_DETAIL, "SA: ScaleAcrossStepCluster::state(%s, %s) %s->%s\n", _name.c_str(),
             cluster->getMyName().c_str(), ScaleAcross::stateName(old), ScaleAcross::stateName(s));
}

void ScaleAcrossClusterStates::clear() {
    // The vector holds plain pointers, so the entries are deleted before it is emptied.
    for (int i = 0; i < _clusters.size(); i++) delete _clusters[i];
    _clusters.clear();
}

void ScaleAcrossClusterStates::postRetry(ZvMCluster *cluster) {
    moveOnPost(cluster, ScaleAcross::STATE_NOT_SENT, "postRetry");
}

void ScaleAcrossClusterStates::postFailure(ZvMCluster *cluster) {
    moveOnPost(cluster, ScaleAcross::STATE_TIMEOUT, "postFailure");
}

// A sent cluster moves to s; one that timed out stays; any other state, a
// cluster without an entry among them, is logged and left as it is (no
// entry is made). Without a cluster the waiter is only woken.
void ScaleAcrossClusterStates::moveOnPost(ZvMCluster *cluster, ScaleAcross::ArrivalState s,
                                          const char *what) {
    if (cluster == nullptr) {
        dprintfx(DBG_DETAIL, "SA: %s(), wake up %s\n", what, _name.c_str());
    } else {
        ScaleAcross::ArrivalState old = state(cluster);
        if (old == ScaleAcross::STATE_SENT)
            state(cluster, s);
        else if (old != ScaleAcross::STATE_TIMEOUT)
            dprintfx(DBG_DETAIL,
                     "SA: %s(), wake up %s, cluster state %s is not STATE_SENT or "
                     "STATE_TIMEOUT.\n",
                     what, _name.c_str(), ScaleAcross::stateName(old));
    }
    // One outstanding post is enough, because the waiter looks at the table again once it wakes.
    if (!_event->isPosted()) post();
}

bool ScaleAcrossClusterStates::isPending() {
    ZV_LOCK_READ(*_lock, TABLE_LOCK);
    bool pending = false;
    for (int i = 0; i < _clusters.size() && !pending; i++)
        pending = _clusters[i]->_state == ScaleAcross::STATE_SENT;
    ZV_LOCK_RELEASE(*_lock, TABLE_LOCK);
    return pending;
}

// Works in two passes: the states change under the lock, then the clusters are handed over without
// it.
void ScaleAcrossClusterStates::timeout() {
    SimpleVector<ZvMCluster *> timed_out(0, 5);
    ZV_LOCK_WRITE(*_lock, TABLE_LOCK);
    for (int i = 0; i < _clusters.size(); i++) {
        StepCluster *entry = _clusters[i];
        // Clusters that have answered, or were put back to STATE_NOT_SENT for a retry, are not
        // treated as down.
        if (entry->_state != ScaleAcross::STATE_SENT) continue;
        state(entry->_cluster, ScaleAcross::STATE_TIMEOUT);
        // Once the lock is released another thread may clear the table and drop the entry's
        // reference; this one keeps the cluster alive until it has been handed over.
        entry->_cluster->get_ref("void ScaleAcrossClusterStates::timeout()");
        timed_out.insert(entry->_cluster);
    }
    ZV_LOCK_RELEASE(*_lock, TABLE_LOCK);
    // The cluster-down handling walks the steps and takes their locks.
    for (int i = 0; i < timed_out.size(); i++) {
        // Without a process object the clusters still become STATE_TIMEOUT, and their references
        // are still given back below.
        if (ZvNetProcess::theZvNetProcess != nullptr)
            ZvNetProcess::theZvNetProcess->startClusterDownThread(timed_out[i]);
        timed_out[i]->rel_ref("void ScaleAcrossClusterStates::timeout()");
    }
}

void ScaleAcrossClusterStates::getReceivedClusters(SimpleVector<ZvMCluster *> &out,
                                                   const char *ref_label) {
    ZV_LOCK_READ(*_lock, TABLE_LOCK);
    for (int i = 0; i < _clusters.size(); i++) {
        if (_clusters[i]->_state != ScaleAcross::STATE_RECEIVED) continue;
        ZvMCluster *c = _clusters[i]->_cluster;
        // Without a label the pointers in out rest on the table's own references, so they hold
        // only as long as the entries stay.
        if (ref_label != nullptr) c->get_ref(ref_label);
        out.insert(c);
    }
    ZV_LOCK_RELEASE(*_lock, TABLE_LOCK);
}

int ScaleAcrossClusterStates::wait() {
    // The timer counts in milliseconds and the division rounds down: 2500 left is logged as 2
    // seconds.
    dprintfx(DBG_DETAIL, "SA: wait(), waiting for a post() to %s. Will timeout in %d seconds.\n",
             _name.c_str(), _timer->remaining() / 1000);
    int code = _event->wait();
    // The event stays posted until reset; the caller tests its condition
    // again before it waits once more, so a later post is not lost.
    _event->reset();
    dprintfx(DBG_DETAIL, "SA: wait(), woke up %s\n", _name.c_str());
    return code;
}

void ScaleAcrossClusterStates::post() {
    _event->post(ANSWER_POSTED);
}

void ScaleAcrossClusterStates::post(ZvMCluster *cluster) {
    if (cluster != nullptr) {
        ScaleAcross::ArrivalState old = state(cluster);
        // A late answer still counts, so STATE_TIMEOUT becomes STATE_RECEIVED here, whereas
        // moveOnPost leaves it. A second answer finds STATE_RECEIVED, is logged and changes
        // nothing.
        if (old == ScaleAcross::STATE_SENT || old == ScaleAcross::STATE_TIMEOUT)
            state(cluster, ScaleAcross::STATE_RECEIVED);
        else
            dprintfx(DBG_DETAIL,
                     "SA: post(), wake up %s, cluster state %s is not STATE_SENT or "
                     "STATE_TIMEOUT.\n",
                     _name.c_str(), ScaleAcross::stateName(old));
    }
    dprintfx(DBG_DETAIL, "SA: post(), wake up %s\n", _name.c_str());
    post();
}

// Drops a post left over from an earlier round, which would otherwise end the next wait() at once.
void ScaleAcrossClusterStates::resetEvent() {
    _event->reset();
}

void ScaleAcrossClusterStates::startTimer(int seconds) {
    // Seconds in milliseconds overflow 32 bits above 24 days.
    int64_t ms = static_cast<int64_t>(seconds) * 1000;
    // For example, 3000000 seconds make 3000000000 ms, so the timer gets 2147483647, while the
    // trace below still shows 3000000.
    if (ms > INT_MAX) ms = INT_MAX;
    _timer->enable(static_cast<int>(ms), _event);
    dprintfx(DBG_DETAIL, "SA: Timer started for %s. Will timeout in %d seconds\n", _name.c_str(),
             seconds);
}

// The event is left alone: a post already made stays until wait() or resetEvent() clears it.
void ScaleAcrossClusterStates::cancelTimer() {
    _timer->cancel();
    dprintfx(DBG_DETAIL, "SA: Timer canceled for %s.\n", _name.c_str());
}

bool ScaleAcrossClusterStates::timerArmed() {
    return _timer->isArmed();
}
