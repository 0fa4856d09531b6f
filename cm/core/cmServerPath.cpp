// The server path's entries, its update thread, the execution daemons to
// verify and the thread that applies forwarded execution-daemon information.
#include <cerrno>

#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/core/cmVerifyStartd.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"

namespace {
// Where the functions below take both, serverpath comes before either list lock; the reverse order
// in one place could deadlock two threads.
constexpr const char *SERVERPATH_LOCK = "serverpath";
constexpr const char *UPDATE_LIST_LOCK = "update_serverpath_list";
constexpr const char *FORWARD_LIST_LOCK = "forward_startd_info_work_item_list";
constexpr const char *VERIFY_LOCK = "startds_to_verify";
constexpr const char *FORWARD_LABEL = "static void cm::process_forward_startd_info_work_items()";
// Above it the resource manager takes every name in one transaction.
constexpr int RESD_SINGLE_VERIFY_VERSION = 233;
constexpr int VERIFY_TABLE_SIZE = 47;
constexpr float VERIFY_TABLE_LOAD = 0.75f;

// The pool yields one result per item, also for an item that throws, so
// the wait ends; a stuck item still shows in the log.
void waitForResults(ResultQueue *rq, int n, int bound_ms) {
    // Counts only waits that ran out, so it is a lower bound on the real time: with a bound of
    // 1000, the third timeout logs 3000 even if results arriving in between restarted the wait.
    int waited_ms = 0;
    rq->mtx.lock();
    // The count is tested under the mutex before any wait, so results that came in early are seen
    // and n == 0 returns at once.
    while (rq->results.size() < n) {
        if (rq->cnd.timed_wait(rq->mtx, bound_ms) != ETIMEDOUT) continue;
        waited_ms += bound_ms;
        // The last result can arrive just as the wait times out; the second test avoids logging a
        // finished batch as late.
        if (rq->results.size() < n)
            dprintfx(DBG_ALWAYS, "%s: %d of %d results after %d milliseconds.\n", FORWARD_LABEL,
                     rq->results.size(), n, waited_ms);
    }
    rq->mtx.unlock();
}
}  // namespace

// Keeps three things in step: the global path, the island's path and ON_SERVERPATH. A machine that
// is already on either path ends in ZVEXCEPT. As the paths are sorted by priority, machprio must
// not change while the machine is on them, except through resort_serverpath.
void cm::enqueue_serverpath(cmMachine *machine) {
    if ((machine->machine_flags & ON_SERVERPATH) != 0 ||
        serverpath.do_enqueue(machine, machine) == 0)
        ZVEXCEPT("Machine %s already on server list.", machine->name());
    cmIsland *island = machine->cm_island;
    if (island == nullptr)
        add_machine_to_island(machine);
    else if (island->_island_serverpath.enqueue(machine, machine) == 0)
        ZVEXCEPT("Machine %s already on server list for island %s.", machine->name(),
                 island->_island_name.c_str());
    machine->machine_flags |= ON_SERVERPATH;
}

// The reverse of enqueue_serverpath; path and flag are checked against each other, and a mismatch
// raises ZVEXCEPT. cm_island is left set, so a later enqueue goes straight back to the same
// island's path.
void cm::dequeue_serverpath(cmMachine *machine) {
    if (serverpath.do_dequeue(machine) == 0)
        ZVEXCEPT("Machine %s not found in server list.", machine->name());
    if ((machine->machine_flags & ON_SERVERPATH) == 0)
        ZVEXCEPT("Machine %s on serverpath and ON_SERVERPATH=OFF.", machine->name());
    cmIsland *island = machine->cm_island;
    if (island != nullptr && island->_island_serverpath.dequeue(machine) == 0)
        ZVEXCEPT("Machine %s not found in server list for island %s.", machine->name(),
                 island->_island_name.c_str());
    machine->machine_flags &= ~ON_SERVERPATH;
}

// Expects machprio to hold the new priority already and was to hold the one the machine was sorted
// with. With was 1.0 and machprio 2.5, it is looked up at 1.0, taken off, and put back at 2.5.
// Between the two calls it is on neither path, so serverpath has to stay write-locked throughout.
void cm::resort_serverpath(cmMachine *machine, float was) {
    const float now = machine->machprio;
    // The paths find the machine by the priority it was sorted with.
    machine->machprio = was;
    dequeue_serverpath(machine);
    machine->machprio = now;
    enqueue_serverpath(machine);
}

