/*
 * Sends a query to its daemon by forming the route word, obtaining a MUNGE credential for it when
 * the target has no Unix socket, and handing the connection and writing to VerifiedRequest.
 * failure and why tell the caller at which of these stages it stopped.
 */
#include "platform/zvapi/api/QuerySender.h"

#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/VerifiedRequest.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"

std::unique_ptr<ZvStream> QuerySender::send(const QueryTarget &target, int code,
                                            QueryParms &request, Failure &failure, string &why) {
    const int word = zv_route_word(ZV_XactCommand, target.receiver, code);
    if (target.unix_path.empty()) {
        string reason;
        // The credential goes into the request itself, so it has to be there before the callback
        // below routes the request.
        if (!MungeCredential::encode(target.munge_socket.c_str(), word, request.encryption_data,
                                     reason)) {
            failure = NO_CREDENTIAL;
            why = string("no credential for the request from the munged at ") +
                  target.munge_socket.c_str() + ": " + reason;
            return nullptr;
        }
    }
    bool connected = false;
    std::string reason;
    std::unique_ptr<ZvStream> s = VerifiedRequest::send(
        target.host, target.port, target.unix_path, word,
        [&](ZvStream &out) { return Element::route(out, &request) != 0; }, reason, &connected);
    if (s == nullptr) {
        // The flag separates a daemon that was not reached from a request cut off after
        // connecting.
        failure = connected ? NOT_WRITTEN : NO_CONNECTION;
        why = string(target.daemon.c_str()) + ": " + reason.c_str();
        return nullptr;
    }
    failure = SENT;
    return s;
}
