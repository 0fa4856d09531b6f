// The library's send queues (stand-in).
#include "lib/fwork/MachineQueue.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/ConnectionDesc.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/TransAction.h"
#include "lib/fwork/TransActionCounter.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"

namespace {
StdMutex default_sink_mtx;
MachineQueue::CaptureSink default_sink GUARDED_BY(default_sink_mtx);
std::atomic<int> stall_timeout_ms{MachineQueue::DEFAULT_STALL_TIMEOUT_MS};

string describe(const char *host, int port) {
    string text;
    return dprintfToBuf(text, "%s port %d", host, port);
}

// A kept connection is quiet between transactions: anything to read there
// is the peer's end of it.
bool peerEnded(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A poll error counts as ended too, since -1 is also nonzero; the caller then simply connects
    // anew.
    return ::poll(&p, 1, 0) != 0;
}

void count(Machine *m, TransActionCounter::countType type) {
    if (m != nullptr) m->getCounter()->incrData(type);
}
}  // namespace

MachineQueue::MachineQueue(Machine *peer, ZV_RouteDaemon kind, const char *host_, int port_)
    : machine(peer),
      daemon_kind(kind),
      host(host_),
      port(port_),
      target_text(describe(host_, port_)) {}

MachineQueue::MachineQueue(Machine *peer, ZV_RouteDaemon kind, const char *path)
    : machine(peer), daemon_kind(kind), port(-1), unix_path(path), target_text(path) {}

MachineQueue::MachineQueue(Machine *peer)
    : machine(peer), daemon_kind(ZV_XactCM), port(-1), target_text("local queue"), local(true) {}

MachineQueue::~MachineQueue() {
    // The sender thread works on this object's members, so destruction has to wait until it has
    // left its loop.
    stop();
}

const char *MachineQueue::peerName() const {
    return machine != nullptr ? machine->name() : target();
}

void MachineQueue::setDefaultCaptureSink(CaptureSink s) {
    StdMutexLock hold(default_sink_mtx);
    default_sink = std::move(s);
}

void MachineQueue::setStallTimeout(int ms) {
    // Zero and negative values become 1 ms.
    stall_timeout_ms = std::max(ms, 1);
}

int MachineQueue::stallTimeout() {
    return stall_timeout_ms;
}

void MachineQueue::Link::close() {
    // desc is only forgotten here, not deleted, and is cleared together with the stream so that
    // neither outlives the other in the link.
    stream.reset();
    desc = nullptr;
}

void MachineQueue::setCaptureSink(CaptureSink s) {
    StdMutexLock hold(mtx);
    sink = std::move(s);
}

void MachineQueue::setConnectTimeout(int ms) {
    StdMutexLock hold(mtx);
    connect_timeout_ms = ms;
}

void MachineQueue::keepConnection(bool on) {
    StdMutexLock hold(mtx);
    keep_connection = on;
}

void MachineQueue::setRetryDelay(int ms) {
    StdMutexLock hold(mtx);
    retry_delay_ms = std::max(ms, 0);
}

// The queue's own sink wins over the default one. A copy is returned, so the sink runs with
// neither lock held, and the two locks are never held together.
MachineQueue::CaptureSink MachineQueue::currentSink() {
    {
        StdMutexLock hold(mtx);
        if (sink) return sink;
    }
    StdMutexLock hold(default_sink_mtx);
    return default_sink;
}

// Returns 1 once the transaction is queued, even if no sender could be started, and 0 for null or
// a stopping queue. The reference taken here belongs to the queue until finish releases it.
int MachineQueue::enqueue(OutboundTransAction *tx) {
    if (tx == nullptr) return 0;
    {
        StdMutexLock hold(mtx);
        if (stopping) return 0;
    }
    // enqueued runs outside mtx: it may take the locks of what it was made for.
    tx->get_ref(__PRETTY_FUNCTION__);
    tx->enqueued(this);
    StdMutexLock hold(mtx);
    // stop() may have run while mtx was free for enqueued; queueing now would leave the
    // transaction behind with nobody to finish it, so the steps above are undone.
    if (stopping) {
        hold.unlock();
        tx->dequeued();
        tx->rel_ref(__PRETTY_FUNCTION__);
        return 0;
    }
    queue.push_back(tx);
    // One sender serves the queue. It clears this flag under the same hold of mtx in which it saw
    // the queue empty, so a transaction pushed here is not missed.
    if (sender_running) return 1;
    sender_running = true;
    hold.unlock();
    if (Thread::origin_thread == nullptr) Thread::setup();
    int rc = Thread::start(Thread::default_attrs, &MachineQueue::senderThread, this, 0,
                           "MachineQueue sender");
    if (rc < 0 && rc != -99) {
        // No sender now; the next enqueue starts one.
        hold.lock();
        sender_running = false;
        // stop() may already be waiting for sender_running to fall.
        cv.notify_all();
    }
    return 1;
}

