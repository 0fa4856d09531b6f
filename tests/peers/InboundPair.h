// Serves one inbound transaction over a socket pair on the test's thread:
// the request record (its body encoded by the test) waits in the socket,
// the command driver of the class runs for the peer machine and closes its
// side, then the one-int answer, if one came, is read back.
#pragma once

#include <sys/socket.h>

#include <functional>

#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"

struct PairReply {
    bool replied = false;
    int ack = -1;
};

template <class T>
PairReply serveOverPair(Machine *peer, int sender_kind, int code,
                        const std::function<bool(ZvStream &)> &body) {
    PairReply r;
    int fds[2];
    if (peer == nullptr || socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return r;
    ZvStream daemon(new FileDesc(fds[1]));
    daemon.encode();
    int version = ZV_PROTOCOL_VERSION;
    int word = zv_route_word(sender_kind, ZV_XactCM, code);
    if (daemon.route(version) <= 0 || daemon.route(word) <= 0 || !body(daemon) ||
        !daemon.endofrecord(TRUE))
        return r;
    {
        // Closed once served: a refused request ends without an answer.
        ZvStream s(new FileDesc(fds[0]));
        s.decode();
        int v = 0, w = 0;
        if (s.route(v) <= 0 || s.route(w) <= 0) return r;
        s.routeFlag(w);
        CommandDriver<T>::run(s, peer, nullptr);
    }
    daemon.decode();
    r.replied = daemon.route(r.ack) > 0;
    return r;
}
