// Bodies: lib/fwork/TransAction.cpp (own), platform/zvapi/fwork/TransAction.cpp.
// The transaction bases. Every exchange between daemons, and between a tool
// and a daemon, is one transaction object: inbound ones are made by the
// command driver (lib/fwork/CommandDriver.h) for a received code, outbound
// ones by the code that decides to send and are handed to a send queue
// (lib/fwork/MachineQueue.h).
//
// Library parts (stand-in, platform/zvapi/fwork/TransAction.cpp):
// - The two ints built as 1 and 0 are the attempt bookkeeping of reExecute:
//   attempt_done (a do_command that wants another attempt clears it with
//   attemptAgain) and attempts (the number of attempts made).
// - reExecute: one attempt. The first one writes log_trans_start; every one
//   takes the thread control the class asks for (set_thread_control), marks
//   itself done and runs do_command; the last one writes log_trans_end.
// - remoteVersion: the version agreed on the transaction's stream, or this
//   system's own before there is a stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/NetRecordStream.h"
#include "lib/fwork/RouteWord.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/Thread.h"

class Element;
class Machine;
class MachineQueue;
class ZvStream;
template <class T>
class SimpleVector;

class TransAction {
public:
    explicit TransAction(int ec);
    virtual ~TransAction() {}
    TransAction(const TransAction &) = delete;
    TransAction &operator=(const TransAction &) = delete;

    virtual int enableRoute(Element *e) = 0;
    virtual int remoteVersion() { return ZV_PROTOCOL_VERSION; }
    // Default: take the process-wide thread control. Classes that block on
    // the network or on other threads give it up instead.
    virtual void set_thread_control() { Thread::gainControl(); }
    // The attribute list the encoders send; null: none named.
    virtual SimpleVector<ZV_Specification> *specificationVector() { return nullptr; }
    // The label is for callers' own logs; nothing is logged here.
    virtual int get_ref(const char *label = nullptr);
    // At 0 the transaction deletes itself: the caller must not touch it after.
    virtual int rel_ref(const char *label = nullptr);
    // Read without the lock: for logging only.
    virtual int display_ref() { return ref_count.load(std::memory_order_relaxed); }
    virtual int routeFlag() = 0;
    virtual void do_command() = 0;
    virtual void log_trans_start() {}
    virtual void log_trans_end() {}

    int getErrorCode() const { return errorCode; }
    // Repeats the attempt until the transaction reports itself done.
    void execute() {
        while (reExecute() == 0) {
        }
    }
    // One attempt; non-zero once the transaction is done.
    int reExecute();

protected:
    // Called from do_command: the driver runs another attempt after this one.
    void attemptAgain() { attempt_done = 0; }

    std::atomic<int> ref_count{0};  // changed only through ref_count_change
    int attempt_done = 1;
    int attempts = 0;
    // Non-zero while every stream operation succeeded; 0 after a failure.
    int errorCode;
};

// An inbound transaction reads its request, the framework checks that the
// request's record ended whole, and only then does the transaction act:
// readRequest reads and neither answers nor changes anything; act answers
// and does the work. A request cut off before the end of its record is
// neither acted on nor answered, and one line says so.
class InboundTransAction : public TransAction {
public:
    // Every inbound class is built with error code 1.
    InboundTransAction(ZvStream &s, Machine *m) : TransAction(1), stream(&s), machine(m) {}
    ~InboundTransAction() override {}

    // The first attempt reads the request and skips to the end of its
    // record; act runs only when both succeeded. A later attempt (see
    // attemptAgain) acts again without reading.
    void do_command() final;

    int enableRoute(Element *) override { return 1; }
    int remoteVersion() override;
    // The route word that arrived with the transaction.
    int routeFlag() override;
    // Non-zero refuses the transaction before it runs.
    virtual int commandFilter() { return 0; }
    virtual int validateFailure() {
        errorCode = 1;
        return 1;
    }

    void setParm(void *p) { parm = p; }
    void *getParm() const { return parm; }
    Machine *getMachine() const { return machine; }
    // 0 after a failure; otherwise whether the stream still has its connection.
    int getStreamStatus();