bool cm::apply_update_serverpath_list() {
    cm *c = thecm;
    // A cheap look first: with nothing queued, the serverpath write lock is never requested.
    ZV_LOCK_READ(c->update_serverpath_lock, UPDATE_LIST_LOCK);
    int queued = c->update_serverpath_list.size();
    ZV_LOCK_RELEASE(c->update_serverpath_lock, UPDATE_LIST_LOCK);
    if (queued == 0) return false;
    UiList<cmMachine> batch;
    ZV_LOCK_WRITE(c->serverpath.lock, SERVERPATH_LOCK);
    ZV_LOCK_WRITE(c->update_serverpath_lock, UPDATE_LIST_LOCK);
    // Takes whatever is queued by now, which may be more than the count read above. The shared
    // list must end up empty here, since the calling loop repeats until it finds it so.
    batch += c->update_serverpath_list;
    // Released before the updates run, so threads adding machines wait only for the hand-over and
    // not for the whole batch.
    ZV_LOCK_RELEASE(c->update_serverpath_lock, UPDATE_LIST_LOCK);
    for (cmMachine *m = batch.delete_first(); m != nullptr; m = batch.delete_first())
        m->do_update_serverpath();
    ZV_LOCK_RELEASE(c->serverpath.lock, SERVERPATH_LOCK);
    return true;
}

void cm::process_update_serverpath_list() {
    for (;;) {
        if (apply_update_serverpath_list()) continue;
        thecm->update_serverpath_event.wait();
        // Reset comes before the next look at the list. The other way round, a post arriving
        // between look and reset would be wiped out while its machine stayed queued.
        thecm->update_serverpath_event.reset();
    }
}

void cm::addStartdToVerify(const string &name) {
    ZV_LOCK_WRITE(startds_to_verify_lock, VERIFY_LOCK);
    if (startds_to_verify == nullptr) {
        startds_to_verify = new StartdTable(VERIFY_TABLE_SIZE, VERIFY_TABLE_LOAD);
        // This reference belongs to the startds_to_verify pointer; queueStartdVerifyTx takes over
        // the pointer and gives the reference back.
        int n = startds_to_verify->get_ref(__PRETTY_FUNCTION__);
        dprintfx(
            DBG_REFCOUNT, "+REF(REFCOUNTEDHASHTABLE):0x%p count incremented to %d, label %s.\n",
            static_cast<void *>(startds_to_verify), n, "void cm::addStartdToVerify(const String&)");
    }
    // A name already in the table is not added again, so a machine reported several times before
    // the next sending is verified once.
    if (startds_to_verify->insert(name, name, 0))
        dprintfx(DBG_ALWAYS, "Add machine %s to receive verify command.\n", name.c_str());
    else
        dprintfx(DBG_DETAIL, "Machine %s is already in startds_to_verify.\n", name.c_str());
    ZV_LOCK_RELEASE(startds_to_verify_lock, VERIFY_LOCK);
}

void cm::queueStartdVerifyTx() {
    const char *label = "void cm::queueStartdVerifyTx()";
    // The set is taken out under its lock and sent after: the sending looks
    // machines up under "MachineSync", which this innermost lock comes after.
    ZV_LOCK_WRITE(startds_to_verify_lock, VERIFY_LOCK);
    StartdTable *names = startds_to_verify;
    // Names added from here on start a new table and go out with the next round.
    startds_to_verify = nullptr;
    ZV_LOCK_RELEASE(startds_to_verify_lock, VERIFY_LOCK);
    if (names == nullptr) {
        dprintfx(DBG_DETAIL, "%s: No machines in startds_to_verify.\n", label);
        return;
    }
    Machine *resd = getResdMachine();
    // -1 stands for no resource manager and falls to the per-machine branch, as does version 233;
    // 234 is the first to get the single transaction.
    int version = resd != nullptr ? resd->getLastKnownVersion() : -1;
    if (version > RESD_SINGLE_VERIFY_VERSION) {
        VerifyJobsOutboundTransaction *tx = new VerifyJobsOutboundTransaction(names);
        // Held across the queueing, so the transaction outlives the call even when no resource
        // manager is found and nothing is queued.
        tx->get_ref(label);
        queueResourceManager(tx);
        tx->rel_ref(label);
    } else {
        queueVerifyCommandsToStartds(names);
    }
    // Noted beforehand because rel_ref may delete the table; afterwards the address is only
    // printed.
    void *address = names;
    int n = names->rel_ref(label);
    dprintfx(DBG_REFCOUNT, "-REF(REFCOUNTEDHASHTABLE):0x%p count decremented to %d, label %s.\n",
             address, n, label);
}

