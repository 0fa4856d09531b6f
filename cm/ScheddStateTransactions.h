// The transactions that keep the central manager's picture of a job-queue
// daemon: its reset (22, 180), shutdown (24) and machine update (23 direct,
// 19 buffered), and the orders that resynchronise it after a reset: all its
// jobs (25, 181), the queue enable (118, 182) and the reservations (131).
// The wire forms are in docs/wire-protocol.md.
#pragma once

#include "cm/InboundColTransAction.h"
#include "lib/fwork/TransAction.h"

class cmMachine;

// Each order holds a reference on the machine it goes to and is resent for
// as long as that machine's daemon is up.
class ScheddOrder : public OutboundTransAction {
public:
    ScheddOrder(int code, cmMachine *machine);
    ~ScheddOrder() override;
    ScheddOrder(const ScheddOrder &) = delete;
    ScheddOrder &operator=(const ScheddOrder &) = delete;

    cmMachine *machine() const { return cm_machine; }

protected:
    const char *host() const;

    cmMachine *cm_machine;  // referenced; null once forgotten
};

class SendAllJobsCommand : public ScheddOrder {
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
    // Set when the reply could not be read: the order is not resent.
    bool reply_unread = false;
};

class EnableNegotiatorQueueOutboundTransaction : public ScheddOrder {
public:
    // code: EnableNegotiatorQueue or RemoteEnableNegotiatorQueue.
    EnableNegotiatorQueueOutboundTransaction(int code, cmMachine *machine);

    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;
    int reInit(int) override;
};

class SendAllReservationsOutboundTransaction : public ScheddOrder {
public:
    explicit SendAllReservationsOutboundTransaction(cmMachine *machine);

    void set_thread_control() override { Thread::loseControl(); }
    // A daemon below version 133 gets an empty request and acknowledges it;
    // the two-way synchronisation with a later one is not built yet, so
    // that order fails and is not resent.
    void do_command() override;
    int reInit(int) override;

private:
    bool not_built = false;
};

class ScheddResetCommand : public InboundColTransAction {
public:
    ScheddResetCommand(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}
    // Takes Queues, then the machine's lock (write).
    void do_command() override;
};

class ScheddShutdownCommand : public InboundColTransAction {
public:
    ScheddShutdownCommand(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}
    // Takes Queues, then the machine's lock (write).
    void do_command() override;
};

class ScheddInfoCommand : public InboundColTransAction {
public:
    ScheddInfoCommand(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}
    void do_command() override;
};

class ScheddInfoInboundTransaction : public InboundColTransAction {
public:
    ScheddInfoInboundTransaction(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;
};
