// The links to the other clusters' central managers: marking a cluster up
// and down on threads of their own, the main cluster's polling of its local
// clusters, a local cluster's first contact with the main cluster and its
// notices to it.
#include <memory>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/ClusterTransactions.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "cm/timed/IntervalTimers.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/Thread.h"

namespace {

// Thread::start's result when the start is queued, not failed.
constexpr int THREAD_START_QUEUED = -99;

// A queued start answers -99, which is negative, so a plain rc >= 0 test would take it for a
// failure. startClusterChange would then give up the reference and the map entry that the waiting
// thread still needs when it runs.
bool threadStarted(int rc) {
    return rc >= 0 || rc == THREAD_START_QUEUED;
}

ZvCluster *thisCluster() {
    return ZvConfig::this_cluster;
}

}  // namespace

// ---- Starting a change ----

void cm::startClusterUpThread(ZvMCluster *cluster) {
    if (cluster == nullptr || cluster->get_cluster_up()) return;
    // Without a known address no thread is started and the cluster is not marked up here; contact
    // is asked for instead. A call made once CM_ADDRESS_KNOWN is set gets as far as the thread.
    if (!cluster->flagIsSet(ZvMCluster::CM_ADDRESS_KNOWN)) {
        if (thisCluster() != nullptr) thisCluster()->requestRemoteCMContact(cluster);
        return;
    }
    dprintfx(DBG_MULTICLUSTER, "SA: Starting thread to mark cluster %s to UP state.\n",
             cluster->getMyName().c_str());
    startClusterChange(cluster, CHANGE_UP, "cm::markClusterUpThread", &cm::markClusterUpThread);
}

void cm::startClusterDownThread(ZvMCluster *cluster) {
    if (cluster == nullptr || !cluster->get_cluster_up()) return;
    dprintfx(DBG_MULTICLUSTER, "SA: Starting thread to mark cluster %s to DOWN state.\n",
             cluster->getMyName().c_str());
    startClusterChange(cluster, CHANGE_DOWN, "cm::markClusterDownThread",
                       &cm::markClusterDownThread);
}

void cm::startResetClusterThread(ZvMCluster *cluster) {
    // Unlike the up and down starts, this one does not look at the current state: a cluster that
    // is up still has to go down and up again, and for one that is down the reset amounts to
    // marking it up.
    if (cluster == nullptr) return;
    dprintfx(DBG_MULTICLUSTER, "SA: Starting thread to reset cluster %s state.\n",
             cluster->getMyName().c_str());
    startClusterChange(cluster, CHANGE_RESET, "cm::resetClusterThread", &cm::resetClusterThread);
}

// At most one of these threads works on a cluster at a time. A key in cluster_changes means that a
// thread has been or is being started for that cluster, and the deque under the key holds the
// changes to make after the current one. Changes are thus made in the order asked for, and an up
// and a down of one cluster do not run side by side.
void cm::startClusterChange(ZvMCluster *cluster, ClusterChange change, const char *thread_name,
                            void (*body)(void *)) {
    {
        std::lock_guard<std::mutex> hold(cluster_change_mtx);
        auto running = cluster_changes.find(cluster);
        if (running != cluster_changes.end()) {
            // The running thread serves it; one request of a kind in a row
            // is enough.
            std::deque<ClusterChange> &queued = running->second;
            // Comparing with the last entry alone keeps the order: with DOWN queued, an UP gives
            // DOWN, UP; a second UP adds nothing; a further DOWN gives DOWN, UP, DOWN. The change
            // being made at the moment is not in the deque, so a repeat of that one is still
            // queued.
            if (queued.empty() || queued.back() != change) queued.push_back(change);
            return;
        }
        // Indexing creates an empty deque, which claims the cluster before the mutex is released.
        // A caller that arrives before the thread runs then queues its change instead of starting
        // a second thread.
        cluster_changes[cluster];
    }
    // This reference belongs to the thread. It is taken before the start because the thread may
    // run to its end, and release it, before Thread::start returns here.
    cluster->get_ref(__PRETTY_FUNCTION__);
    int rc = Thread::start(Thread::default_attrs, body, cluster, 0, thread_name);
    if (threadStarted(rc)) return;
    dprintfx(DBG_ALWAYS,
             change == CHANGE_RESET
                 ? "%s: Can not start new thread to reset cluster state. rc = %d\n"
                 : "%s: Can not start new thread to change cluster state. rc = %d\n",
             __PRETTY_FUNCTION__, rc);
    {
        // The claim is withdrawn because no thread will come to empty the deque. Left in place, it
        // would make later requests for this cluster queue up without being served.
        std::lock_guard<std::mutex> hold(cluster_change_mtx);
        cluster_changes.erase(cluster);
    }
    cluster->rel_ref(__PRETTY_FUNCTION__);
}

