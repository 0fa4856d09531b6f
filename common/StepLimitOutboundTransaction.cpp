#include "common/StepLimitOutboundTransaction.h"

#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvStream.h"

StepLimitOutboundTransaction::StepLimitOutboundTransaction(const string &id, int type)
    : OutboundTransAction(StepLimitCmd, SockStream), limit_type(type), step_id(id) {
    origin(ZV_XactCM);
    destination(ZV_XactStartd);
}

const char *StepLimitOutboundTransaction::kindText(int type) {
    return type == HARD_LIMIT ? "Hard Wall Clock" : "Soft Wall Clock";
}

void StepLimitOutboundTransaction::enqueued(MachineQueue *queue) {
    destination_host = queue->peer() != nullptr ? queue->peer()->name() : queue->target();
}

void StepLimitOutboundTransaction::do_command() {
    const char *host = destination_host.c_str();
    dprintfx(DBG_FILTER, "Sent STEP_LIMIT (%d) for %s limit for step %s to %s\n", command,
             kindText(limit_type), step_id.c_str(), host);
    stream->encode();
    if (errorCode) errorCode = stream->route(step_id);
    if (errorCode) errorCode = stream->route(limit_type);
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "Cannot send STEP_LIMIT data to %s\n", host);
        return;
    }
    int ack = -1;
    errorCode = receive_ack(ack);
    if (!errorCode) dprintfx(DBG_ALWAYS, "Error receiving STEP_LIMIT ack from %s\n", host);
}
