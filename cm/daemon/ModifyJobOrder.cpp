/*
 * Sends a modification record as one element followed by an end of record, and reads no answer.
 * The order owns the record until it is destroyed; enqueued notes the host name that the error
 * line of do_command prints.
 */
#include "cm/daemon/ModifyJobOrder.h"

#include <utility>

#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"

ModifyJobOutboundTransaction::ModifyJobOutboundTransaction(std::unique_ptr<ZvModifyParms> record)
    : OutboundTransAction(JobModifyCmd, SockStream), parms(std::move(record)) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
}

void ModifyJobOutboundTransaction::enqueued(MachineQueue *q) {
    if (q == nullptr) return;
    // A queue without a peer machine is known only by its target name.
    target = q->peer() != nullptr ? string(q->peer()->name()) : string(q->target());
}

void ModifyJobOutboundTransaction::do_command() {
    stream->encode();
    errorCode = Element::route(*stream, parms.get());
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode)
        dprintfx(DBG_ALWAYS, "Cannot send JOB_MODIFY data to schedd on %s\n", target.c_str());
}