// Thread body with the plain function signature that Thread::start takes; it reaches the object
// through thecm. The constant is just the first change: others queued for the cluster, of whatever
// kind, are made by the same thread, so this one may also mark the cluster down.
void cm::markClusterUpThread(void *cluster) {
    thecm->runClusterChanges(static_cast<ZvMCluster *>(cluster), CHANGE_UP);
    // The release comes last because the cluster may be gone after it. By now runClusterChanges
    // has erased the map entry keyed by this pointer.
    static_cast<ZvMCluster *>(cluster)->rel_ref("static void cm::markClusterUpThread(void*)");
}

void cm::markClusterDownThread(void *cluster) {
    thecm->runClusterChanges(static_cast<ZvMCluster *>(cluster), CHANGE_DOWN);
    static_cast<ZvMCluster *>(cluster)->rel_ref("static void cm::markClusterDownThread(void*)");
}

void cm::resetClusterThread(void *cluster) {
    thecm->runClusterChanges(static_cast<ZvMCluster *>(cluster), CHANGE_RESET);
    static_cast<ZvMCluster *>(cluster)->rel_ref("static void cm::resetClusterThread(void*)");
}

// Makes the given change and then the queued ones until the deque is found empty. The marking
// itself runs without cluster_change_mtx, so callers can queue more changes meanwhile without
// waiting for it.
void cm::runClusterChanges(ZvMCluster *cluster, ClusterChange change) {
    for (;;) {
        switch (change) {
            case CHANGE_UP:
                markClusterUp(cluster);
                break;
            case CHANGE_DOWN:
                markClusterDown(cluster);
                break;
            case CHANGE_RESET:
                if (cluster->get_cluster_up()) markClusterDown(cluster);
                markClusterUp(cluster);
                break;
        }
        // The empty test and the erase share one hold of the mutex. A request either enters the
        // deque before the test and is served here, or finds no entry and starts a new thread.
        // Were the mutex released in between, a request could be queued and then erased unserved.
        std::lock_guard<std::mutex> hold(cluster_change_mtx);
        std::deque<ClusterChange> &queued = cluster_changes[cluster];
        if (queued.empty()) {
            cluster_changes.erase(cluster);
            return;
        }
        change = queued.front();
        queued.pop_front();
    }
}

// ---- Marking up and down ----

void cm::markClusterUp(ZvMCluster *cluster) {
    // The local string owns the characters that name points to, so it has to live as long as name
    // is used.
    string cluster_name = cluster->getMyName();
    const char *name = cluster_name.c_str();
    dprintfx(DBG_MULTICLUSTER, "%s: Attempting to mark cluster %s UP.\n", __PRETTY_FUNCTION__,
             name);
    // The answer tells whether the state really changed, so the work below is done once for each
    // change from down to up, however many requests come in.
    if (!cluster->set_cluster_up(1)) {
        dprintfx(DBG_MULTICLUSTER, "%s: Cluster %s is already up. No action taken.\n",
                 __PRETTY_FUNCTION__, name);
        return;
    }
    dprintfx(DBG_MULTICLUSTER, "%s: Cluster %s is marked UP.\n", __PRETTY_FUNCTION__, name);
    ZvCluster *c = thisCluster();
    if (c != nullptr && c->isScaleAcrossMain()) {
        // The steps' states are settled before the job-queue daemons are asked for their jobs
        // again. That second part waits for a known address; without one, clusterUpSteps has put
        // the idle steps back to not sent.
        clusterUpSteps(cluster);
        if (cluster->flagIsSet(ZvMCluster::CM_ADDRESS_KNOWN))
            send_status(&cm::sendRefetchTx, cluster);
    }
    // Reached on main and local clusters alike, whether or not the address is known already.
    if (c != nullptr) c->requestRemoteCMContact(cluster);
}