void MachineQueue::senderThread(void *self) {
    static_cast<MachineQueue *>(self)->serve();
}

// Runs on the sender thread until the queue is empty or stopping. Transactions go one at a time,
// and mtx is released around each attempt so that others can enqueue meanwhile.
void MachineQueue::serve() {
    Link kept;
    StdMutexLock hold(mtx);
    while (!stopping && !queue.empty()) {
        OutboundTransAction *tx = queue.front();
        queue.pop_front();
        in_flight = tx;
        hold.unlock();

        bool done = attempt(*tx, kept) != 0;
        bool again = !done && !local && retryAfterFailure(*tx);

        hold.lock();
        if (again && !stopping) {
            in_flight = nullptr;
            tx->requeue();
            // Back to the front, so a retried transaction keeps its place ahead of later ones. It
            // stays counted by pending() and waitIdle() during the delay, being in the queue
            // instead of in flight.
            queue.push_front(tx);
            int delay = retry_delay_ms;
            // Only stopping ends the delay early; new transactions do not.
            cv.wait_for(hold.unique(), std::chrono::milliseconds(delay),
                        [this]() REQUIRES(mtx) { return stopping; });
            continue;
        }
        hold.unlock();
        if (!done) {
            dprintfx(DBG_ALWAYS, "%s: Giving up transaction %s to %s after %d attempts.\n",
                     __PRETTY_FUNCTION__, command_name(tx->getCommand()), target(),
                     tx->retry_count);
        }
        finish(tx, !done);
        hold.lock();
        // Idle only once the transaction has fully left.
        in_flight = nullptr;
        cv.notify_all();
    }
    sender_running = false;
    cv.notify_all();
}

// Totals count attempts, not transactions: one that succeeds on its third try adds three to the
// total and two to the failures.
int MachineQueue::attempt(OutboundTransAction &tx, Link &kept) {
    count(machine, TransActionCounter::TOTAL_OUT_TRANSACTIONS);
    // A local queue has no connection to stand in for.
    CaptureSink s = local ? nullptr : currentSink();
    int status = local ? attemptLocally(tx) : (s ? s(tx) : attemptOnConnection(tx, kept));
    if (status == 0) count(machine, TransActionCounter::FAILED_OUT_TRANSACTIONS);
    return status;
}

