// Bodies: platform/zvapi/fwork/CkptUpdateTransactions.cpp.
// The library's receivers of a step's checkpoint (93) and migration (239)
// progress and of a migration order (238): each reads one record from its
// stream; the daemon's subclass decides what the record does. And the
// sender of a migration update (239), which answers nothing of its own.
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/fwork/ZvUserCommand.h"

class CkptUpdateData;
class MigrateParms;
class MigrateUpdateData;

class CkptUpdateInboundTransaction : public InboundTransAction {
public:
    CkptUpdateInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

    // Reads the record into data; 0 when it was read, non-zero (and a line)
    // when it was not.
    int receiveData(CkptUpdateData &data);
};

class MigrateUpdateInboundTransaction : public InboundTransAction {
public:
    MigrateUpdateInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

    int receiveData(MigrateUpdateData &data);
};

// A migration order is a user's request: the subclass verifies the
// requester (initialize_for_usercommand) on the parameters it received.
class MigrateOrderInboundTransaction : public ZvUserCommand {
public:
    MigrateOrderInboundTransaction(ZvStream &s, Machine *m) : ZvUserCommand(s, m) {}

    int receiveData(MigrateParms &parms);
};

// Sends one migration update record and reads the receiver's int. Holds a
// reference on the record from construction to destruction. The sender sets
// the route kinds; retry is how many times the send queue resends the
// update after a failed attempt. The receiver's answer, whatever its value,
// ends the transaction: only an update that did not get through is resent.
class MigrateUpdateOutboundTransaction : public OutboundTransAction {
public:
    MigrateUpdateOutboundTransaction(MigrateUpdateData *data, int retry);
    ~MigrateUpdateOutboundTransaction() override;
    MigrateUpdateOutboundTransaction(const MigrateUpdateOutboundTransaction &) = delete;
    MigrateUpdateOutboundTransaction &operator=(const MigrateUpdateOutboundTransaction &) = delete;

    // The update waits on the network, never on the process-wide control.
    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;

    MigrateUpdateData *data() const { return record; }

private:
    MigrateUpdateData *record;  // referenced
};