void cm::markClusterDown(ZvMCluster *cluster) {
    string cluster_name = cluster->getMyName();
    const char *name = cluster_name.c_str();
    dprintfx(DBG_MULTICLUSTER, "%s: Attempting to mark cluster %s DOWN.\n", __PRETTY_FUNCTION__,
             name);
    // As in markClusterUp, a zero answer means that nothing changed, which keeps clusterDownSteps
    // from running twice for the same loss of a cluster.
    if (!cluster->set_cluster_up(0)) {
        dprintfx(DBG_MULTICLUSTER, "%s: Cluster %s is already down. No action taken.\n",
                 __PRETTY_FUNCTION__, name);
        return;
    }
    dprintfx(DBG_MULTICLUSTER, "%s: Cluster %s is marked DOWN.\n", __PRETTY_FUNCTION__, name);
    ZvCluster *c = thisCluster();
    if (c != nullptr && c->isScaleAcrossMain()) clusterDownSteps(cluster);
}

// ---- The scale-across steps of a cluster that goes up or down ----

namespace {

// Visit function: collects the visited steps, each with a reference.
void collectStep(cmStep *step, void *steps, void *must_be_null) {
    // The two trailing arguments of do_scan arrive here untyped. The first has to be the vector to
    // fill; the second has no use and must be null, which exposes a scan started with other
    // arguments.
    if (step == nullptr || steps == nullptr || must_be_null != nullptr)
        ZVEXCEPT("Invalid entry to collectStep (%p %p %p).", static_cast<void *>(step), steps,
                 must_be_null);
    // Taken while collectSteps holds the path lock, so the step outlives the scan. clusterUpSteps
    // and clusterDownSteps release it once per collected step, whether the step is scale-across or
    // not.
    step->get_ref(nullptr);
    static_cast<SimpleVector<cmStep *> *>(steps)->insert(step);
}

// True for the states that come after a send. A timed-out entry counts because the step did go out
// to the cluster; STATE_NOT_FOUND and STATE_NOT_SENT give false.
bool outstanding(ScaleAcross::ArrivalState s) {
    return s == ScaleAcross::STATE_SENT || s == ScaleAcross::STATE_RECEIVED ||
           s == ScaleAcross::STATE_TIMEOUT;
}

int schedulingTimeout() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c != nullptr ? c->get_scale_across_scheduling_timeout() : 0;
}

}  // namespace

// Steps are collected under the path lock and handled after it is
// released, so that none is locked inside it.
static void collectSteps(cm *process, SimpleVector<cmStep *> &steps) {
    BT_Path::Level level;
    // A read lock is enough: the scan takes references and fills the caller's vector but leaves
    // the path as it is.
    ZV_LOCK_READ(process->global_steppath.lock, "global_steppath");
    process->global_steppath.do_scan(level, &collectStep, &steps, nullptr);
    ZV_LOCK_RELEASE(process->global_steppath.lock, "global_steppath");
}

