// The library's parts of the transaction bases (stand-in): the attempt loop,
// the header of an outbound transaction and the agreed protocol version.
#include "lib/fwork/TransAction.h"

#include "lib/fwork/ZvStream.h"

int TransAction::reExecute() {
    if (attempts == 0) log_trans_start();
    ++attempts;
    set_thread_control();
    attempt_done = 1;
    do_command();
    if (attempt_done) log_trans_end();
    return attempt_done;
}

int InboundTransAction::remoteVersion() {
    return stream->getCommonVersion();
}

int OutboundTransAction::remoteVersion() {
    return stream != nullptr ? stream->getCommonVersion() : ZV_PROTOCOL_VERSION;
}

int OutboundTransAction::executeCommand(ZvStream &s) {
    stream = &s;
    errorCode = 1;
    int word = routeFlag();
    s.routeFlag(word);
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    if (s.route(version) <= 0 || s.route(word) <= 0) {
        errorCode = 0;
        return errorCode;
    }
    log_trans_start();
    set_thread_control();
    do_command();
    log_trans_end();
    return errorCode;
}
