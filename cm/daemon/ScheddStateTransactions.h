// The transactions that keep the central manager's picture of a job-queue
// daemon: its reset (22, 180), shutdown (24) and machine update (23 direct,
// 19 buffered), and the orders that resynchronise it after a reset: all its
// jobs (25, 181), the queue enable (118, 182) and the reservations (131).
// The wire forms are in docs/wire-protocol.md.
#pragma once

#include <vector>

#include "cm/daemon/InboundColTransAction.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/TransAction.h"

class cmMachine;
class ZvCluster;

// The resynchronisation orders: each holds a reference on the machine it
// goes to and is resent for as long as that machine's daemon is up.
class ScheddResyncOrder : public OutboundTransAction {
public:
    ScheddResyncOrder(int code, cmMachine *machine);
    ~ScheddResyncOrder() override;
    ScheddResyncOrder(const ScheddResyncOrder &) = delete;
    ScheddResyncOrder &operator=(const ScheddResyncOrder &) = delete;

    cmMachine *machine() const { return cm_machine; }

protected:
    const char *host() const;

    cmMachine *cm_machine;  // referenced; null once forgotten
};

class SendAllJobsCommand : public ScheddResyncOrder {
public:
    // code: SendAllJobsCmd or RemoteSendAllJobsCmd.
    SendAllJobsCommand(int code, cmMachine *machine);
    // Clears the machine's SEND_ALL_ACTIVE under its lock (write).
    ~SendAllJobsCommand() override;

    // For a queue that refused the order, with the machine's lock held: the
    // caller clears the flag itself, so the destructor must not.
    void forgetMachine();

    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;
    // Takes Queues; marks the daemon's steps again and resends while it is
    // up.
    int reInit(int) override;

private:
    void refetchForScaleAcross(ZvCluster *cluster, const char *fn);

    // Set when the reply could not be read, or the daemon went down while it
    // was read: the order is not resent.
    bool reply_unread = false;
};

class EnableNegotiatorQueueOutboundTransaction : public ScheddResyncOrder {
public:
    // code: EnableNegotiatorQueue or RemoteEnableNegotiatorQueue.
    EnableNegotiatorQueueOutboundTransaction(int code, cmMachine *machine);

    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;
    // Takes Queues around check_schedd, which clears the marks of a down
    // daemon's steps; resends while the daemon is up.
    int reInit(int) override;
};

class SendAllReservationsOutboundTransaction : public ScheddResyncOrder {
public:
    explicit SendAllReservationsOutboundTransaction(cmMachine *machine);

    void set_thread_control() override { Thread::loseControl(); }
    // A daemon below version 133 gets an empty request and acknowledges it;
    // a later one takes part in the reservation exchange on the same
    // connection (syncReservations). Expects the queues lock not held.
    void do_command() override;
};

class ScheddResetCommand : public InboundColTransAction {
public:
    ScheddResetCommand(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}

protected:
    // Takes Queues, then the machine's lock (write).
    void act() override;
};

class ScheddShutdownCommand : public InboundColTransAction {
public:
    ScheddShutdownCommand(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}

protected:
    // Takes Queues, then the machine's lock (write).
    void act() override;
};

class ScheddInfoCommand : public InboundColTransAction {
public:
    ScheddInfoCommand(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}

protected:
    // The machine object's bytes, up to the bound of a byte buffer.
    int readRequest() override;
    // cmMachine::scheddInfo over the bytes; it locks what it changes.
    void act() override;

private:
    std::vector<char> update;
};

class ScheddInfoInboundTransaction : public InboundColTransAction {
public:
    ScheddInfoInboundTransaction(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}
    ~ScheddInfoInboundTransaction() override;
    void set_thread_control() override { Thread::loseControl(); }

protected:
    int readRequest() override;
    // Answers a later daemon, then queues the update locally.
    void act() override;

private:
    datum *buffer = nullptr;  // owned until queued
};

// The buffered machine update (19), applied from the sender's local queue
// after the inbound transaction has answered.
class ScheddInfoLocalTransaction : public OutboundTransAction {
public:
    // Takes over data (a heap holder whose bytes are malloc'd) and a
    // reference on machine.
    ScheddInfoLocalTransaction(cmMachine *machine, datum *data);
    ~ScheddInfoLocalTransaction() override;

    void set_thread_control() override { Thread::loseControl(); }
    // cmMachine::scheddInfo over the bytes, which it releases; it locks
    // what it changes.
    void do_command() override;
    // Run once: the bytes are gone after the attempt.
    int reInit(int) override { return DEQUEUE; }

private:
    cmMachine *cm_machine;  // referenced
    datum *data;            // owned
};
