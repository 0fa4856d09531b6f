#include "lib/fwork/TransAction.h"

#include "lib/fwork/ZvStream.h"
#include "lib/sdo/RefCount.h"

TransAction::TransAction(int ec) : ref_lock(1, 0, Semaphore::SEM_DEFAULT), errorCode(ec) {}

int TransAction::get_ref(const char *) {
    return ref_count_change(ref_lock, ref_count, 1);
}

int TransAction::rel_ref(const char *) {
    int n = ref_count_change(ref_lock, ref_count, -1);
    if (n == 0) delete this;
    return n;
}

int InboundTransAction::routeFlag() {
    return stream->routeFlag();
}

int InboundTransAction::getStreamStatus() {
    if (getErrorCode() == 0) return 0;
    return stream->isEnabled() ? 1 : 0;
}

int InboundTransAction::send_ack(int ack) {
    stream->encode();
    int rc = stream->route(ack);
    if (rc <= 0) return rc;
    return stream->endofrecord(TRUE);
}

int OutboundTransAction::receive_ack(int &ack) {
    stream->decode();
    int value = ack;
    int rc = stream->route(value);
    if (rc <= 0) return rc;
    ack = value;
    return stream->skiprecord();
}

int OutboundTransAction::receive_ack() {
    int ack = -1;
    int rc = receive_ack(ack);
    if (rc > 0 && ack < 0) return 0;
    return rc;
}

void EOTCmd::do_command() {
    errorCode = stream->endofrecord(TRUE);
}