// Adjusts each scale-across step's entry for a cluster that has come up. With a known address, an
// idle step whose entry is timed out goes back to sent and its timer is started; a step in another
// state keeps the timed-out entry, but the timer is started all the same. With no known address,
// an idle step's entry becomes not sent and no timer is started.
void cm::clusterUpSteps(ZvMCluster *cluster) {
    SimpleVector<cmStep *> steps(0, 16);
    collectSteps(this, steps);
    for (int i = 0; i < steps.size(); i++) {
        cmStep *step = steps[i];
        if (step->scaleAcross()) {
            step->initializeScaleAcrossStepData();
            ScaleAcrossClusterStates &table = step->getScaleAcross()->_distribute;
            bool start_timer = false;
            // The step lock keeps state() steady while the table changes under the second lock.
            // clusterDownSteps takes the two in the same order; a path taking them the other way
            // round could deadlock with these.
            ZV_STEP_LOCK_READ(step->stepLock(), step->id());
            ZV_LOCK_WRITE(step->_scale_across_lock,
                          ZvLockName("_scale_across_lock, step=%s", step->id()));
            bool idle = step->state() == STATE_IDLE;
            ScaleAcross::ArrivalState old = table.state(cluster);
            if (cluster->flagIsSet(ZvMCluster::CM_ADDRESS_KNOWN)) {
                if (outstanding(old)) {
                    if (idle) table.state(cluster, ScaleAcross::STATE_SENT);
                    start_timer = true;
                }
            } else if (idle) {
                table.state(cluster, ScaleAcross::STATE_NOT_SENT);
            }
            ZV_LOCK_RELEASE(step->_scale_across_lock,
                            ZvLockName("_scale_across_lock, step=%s", step->id()));
            ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
            if (start_timer) table.startTimer(schedulingTimeout());
        }
        step->rel_ref(__PRETTY_FUNCTION__);
    }
}

// Say cluster A goes down while a pending step has A sent, B received and C not sent. A becomes
// timed out, B goes back to sent, C stays as it is, and the step's job-queue daemon is told. For
// an idle step only A's entry changes, and no message goes out.
void cm::clusterDownSteps(ZvMCluster *cluster) {
    SimpleVector<cmStep *> steps(0, 16);
    collectSteps(this, steps);
    // One group of step ids per job-queue daemon, in the order first met.
    SimpleVector<cmMachine *> machines(0, 5);
    std::vector<std::unique_ptr<SimpleVector<string> > > ids;
    for (int i = 0; i < steps.size(); i++) {
        cmStep *step = steps[i];
        if (step->scaleAcross()) {
            step->initializeScaleAcrossStepData();
            ScaleAcrossClusterStates &table = step->getScaleAcross()->_distribute;
            bool resend = false;
            ZV_STEP_LOCK_READ(step->stepLock(), step->id());
            ZV_LOCK_WRITE(step->_scale_across_lock,
                          ZvLockName("_scale_across_lock, step=%s", step->id()));
            // A step that was not sent to this cluster is left alone, its entries for other
            // clusters included.
            if (outstanding(table.state(cluster))) {
                bool idle = step->state() == STATE_IDLE;
                bool pending = step->state() == STATE_PENDING;
                for (int k = 0; k < table._clusters.size(); k++) {
                    StepCluster *sc = table._clusters[k];
                    if (sc->_cluster == cluster) {
                        if (idle || pending) table.state(cluster, ScaleAcross::STATE_TIMEOUT);
                    } else if (sc->_state == ScaleAcross::STATE_RECEIVED && pending) {
                        table.state(sc->_cluster, ScaleAcross::STATE_SENT);
                        resend = true;
                    }
                }
            }
            cmMachine *m = resend ? step->cm_machine : nullptr;
            if (m != nullptr) {
                // The two vectors run in parallel: ids[g] belongs to machines[g]. Steps s1, s2 and
                // s3 from machines M, N and M give the machines M, N and the groups {s1, s3},
                // {s2}, so two transactions go out, not three.
                int g = 0;
                while (g < machines.size() && machines[g] != m) g++;
                if (g == machines.size()) {
                    // One reference for each group, not for each step; it holds the machine until
                    // its transaction has been queued in the last loop.
                    m->get_ref(__PRETTY_FUNCTION__);
                    machines.insert(m);
                    ids.push_back(std::make_unique<SimpleVector<string> >(0, 5));
                }
                ids[g]->insert(string(step->id()));
            }
            ZV_LOCK_RELEASE(step->_scale_across_lock,
                            ZvLockName("_scale_across_lock, step=%s", step->id()));
            ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
            if (resend) table.startTimer(schedulingTimeout());
        }
        step->rel_ref(__PRETTY_FUNCTION__);
    }
    string name = cluster->getMyName();
    for (int g = 0; g < machines.size(); g++) {
        auto *tx = new ClusterDownOutboundTx(name, *ids[g]);
        // A reference of our own around the queueing, so that the transaction lasts until
        // queueSchedd has returned even if the queue is done with it sooner.
        tx->get_ref(__PRETTY_FUNCTION__);
        machines[g]->queueSchedd(tx);
        tx->rel_ref(__PRETTY_FUNCTION__);
        machines[g]->rel_ref(__PRETTY_FUNCTION__);
    }
}