    // One XDR int, then the end of the record sent at once. The result is the
    // first failing step's (0 or less), else the end of record's.
    int send_ack(int ack);
    int send_ack() { return send_ack(1); }

protected:
    // Reads the request's body, the stream decoding; 1 when it was read as
    // the transaction expects. Nothing is answered or changed here. The
    // default reads nothing: the body is skipped.
    virtual int readRequest() { return 1; }
    // The transaction's answer and work, once its request was read whole.
    virtual void act() = 0;
    // Lets go of what readRequest took, for a request that is not acted on.
    virtual void dropRequest() {}
    // For readRequest: why the body could not be read, logged under flags
    // only when the record ended whole, since a request cut off gets the
    // cut-off line instead. Always 0.
    int unreadable(uint64_t flags, const char *format, ...) __attribute__((format(printf, 3, 4)));

    ZvStream *stream;
    Machine *machine;
    void *parm = nullptr;

private:
    bool request_read = false;
    uint64_t read_failure_flags = 0;
    std::string read_failure;
};

enum SocketType {
    SockStream = 1,
    SockDgram = 2,
};

class OutboundTransAction : public TransAction {
public:
    enum _reinit_rc {
        DEQUEUE = 0,
        RETRY = 1,
        REMOVE = 2,
    };

    // The library's default limit of resends after the first attempt.
    static constexpr int DEFAULT_RETRY_LIMIT = 5;

    OutboundTransAction(int code, SocketType type)
        : TransAction(1), command(code), socket_type(type) {}
    ~OutboundTransAction() override {}

    // Sender and receiver kinds; each returns the previous value.
    unsigned origin(unsigned kind) {
        unsigned previous = origin_kind;
        origin_kind = kind;
        return previous;
    }
    unsigned destination(unsigned kind) {
        unsigned previous = destination_kind;
        destination_kind = kind;
        return previous;
    }
    int getCommand() const { return command; }
    SocketType socketType() const { return socket_type; }

    int enableRoute(Element *) override { return 1; }
    int remoteVersion() override;
    int routeFlag() override { return zv_route_word(origin_kind, destination_kind, command); }

    // Runs one attempt on a connected stream: the header (protocol version,
    // route word), the thread control, do_command. Returns the error code.
    virtual int executeCommand(ZvStream &s);
    virtual void enqueued(MachineQueue *) {}
    virtual void dequeued() {}
    virtual void requeue() {}
    virtual void start() {}
    virtual void purge() {}
    virtual void cancel() {}
    // Asked after a failed attempt, given the number of attempts so far.
    virtual int reInit(int) { return RETRY; }
    // Called by the send queue when it gives the transaction up undelivered
    // (reInit's answer, the retry limit passed, or the queue stopped), on the
    // thread that gives it up and with none of the queue's locks held.
    virtual void transactionFailed() {}

    // One XDR int into ack, then skip to the end of the record. A failed read
    // returns the stream's result and leaves ack unchanged.
    int receive_ack(int &ack);
    // The same, for senders that keep only the result as their error code:
    // a refusal (a negative acknowledgement) is a failure, 0.
    int receive_ack();

    int retryCount() const { return retry_count; }
    int retryLimit() const { return retry_limit; }
    void setRetryLimit(int n) { retry_limit = n; }

protected:
    friend class MachineQueue;

    int command;
    SocketType socket_type;
    ZvStream *stream = nullptr;  // set while an attempt runs on a connection
    unsigned origin_kind = ZV_XactIgnore;
    unsigned destination_kind = ZV_XactIgnore;
    // Kept by the send queue: failed attempts so far, and how many resends
    // the queue makes at most.
    int retry_count = 0;
    int retry_limit = DEFAULT_RETRY_LIMIT;
};

// Base of the transactions to another cluster's central manager.
class RemoteOutboundTransaction : public OutboundTransAction {
public:
    RemoteOutboundTransaction(int code, SocketType type) : OutboundTransAction(code, type) {}

    void setRetries(int n) { setRetryLimit(n); }
};

// Ends the exchange on a stream its user has finished with.
class EOTCmd : public OutboundTransAction {
public:
    EOTCmd() : OutboundTransAction(EOCMD, SockStream) {}

    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;
};