Machine *cm::getResdMachine() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr || cluster->get_resource_manager().length() == 0) return nullptr;
    // The registry keeps its machines: no reference is needed.
    return Machine::find_machine(cluster->get_resource_manager().c_str(), 0);
}

// Finds or creates the one queue for a peer and daemon kind; port counts only on creation. The
// vector owns the queues through unique_ptr, so a returned pointer stays good when the vector
// grows.
MachineQueue *cm::verifyQueue(Machine *peer, ZV_RouteDaemon kind, int port) {
    std::lock_guard<std::mutex> hold(verify_queues_mtx);
    for (const std::unique_ptr<MachineQueue> &q : verify_queues)
        if (q->peer() == peer && q->kind() == kind) return q.get();
    verify_queues.push_back(std::make_unique<MachineQueue>(peer, kind, peer->name(), port));
    return verify_queues.back().get();
}

// Returns 0 when there is no resource manager to send to, otherwise the result of the enqueue.
int cm::queueResourceManager(OutboundTransAction *tx) {
    Machine *resd = getResdMachine();
    if (resd == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: no resource manager is configured.\n", __PRETTY_FUNCTION__);
        return 0;
    }
    ZvCluster *cluster = ZvConfig::this_cluster;
    int port = cluster != nullptr ? cluster->get_resource_mgr_stream_port() : 0;
    return verifyQueue(resd, ZV_XactResd, port)->enqueue(tx);
}

// Sends one transaction per name, each on its own machine's queue. An unknown name is logged and
// skipped, and the rest still go out. The caller's reference keeps the table alive during the
// loop.
void cm::queueVerifyCommandsToStartds(StartdTable *names) {
    const char *label = "void cm::queueVerifyCommandsToStartds(StartdTable*)";
    ZvCluster *cluster = ZvConfig::this_cluster;
    int port = cluster != nullptr ? cluster->get_startd_stream_port() : 0;
    for (StartdTable::iterator it = names->begin(); it != names->end(); ++it) {
        Machine *m = Machine::find_machine(it.key().c_str(), 0);
        if (m == nullptr) {
            dprintfx(DBG_ALWAYS, "%s: machine %s is not known; not verified.\n", label,
                     it.key().c_str());
            continue;
        }
        VerifyStartdOutboundTransaction *tx = new VerifyStartdOutboundTransaction(it.key());
        tx->get_ref(label);
        verifyQueue(m, ZV_XactStartd, port)->enqueue(tx);
        tx->rel_ref(label);
    }
}

bool cm::apply_forward_startd_info_work_items() {
    cm *c = thecm;
    ZV_LOCK_READ(c->forward_startd_info_work_item_lock, FORWARD_LIST_LOCK);
    int queued = c->forward_startd_info_work_item_list.size();
    ZV_LOCK_RELEASE(c->forward_startd_info_work_item_lock, FORWARD_LIST_LOCK);
    if (queued == 0) return false;
    UiList<WorkItem> batch;
    // Held for read until all results are in, so the path cannot change while pool threads work on
    // the batch; apply_update_serverpath_list waits that long for its write lock.
    ZV_LOCK_READ(c->serverpath.lock, SERVERPATH_LOCK);
    ZV_LOCK_WRITE(c->forward_startd_info_work_item_lock, FORWARD_LIST_LOCK);
    batch += c->forward_startd_info_work_item_list;
    ZV_LOCK_RELEASE(c->forward_startd_info_work_item_lock, FORWARD_LIST_LOCK);
    // Counted before the pool is given the batch, so the number to wait for does not depend on
    // what the pool does to the list.
    int n = batch.size();
    ResultQueue *rq = new ResultQueue;
    rq->get_ref(FORWARD_LABEL);
    c->cm_thread_pool->processWork(batch, rq);
    waitForResults(rq, n, c->forward_results_log_ms);
    ZV_LOCK_RELEASE(c->serverpath.lock, SERVERPATH_LOCK);
    // Only after the wait: until then a pool thread may still be using an item.
    for (WorkItem *w = batch.delete_first(); w != nullptr; w = batch.delete_first())
        w->rel_ref(FORWARD_LABEL);
    rq->clear();
    rq->rel_ref(FORWARD_LABEL);
    // Runs once per batch and with serverpath released, so looking up machines and queueing
    // transactions does not hold up path updates.
    c->queueStartdVerifyTx();
    return true;
}

void cm::process_forward_startd_info_work_items() {
    for (;;) {
        if (apply_forward_startd_info_work_items()) continue;
        thecm->forward_startd_info_event.wait();
        // Same order as in process_update_serverpath_list: reset, then look again, so that a post
        // is not lost.
        thecm->forward_startd_info_event.reset();
    }
}
