/*
 * Answers a reservation exchange that the daemon opened. commandFilter decides whether the sender
 * may do so, readRequest takes in its reservations, and act replies and waits for the
 * acknowledgement. The exchange object carries the state from the request to the reply.
 */
#include "cm/daemon/ReservationSyncTransaction.h"

#include "cm/machine/cmMachine.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"

ReservationSyncInboundTransaction::ReservationSyncInboundTransaction(ZvStream &s, Machine *m)
    : InboundTransAction(s, m), exchange(string(m != nullptr ? m->name() : "")) {}

// Returns 1 to refuse and 0 to admit. A dynamic_cast of a null machine gives null, so a missing
// machine is refused by the same test as one without a job-queue daemon.
int ReservationSyncInboundTransaction::commandFilter() {
    const char *peer = machine != nullptr ? machine->name() : "";
    cmMachine *m = dynamic_cast<cmMachine *>(machine);
    if (m == nullptr || !m->get_stanza_schedd_runs_here()) {
        dprintfx(DBG_ALWAYS, "%s from %s refused: the sender runs no job-queue daemon.\n",
                 command_name(ReservationSyncCmd), peer);
        return 1;
    }
    const int version = remoteVersion();
    // Version 132 passes and 133 is refused, so a daemon that is to be asked with
    // SendAllReservations does not also start the exchange.
    if (version >= 133) {
        dprintfx(DBG_ALWAYS,
                 "%s from %s refused: a job-queue daemon of version %d synchronises its "
                 "reservations through SendAllReservations.\n",
                 command_name(ReservationSyncCmd), peer, version);
        return 1;
    }
    return 0;
}

int ReservationSyncInboundTransaction::readRequest() {
    // Remembered for dropRequest, which reports a cut-off record only if the exchange had been
    // received.
    received = exchange.receive(*stream) != 0;
    return received ? 1 : 0;
}

void ReservationSyncInboundTransaction::dropRequest() {
    // Read whole up to its end element, then cut off before its record
    // ended.
    if (received) exchange.recordCutOff();
}

void ReservationSyncInboundTransaction::act() {
    // Relies on commandFilter having turned away a null machine.
    const char *host = machine->name();
    errorCode = exchange.reply(*stream);
    if (!errorCode) return;
    dprintfx(DBG_RESERVATION, "RES_SYNC: Sending endofrecord.\n");
    dprintfx(DBG_TRANSACTION, "@@@ ReservationSync\n");
    errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "RES_SYNC: Error sending endofrecord to schedd on %s.\n", host);
        return;
    }
    stream->decode();
    dprintfx(DBG_RESERVATION, "RES_SYNC: Receiving acknowldegement from schedd.\n");
    int ack = 0;
    // Only the success of the read counts; the value of ack is not examined.
    errorCode = stream->route(ack);
    if (!errorCode)
        dprintfx(DBG_ALWAYS, "RES_SYNC: Error Receiving acknowldegement from schedd on %s.\n",
                 host);
}
