/*
 * Moves checkpoint and migration records between daemons over a stream. The inbound transactions
 * switch the stream to decoding, fill the caller's object and report the outcome through one
 * shared helper; the outbound one encodes its record, ends the message and waits for an
 * acknowledgement.
 */
#include "lib/fwork/CkptUpdateTransactions.h"

#include "lib/config/Machine.h"
#include "lib/config/MigrateParms.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/CkptUpdateData.h"
#include "lib/sdo/Element.h"

namespace {
// Turns the routing result, where nonzero is good, into the opposite convention of receiveData: 0
// for success, 1 for a logged failure.
int received(int ok, const char *what, Machine *from) {
    if (ok) return 0;
    dprintfx(DBG_ALWAYS, "%s: Failed to receive %s from %s.\n", dprintf_command(), what,
             from != nullptr ? from->name() : "an unknown machine");
    return 1;
}
}  // namespace

int CkptUpdateInboundTransaction::receiveData(CkptUpdateData &data) {
    stream->decode();
    return received(data.routeFastPath(*stream), "checkpoint update data", machine);
}

int MigrateUpdateInboundTransaction::receiveData(MigrateUpdateData &data) {
    stream->decode();
    return received(data.routeFastPath(*stream), "migrate update data", machine);
}

int MigrateOrderInboundTransaction::receiveData(MigrateParms &parms) {
    stream->decode();
    Element *e = &parms;
    return received(Element::route_decode(*stream, e) > 0, "migrate order parameters", machine);
}

namespace {
const char *const UPDATE_FN = "MigrateUpdateOutboundTransaction";
}

// The reference taken here and released in the destructor spans the transaction's life, as
// do_command reads the record later. data must not be null.
MigrateUpdateOutboundTransaction::MigrateUpdateOutboundTransaction(MigrateUpdateData *data,
                                                                   int retry)
    : OutboundTransAction(MigrateUpdateCmd, SockStream), record(data) {
    record->get_ref(UPDATE_FN);
    setRetryLimit(retry);
}

MigrateUpdateOutboundTransaction::~MigrateUpdateOutboundTransaction() {
    record->rel_ref(UPDATE_FN);
}

// Despite its name, errorCode is nonzero while all goes well. Each step runs only if the one
// before succeeded, so the first failure skips the rest and leads to the message.
void MigrateUpdateOutboundTransaction::do_command() {
    stream->encode();
    errorCode = record->routeFastPath(*stream);
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    int ack = -1;
    if (errorCode) errorCode = receive_ack(ack) > 0;
    if (!errorCode)
        dprintfx(DBG_ALWAYS, "%s: Cannot send the migrate update of step %s.\n", dprintf_command(),
                 record->step_id.c_str());
}