// ---- Asking the job-queue daemons for their jobs again ----

int cm::sendRefetchTx(cmMachine *machine, void *cluster) {
    // markClusterUp hands this function to send_status with the cluster as the untyped argument. A
    // machine whose job-queue daemon is not running is passed over. The answer is 1 in both cases,
    // so it does not tell whether anything was queued.
    if (machine->get_schedd_state() != scheddRunning) return 1;
    auto *tx = new RefetchJobsOutboundTx;
    tx->addClusterName(static_cast<ZvMCluster *>(cluster)->getMyName());
    tx->get_ref("static int cm::sendRefetchTx(cmMachine*, void*)");
    machine->queueSchedd(tx);
    tx->rel_ref("static int cm::sendRefetchTx(cmMachine*, void*)");
    return 1;
}

// ---- Polling, first contact and notices ----

void cm::pollingLocalCM() {
    dprintfx(DBG_DETAIL, "SA: polling local CMs.\n");
    ZvCluster *c = thisCluster();
    ZvMCluster *own = c != nullptr ? c->getMCluster() : nullptr;
    if (own == nullptr) return;
    int cursor;
    for (ZvMCluster *mc = own->getFirstRemoteCluster(cursor); mc != nullptr;
         mc = own->getNextRemoteCluster(cursor)) {
        // A poll goes just to clusters that are still down, and the main cluster is left out since
        // it is not one of the local ones.
        if (!mc->get_main_scale_across_cluster() && !mc->get_cluster_up()) {
            auto *poll = new PollingLocalCMOutboundTransaction(mc);
            poll->get_ref("void cm::pollingLocalCM()");
            dprintfx(DBG_MULTICLUSTER, "SA: queue polling request for local CM, %s.\n",
                     mc->getMyName().c_str());
            mc->forceQueueCM(poll);
            poll->rel_ref("void cm::pollingLocalCM()");
        }
        // The walk hands out each cluster with a reference, so skipped clusters must reach this
        // line too; a continue placed above it would leak one.
        mc->rel_ref("void cm::pollingLocalCM()");
    }
    own->rel_ref("void cm::pollingLocalCM()");
}

void MonitorLocalCMs::IntervalAction() {
    dprintfx(DBG_TRANSACTION, "MonitorLocalCMs::IntervalAction: Entered\n");
    // With no central manager object set, the round is skipped.
    if (cm::thecm != nullptr) cm::thecm->pollingLocalCM();
    dprintfx(DBG_TRANSACTION, "MonitorLocalCMs::IntervalAction: Exiting\n");
}

