// A step's scale-across data: its creation, the rebuilding of its arrival
// states from another copy of the step, the wait for the distribution and
// the clusters ready for scheduling.
#include "cm/core/cm.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"

// Creates the data once: a later call finds the pointer set and does nothing, and a step that is
// not scale-across gets none. It has to run before the other methods here, since they reach the
// data through getScaleAcross.
void cmStep::initializeScaleAcrossStepData() {
    if (scaleAcross() && _scale_across_step_data == nullptr)
        _scale_across_step_data = new ScaleAcrossStepData(this);
}

// Absent data is an assertion failure, not an answer: callers use the result without a null test,
// so ask only for a step that has been through initializeScaleAcrossStepData.
ScaleAcrossStepData *cmStep::getScaleAcross() {
    if (_scale_across_step_data == nullptr)
        ZVEXCEPT("Assertion failed: _scale_across_step_data != __null (cm/cmStep) on step %s",
                 id());
    return _scale_across_step_data;
}

// Takes the clusters from the other copy of the step. If that copy lists none, the known clusters
// go back to not sent and the job is distributed again; otherwise the table is rebuilt from the
// list.
void cmStep::reconcileStepClusters(cmStep *other) {
    ScaleAcrossClusterStates &table = getScaleAcross()->_distribute;
    UiList<ZvMCluster>::cursor_t c;
    // Only a probe for an empty list; the loop below starts again from the first cluster with the
    // same cursor.
    bool listed = other->getFirstScaleAcrossCluster(c) != nullptr;
    int sent = 0;

    ZV_LOCK_WRITE(_scale_across_lock, ZvLockName("_scale_across_lock, step=%s", id()));
    if (!listed) {
        for (int i = 0; i < table._clusters.size(); i++)
            table.state(table._clusters[i]->_cluster, ScaleAcross::STATE_NOT_SENT);
    } else {
        table.clear();
        for (ZvMCluster *cl = other->getFirstScaleAcrossCluster(c); cl != nullptr;
             cl = other->getNextScaleAcrossCluster(c)) {
            // A cluster must be both up and have a known address to count as sent. With three
            // clusters, one of them down, two become STATE_SENT, one STATE_TIMEOUT, and sent is 2.
            bool reachable = cl->flagIsSet(ZvMCluster::CLUSTER_UP) &&
                             cl->flagIsSet(ZvMCluster::CM_ADDRESS_KNOWN);
            table.state(cl, reachable ? ScaleAcross::STATE_SENT : ScaleAcross::STATE_TIMEOUT);
            if (reachable) sent++;
        }
    }
    // Released before the job is distributed or the timer started, so neither call runs under this
    // lock.
    ZV_LOCK_RELEASE(_scale_across_lock, ZvLockName("_scale_across_lock, step=%s", id()));

    if (!listed) {
        // A step in system hold keeps its clusters at not sent and is not distributed here.
        if (!systemHold() && cm_job != nullptr) cm::distribute_job(cm_job);
    } else if (sent > 0) {
        int seconds = ZvConfig::this_cluster != nullptr
                          ? ZvConfig::this_cluster->get_scale_across_scheduling_timeout()
                          : 0;
        // Started only when some cluster counts as sent; with none there is no answer to wait for.
        table.startTimer(seconds);
    }
}

void cmStep::waitForDistribute() {
    // Keeps the step alive while this thread sleeps in wait; the matching rel_ref comes last
    // because it may drop the final reference.
    get_ref("void cmStep::waitForDistribute()");
    ScaleAcrossClusterStates &table = getScaleAcross()->_distribute;
    bool timed_out = false;
    while (!timed_out && table.isPending()) {
        // A timer that is not running has posted already, or never will.
        timed_out = !table.timerArmed();
        if (!timed_out) {
            // One wake-up need not mean that all have answered. If one of two clusters answers
            // while the timer still runs, timed_out stays false and the loop tests isPending
            // again.
            table.wait();
            timed_out = !table.timerArmed();
        }
        if (timed_out) {
            dprintfx(DBG_DETAIL, "SA: Distribute: step %s timeout waiting for StepArrived\n", id());
            table.timeout();
        }
    }
    if (!timed_out)
        dprintfx(DBG_DETAIL, "SA: Distribute: step %s all StepArrived responses received\n", id());
    // Done after a timeout as well as after success. The timer goes first: an expiry between the
    // two calls would otherwise leave the event posted for the next wait.
    table.cancelTimer();
    table.resetEvent();
    dprintfx(DBG_DETAIL, "SA: Distribute: step %s is ready\n", id());
    rel_ref("void cmStep::waitForDistribute()");
}

// Adds to out the clusters found in both tables, in the order of the synchronized one; out is not
// emptied first. Synchronized A, B, C and distributed C, A give A, C. Clusters are compared by
// pointer, so both tables must hold the same object for a cluster.
void cmStep::getScaleAcrossActiveSynchronizedClusters(SimpleVector<ZvMCluster *> &out) {
    // Reconciliation empties the tables: each is read under its own lock,
    // one after the other, so no lock order arises between them.
    SimpleVector<ZvMCluster *> distributed(0, 5);
    SimpleVector<ZvMCluster *> synchronized(0, 5);
    getScaleAcross()->_distribute.getReceivedClusters(distributed);
    cm::thecm->_scale_across_synchronize.getReceivedClusters(synchronized);
    for (int i = 0; i < synchronized.size(); i++)
        for (int j = 0; j < distributed.size(); j++)
            if (synchronized[i] == distributed[j]) {
                out.insert(synchronized[i]);
                break;
            }
}
