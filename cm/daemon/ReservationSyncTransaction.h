// ReservationSync (132): a job-queue daemon below version 133 starts the
// reservation exchange itself (from 133 on this central manager opens it
// with 131). The wire form is in docs/wire-protocol.md, who may send it in
// docs/security.md.
#pragma once

#include "cm/reservation/cmReservationSync.h"
#include "lib/fwork/TransAction.h"

class ReservationSyncInboundTransaction : public InboundTransAction {
public:
    ReservationSyncInboundTransaction(ZvStream &s, Machine *m);

    // Admits only a machine whose stanza runs a job-queue daemon
    // (SCHEDD_RUNS_HERE), speaking a version below 133.
    int commandFilter() override;

protected:
    // The daemon's reservations up to its end element.
    int readRequest() override;
    void dropRequest() override;
    // The answer: this central manager's reservations and the end marker,
    // the end of record, then the daemon's acknowledgement.
    void act() override;

private:
    ReservationExchange exchange;
    bool received = false;
};