void cm::requestMainCMContact() {
    ZvCluster *c = thisCluster();
    ZvMCluster *own = c != nullptr ? c->getMCluster() : nullptr;
    if (own == nullptr) return;
    ZvMCluster *main_cluster = c->getMainCluster();
    if (main_cluster == nullptr) {
        own->rel_ref("void cm::requestMainCMContact()");
        return;
    }
    // Its central manager's address: the reset notice that follows the
    // contact goes there, and its polls are known by it.
    own->requestRemoteCMContact(main_cluster);
    ZvMClusterUsage *usage = own->clusterUsage(main_cluster);
    auto *tx = new FirstRemoteCMContactOutboundTransaction(main_cluster, usage, own->getMyName());
    tx->setRetries(6);
    int count = tx->get_ref("void cm::requestMainCMContact()");
    dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n",
             __PRETTY_FUNCTION__, static_cast<void *>(tx), count);
    // Null when no inbound job-queue daemon is configured for the main cluster. The transaction is
    // then not queued, and the release at the end drops the reference taken above.
    ZvMachine *schedd = tx->firstSchedd();
    if (schedd != nullptr) {
        schedd->queueRemoteSchedd(tx);
        schedd->rel_ref("void cm::requestMainCMContact()");
    } else {
        dprintfx(DBG_ALWAYS,
                 "%s: No inbound job-queue daemon is configured for the main cluster %s: the "
                 "contact transaction cannot be queued.\n",
                 __PRETTY_FUNCTION__, main_cluster->getMyName().c_str());
    }
    // The coming count is worked out and logged before the release, because rel_ref may delete the
    // transaction: a present count of 2 is logged as 1.
    count = tx->display_ref() - 1;
    dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n",
             __PRETTY_FUNCTION__, static_cast<void *>(tx), count);
    tx->rel_ref("void cm::requestMainCMContact()");
    main_cluster->rel_ref("void cm::requestMainCMContact()");
    own->rel_ref("void cm::requestMainCMContact()");
}

// Limits which commands a central manager's machine may send; other machines are not restricted
// here. JobNewCmd, for example, gives false from a central manager's machine and true from another
// one. A new command between central managers needs a case here as well as a handler in
// cm::initialize.
bool cm::peerMaySend(Machine *m, int code) {
    if (!ZvMCluster::isCentralManagerMachine(m)) return true;
    switch (code) {
        case MoveJobCmd:
        case MetaCmd:
        case PollingLocalCMCmd:
        case LocalCMResetCmd:
        case LocalCMShutdownCmd:
            return true;
        default:
            return false;
    }
}

void cm::scaleAcrossSynchronizeTimeout() {
    // This lock is the central manager's own, not the one of the same name in each step. The flag
    // and the step id are reset under a single hold, so a reader holding the lock does not see one
    // without the other.
    ZV_LOCK_WRITE(_scale_across_lock, "_scale_across_lock");
    _scale_across_synchronized = false;
    _scale_across_synchronized_step_id = "";
    ZV_LOCK_RELEASE(_scale_across_lock, "_scale_across_lock");
}

void cm::notifyMainClusterOfShutdown() {
    ZvCluster *c = thisCluster();
    // Only a local cluster has a main cluster to tell; elsewhere the shutdown goes on at once.
    if (c == nullptr || !c->isScaleAcrossLocal()) return;
    ZvMCluster *main_cluster = c->getMainCluster();
    if (main_cluster == nullptr) return;
    // Released by the notice when it leaves its queue, sent or given up.
    auto *done = new Semaphore(0, 0, Semaphore::SEM_DEFAULT);
    auto *notice = new LocalCMShutdownOutboundTransaction(done, nullptr);
    notice->get_ref("void cm::shutdown()");
    int queued = main_cluster->queueCM(notice);
    notice->rel_ref("void cm::shutdown()");
    // The shared pointer keeps the queue object alive during the wait, even if the cluster lets go
    // of it meanwhile.
    std::shared_ptr<MachineQueue> q = main_cluster->cmQueue();
    if (!queued || q == nullptr || q->waitIdle(SHUTDOWN_NOTICE_WAIT_MS) == 0) {
        // The notice works through this pointer, so its post is awaited before the semaphore is
        // deleted.
        done->p();
        delete done;
    } else {
        // The notice still holds the semaphore: it stays for the process's
        // last moments.
        dprintfx(DBG_ALWAYS,
                 "%s: The shutdown notice to the main cluster %s was not done within %d "
                 "seconds; shutting down without it.\n",
                 __PRETTY_FUNCTION__, main_cluster->getMyName().c_str(),
                 SHUTDOWN_NOTICE_WAIT_MS / 1000);
    }
    main_cluster->rel_ref("void cm::shutdown()");
}
