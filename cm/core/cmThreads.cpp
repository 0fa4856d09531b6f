// The central manager's threads: the worker pool, the three listeners whose
// opening start-up waits for, the two queue workers, the notification to the
// local master and the negotiation thread.
//
// Every listener reports its opening exactly once through handleOpenReturn;
// one whose thread could not be started is reported for by startThreads. A
// failure is not shut down on the listener's own thread (shutdown waits for
// the listeners to end, that one included): the start-up thread, which
// waits for all three reports, shuts down instead. A Unix socket on which a
// running central manager still accepts is not taken over: that start-up
// fails as a taken port does. Peers are the machines the configuration
// names, resolved from the connection.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cm/core/cm.h"
#include "cm/core/cmNames.h"
#include "cm/daemon/CollectorCmdMaster.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/TransAction.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"
#include "lib/thread/ThreadPool.h"

namespace {
constexpr int LISTENER_COUNT = 3;
constexpr int DEFAULT_COLLECTOR_STREAM_PORT = 9612;
constexpr int DEFAULT_MASTER_STREAM_PORT = 9616;
constexpr int MAX_DEFAULT_POOL_THREADS = 8;
constexpr int THREAD_COUNT_INTERVAL_MS = 300000;
// Thread::start's result when the start is queued, not failed.
constexpr int THREAD_START_QUEUED = -99;
constexpr int LIVE_SOCKET_TIMEOUT_MS = 5000;

// A listener reported a failure; set before its hold is released.
std::atomic<bool> listener_failed{false};

bool threadStarted(int rc) {
    return rc >= 0 || rc == THREAD_START_QUEUED;
}

// Whether a central manager still accepts on the socket: opening the Unix
// listener would remove the socket of that running one.
bool liveUnixSocket(const char *path) {
    if (path == nullptr) return false;
    FileDesc *live = ZvSocket::connectUnix(path, LIVE_SOCKET_TIMEOUT_MS);
    delete live;
    return live != nullptr;
}

void shutdownThread(void *process) {
    static_cast<cm *>(process)->shutdown();
}
}  // namespace

int cm::threadPoolSize(const char *env_value, long online_cpus) {
    if (env_value != nullptr) {
        long n = std::strtol(env_value, nullptr, 10);
        if (n >= 1 && n <= INT32_MAX) return static_cast<int>(n);
    }
    if (online_cpus < 1) return 1;
    return online_cpus <= MAX_DEFAULT_POOL_THREADS ? static_cast<int>(online_cpus)
                                                   : MAX_DEFAULT_POOL_THREADS;
}