int MachineQueue::attemptOnConnection(OutboundTransAction &tx, Link &kept) {
    int timeout;
    {
        StdMutexLock hold(mtx);
        timeout = connect_timeout_ms;
    }
    // Checked before reuse, so that a connection the peer closed between transactions does not
    // cost this one an attempt.
    if (kept.stream && peerEnded(kept.stream->get_fd())) kept.close();
    if (!kept.stream) {
        count(machine, TransActionCounter::TOTAL_CONNECTIONS);
        int fd = unix_path.length() > 0
                     ? ZvSocket::connectUnixDescriptor(unix_path.c_str(), timeout)
                     : ZvSocket::connectInetDescriptor(host.c_str(), port, timeout);
        if (fd < 0) {
            count(machine, TransActionCounter::FAILED_CONNECTIONS);
            char buf[128];
            dprintfx(DBG_ALWAYS, "%s: Cannot connect to %s for transaction %s: %s\n",
                     __PRETTY_FUNCTION__, target(), command_name(tx.getCommand()),
                     strerror_r(-fd, buf, sizeof buf));
            return 0;
        }
        kept.desc = new ConnectionDesc(fd, stallTimeout());
        kept.stream = std::make_unique<ZvStream>(kept.desc);
    }
    {
        StdMutexLock hold(mtx);
        in_flight_fd = kept.stream->get_fd();
        // stop() may have come before in_flight_fd was set and found nothing to shut down;
        // shutting down here keeps the exchange from holding it up.
        if (stopping) ::shutdown(in_flight_fd, SHUT_RDWR);
    }
    ZvStream &s = *kept.stream;
    int known = machine != nullptr ? machine->getLastKnownVersion() : ZV_PROTOCOL_VERSION;
    // The lower of the two versions is used: with 5 known for the peer and 7 here, the stream
    // speaks 5. Without a machine, this side's own version is taken.
    s.setCommonVersion(std::min(known, ZV_PROTOCOL_VERSION));
    Thread *self = Thread::getThread();
    if (self != nullptr) self->setRemoteMachine(machine);
    int status = tx.executeCommand(s);
    Thread::loseControl();
    if (self != nullptr) self->setRemoteMachine(nullptr);
    tx.stream = nullptr;
    // A stalled exchange failed, whatever the transaction made of it: its
    // answer may still arrive on this connection.
    if (kept.desc->timedOut() != ConnectionDesc::NOT_TIMED_OUT) {
        status = 0;
        dprintfx(DBG_ALWAYS,
                 "%s: Closed the connection of transaction %s to %s: it stalled for %d ms.\n",
                 __PRETTY_FUNCTION__, command_name(tx.getCommand()), target(),
                 kept.desc->stallLimit());
    }
    bool again;
    {
        StdMutexLock hold(mtx);
        // Cleared before the link can close, so stop() never shuts down a descriptor number that
        // has since been reused.
        in_flight_fd = -1;
        // The connection is kept only if another transaction is already waiting, so none is held
        // open for an empty queue.
        again = keep_connection && status != 0 && !stopping && !queue.empty();
    }
    // A failed attempt may have left the stream inside a record.
    if (!again) kept.close();
    return status;
}

int MachineQueue::attemptLocally(OutboundTransAction &tx) {
    tx.stream = nullptr;
    // Success is assumed beforehand; do_command reports failure by setting errorCode to 0, which
    // attempt counts as failed.
    tx.errorCode = 1;
    tx.log_trans_start();
    tx.set_thread_control();
    tx.do_command();
    tx.log_trans_end();
    Thread::loseControl();
    return tx.errorCode;
}

bool MachineQueue::retryAfterFailure(OutboundTransAction &tx) {
    ++tx.retry_count;
    int rc = tx.reInit(tx.retry_count);
    // With a retry_limit of 2 and a count starting at 0, failures one and two may be retried and
    // the third gives up. reInit is called each time and can refuse earlier.
    return rc == OutboundTransAction::RETRY && tx.retry_count <= tx.retry_limit;
}

void MachineQueue::finish(OutboundTransAction *tx, bool failed) {
    if (failed) tx->transactionFailed();
    tx->dequeued();
    // Last, because this may drop the final reference; tx must not be used afterwards.
    tx->rel_ref(__PRETTY_FUNCTION__);
}

// Ends the queue for good, as stopping is never reset. It must not be called from the sender
// thread, for instance by a capture sink, since it would wait for itself.
void MachineQueue::stop() {
    std::deque<OutboundTransAction *> left;
    {
        StdMutexLock hold(mtx);
        stopping = true;
        if (in_flight_fd >= 0) ::shutdown(in_flight_fd, SHUT_RDWR);
        cv.notify_all();
        cv.wait(hold.unique(), [this]() REQUIRES(mtx) { return !sender_running; });
        left.swap(queue);
    }
    // Finished outside mtx, as in serve, because the transaction's callbacks may take other locks.
    for (OutboundTransAction *tx : left) finish(tx, true);
}

// Returns 0 once nothing is queued or in flight and -1 on timeout; a negative timeout waits
// without limit.
int MachineQueue::waitIdle(int timeout_ms) {
    StdMutexLock hold(mtx);
    auto idle = [this]() REQUIRES(mtx) { return queue.empty() && in_flight == nullptr; };
    if (timeout_ms < 0) {
        cv.wait(hold.unique(), idle);
        return 0;
    }
    return cv.wait_for(hold.unique(), std::chrono::milliseconds(timeout_ms), idle) ? 0 : -1;
}

int MachineQueue::pending() {
    StdMutexLock hold(mtx);
    return static_cast<int>(queue.size()) + (in_flight != nullptr ? 1 : 0);
}
