// A send queue: the outbound transactions for one daemon kind on one peer
// machine, sent in order by one sender thread. The owner of the peer's
// machine object keeps one queue per daemon kind.
//
// Each attempt connects (within the connect time-out), runs the
// transaction's executeCommand on the connection and closes it; a queue
// told to keep its connection sends the transactions queued at the moment
// one succeeded on the same connection, one after another, and closes it
// once the queue is empty or an attempt failed. Every read and write of an
// attempt waits at most the stall time-out for the peer: an answer that does
// not come within it fails the attempt, and its connection is closed, so a
// late answer is never read as the next one's. An attempt
// whose error code is non-zero ends the transaction; after a failed one the
// queue asks reInit: RETRY sends it again after the retry delay, as long as
// the transaction's retry limit allows; any other answer, or the limit
// reached, gives it up and tells it (transactionFailed).
// A transaction that leaves the queue gets dequeued and loses the queue's
// reference.
//
// A local queue (the constructor without an address) makes no connection:
// it runs each transaction inside this process, once, without a stream
// and without any capture sink; local transactions carry the bytes they
// work on themselves.
//
// Test seam: with a capture sink the queue hands each attempt to the sink
// instead of a connection; the sink's result is the attempt's status.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>

#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/String.h"

class ConnectionDesc;
class Machine;
class OutboundTransAction;
class ZvStream;

class MachineQueue {
public:
    using CaptureSink = std::function<int(OutboundTransAction &)>;

    static constexpr int DEFAULT_CONNECT_TIMEOUT_MS = 10000;
    static constexpr int DEFAULT_RETRY_DELAY_MS = 2000;
    static constexpr int DEFAULT_STALL_TIMEOUT_MS = 30000;

    // To the daemon on host (a name or numeric address) at port.
    MachineQueue(Machine *peer, ZV_RouteDaemon kind, const char *host, int port);
    // To the daemon on the local Unix stream socket at path.
    MachineQueue(Machine *peer, ZV_RouteDaemon kind, const char *path);
    // Local: runs peer's local transactions here, in order, never again.
    explicit MachineQueue(Machine *peer);
    // Stops the queue first (see stop).
    ~MachineQueue();
    MachineQueue(const MachineQueue &) = delete;
    MachineQueue &operator=(const MachineQueue &) = delete;

    // Takes a reference on the transaction and queues it; 0 (nothing taken)
    // once the queue is stopped.
    int enqueue(OutboundTransAction *tx) EXCLUDES(mtx);
    // Refuses new transactions, cuts an attempt in progress short, waits for
    // the sender to end and gives up everything still queued.
    void stop() EXCLUDES(mtx);
    // Waits until nothing is queued or being sent (0), or the time-out in
    // milliseconds has passed (-1); a negative time-out waits for ever.
    int waitIdle(int timeout_ms = -1) EXCLUDES(mtx);
    // Queued transactions, the one being sent included.
    int pending() EXCLUDES(mtx);

    void setConnectTimeout(int ms) EXCLUDES(mtx);
    // For peers that serve transactions on a connection until it is closed.
    void keepConnection(bool on) EXCLUDES(mtx);
    void setRetryDelay(int ms) EXCLUDES(mtx);
    // This queue's sink; an empty one sends on connections again.
    void setCaptureSink(CaptureSink sink) EXCLUDES(mtx);
    // The sink of every queue without one of its own (tests).
    static void setDefaultCaptureSink(CaptureSink sink);
    // The longest one read or write of an attempt waits for its peer, for
    // every queue of the process (at least 1 ms); a connection keeps the
    // value it was opened with.
    static void setStallTimeout(int ms);
    static int stallTimeout();

    Machine *peer() const { return machine; }
    ZV_RouteDaemon kind() const { return daemon_kind; }
    const char *target() const { return target_text.c_str(); }
    // The peer machine's name; the target without one.
    const char *peerName() const;

private:
    // The sender's open connection; desc is the stream's own descriptor.
    // The sender's thread only.
    struct Link {
        std::unique_ptr<ZvStream> stream;
        ConnectionDesc *desc = nullptr;
        void close();
    };

    static void senderThread(void *self);
    void serve() EXCLUDES(mtx);
    // One attempt; its status (the transaction's error code, 0 on failure
    // and after a stall). kept: the sender's open connection, if any; left
    // open only for a next transaction already queued.
    int attempt(OutboundTransAction &tx, Link &kept) EXCLUDES(mtx);
    int attemptOnConnection(OutboundTransAction &tx, Link &kept) EXCLUDES(mtx);
    static int attemptLocally(OutboundTransAction &tx);
    // After a failed attempt: whether to send it again.
    bool retryAfterFailure(OutboundTransAction &tx);
    void finish(OutboundTransAction *tx, bool failed);
    CaptureSink currentSink() EXCLUDES(mtx);

    Machine *const machine;
    const ZV_RouteDaemon daemon_kind;
    const string host;
    const int port;
    const string unix_path;  // empty for a TCP queue
    const string target_text;
    const bool local = false;

    // State below is guarded by mtx.
    StdMutex mtx;
    std::condition_variable cv;  // the sender's end, idleness, stop
    std::deque<OutboundTransAction *> queue GUARDED_BY(mtx);
    OutboundTransAction *in_flight GUARDED_BY(mtx) = nullptr;
    int in_flight_fd GUARDED_BY(mtx) = -1;
    bool sender_running GUARDED_BY(mtx) = false;
    bool stopping GUARDED_BY(mtx) = false;
    int connect_timeout_ms GUARDED_BY(mtx) = DEFAULT_CONNECT_TIMEOUT_MS;
    int retry_delay_ms GUARDED_BY(mtx) = DEFAULT_RETRY_DELAY_MS;
    bool keep_connection GUARDED_BY(mtx) = false;
    CaptureSink sink GUARDED_BY(mtx);
};
