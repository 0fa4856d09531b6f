// A request to the central manager over TCP as a tool sends it: the header,
// the record with a credential of the test's munged for the given user, the
// end of record, then the one int answer.
#pragma once

#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "tests/support/TestMunged.h"

// The answer to the request of code with its record p, sent as user to the
// central manager at port; -100 when none came.
inline int credentialedRequest(int port, const char *user, int code, CmdParms &p) {
    const int word = zv_route_word(ZV_XactCommand, ZV_XactCM, code);
    if (!TestMunged::credentialAs(user, word, p.encryption_data)) return -100;
    ZvStream s(ZvSocket::connectInet("127.0.0.1", port, 10000));
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int w = word;
    if (s.route(version) <= 0 || s.route(w) <= 0 || !Element::route(s, &p) || !s.endofrecord(TRUE))
        return -100;
    s.decode();
    int ack = -100;
    return s.route(ack) > 0 ? ack : -100;
}