void cm::startThreads() {
    int pool_threads =
        threadPoolSize(std::getenv("ZORVA_THREAD_POOL_THREADS"), sysconf(_SC_NPROCESSORS_ONLN));
    dprintfx(DBG_ALWAYS, "Creating ThreadPool with %d threads...\n", pool_threads);
    cm_thread_pool = new ThreadPool(pool_threads);

    openListeningCount(LISTENER_COUNT, __PRETTY_FUNCTION__);
    // A listener that never ran reports here, on this thread.
    int rc = startStreamConnectionThread();
    if (rc < 0) reportOpenFailure(rc, listenerAddress(streamListenInfo()));
    rc = startCollectorConnectionThread();
    if (rc < 0) reportOpenFailure(rc, listenerAddress(cmCollectorStreamListenInfo));
    // Asked once: a refused directory is logged by the asking.
    const char *unix_path = netprocessUnixPath();
    string unix_name = "Unix stream socket ";
    unix_name += unix_path != nullptr ? unix_path : commDirectory().c_str();
    if (unix_path == nullptr)
        rc = errno != 0 ? -errno : -EINVAL;
    else if (liveUnixSocket(unix_path))
        rc = -EADDRINUSE;
    else {
        // Every local user's tools may connect: the connection itself tells
        // who asks (SO_PEERCRED).
        unixListenInfo().mode = 0777;
        rc = startUnixConnectionThread();
    }
    if (rc < 0) reportOpenFailure(rc, unix_name);

    // Granted once all three listeners have reported.
    waitForListenerReports(__PRETTY_FUNCTION__);
    if (listener_failed.load()) shutdown();

    Thread::start(Thread::default_attrs, &cm::process_forward_startd_info_work_items, 0,
                  "process_forward_startd_info_work_items");
    Thread::start(Thread::default_attrs, &cm::process_update_serverpath_list, 0,
                  "process_update_serverpath_list");

    // The master of this machine; the process object keeps the queue.
    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvMachine *self = getmyZvMachine();
    master_queue = std::make_unique<MachineQueue>(
        self, ZV_XactMaster, self != nullptr ? self->name() : "localhost",
        cluster != nullptr ? cluster->get_master_stream_port() : DEFAULT_MASTER_STREAM_PORT);
    CMnotifyTxOut *notify = new CMnotifyTxOut;
    notify->get_ref("void cm::startThreads()");
    master_queue->enqueue(notify);
    notify->rel_ref("void cm::startThreads()");

    Printer *printer = Printer::defPrinter();
    if (printer != nullptr && printer->isEnabled(DBG_STATISTICS))
        display_thread_count.update_interval(THREAD_COUNT_INTERVAL_MS);

    if (cluster != nullptr && cluster->isScaleAcrossMain())
        ZvMCluster::requestRemoteCMContacts();
    else if (cluster != nullptr && cluster->isScaleAcrossLocal())
        requestMainCMContact();

    rc = Thread::start(Thread::default_attrs, &cm::negotiateThread, this, 0, "negotiateThread");
    if (!threadStarted(rc)) {
        logFatal("Cannot start new negotiation thread. rc = %d.\n", rc);
        startupFailed();
        shutdown();
    }
}

int cm::startCollectorConnectionThread() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    cmCollectorStreamListenInfo.port =
        cluster != nullptr ? cluster->get_collector_stream_port() : DEFAULT_COLLECTOR_STREAM_PORT;
    cmCollectorStreamListenInfo.setService(NegotiatorCollectorService);
    return startStreamConnectionThread(cmCollectorStreamListenInfo);
}

void cm::handleOpenReturn(int rc) {
    if (rc != 0) {
        char text[128];
        logFatal("%s: A listening socket could not be opened: %s (%s)\n", myName(),
                 strerror_r(-rc, text, sizeof text), listenerBeingOpened());
        startupFailed();
        listener_failed.store(true);
    }
    bool start_up_waits = releaseListeningCount(__PRETTY_FUNCTION__);
    if (rc == 0 || start_up_waits) return;
    // Nobody waits for this report: shut down from a thread of its own.
    if (!threadStarted(
            Thread::start(Thread::default_attrs, &shutdownThread, this, 0, "cm::shutdown")))
        shutdown();
}

// The registry keeps its machines, so the pointer stays good without a
// reference of the caller's.
// A configured cluster's central manager is let in too, though it is no
// machine of this cluster: what it may ask is checked per transaction.
Machine *cm::findPeerMachine(const char *host, const char *address) {
    if (Machine *m = ZvNetProcess::findPeerMachine(host, address)) return m;
    return address != nullptr ? ZvMCluster::centralManagerMachineAt(address) : nullptr;
}

// The framework's own listener records and the collector's are served alike:
// the base wakes and waits for every listener it started.
void cm::wakeUpListenSockets() {
    ZvNetProcess::wakeUpListenSockets();
}

void cm::waitForListenSockets() {
    ZvNetProcess::waitForListenSockets();
    // The framework's main thread comes here once shutdown has stopped
    // serving: the process ends in shutdown, never by main returning under
    // live threads.
    if (shutdownRunsElsewhere())
        for (;;) pause();
}
