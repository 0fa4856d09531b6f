// A client that speaks the transaction record by hand: header (version,
// route word), a body of XDR ints, end of record, then reads one int reply.
#pragma once

#include <vector>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvStream.h"

struct WireReply {
    bool replied = false;  // one int was read
    int ack = 0;
    bool record_ended = false;  // the reply ended with its end of record
};

// Sends on the connection (owned from now on) and reads the reply.
inline WireReply wireTransaction(FileDesc *fd, int version, int word, std::vector<int> body) {
    WireReply reply;
    if (fd == nullptr) return reply;
    ZvStream s(fd);
    s.encode();
    bool sent = s.route(version) > 0 && s.route(word) > 0;
    for (int &v : body) sent = sent && s.route(v) > 0;
    if (!sent || !s.endofrecord(TRUE)) return reply;
    s.decode();
    int ack = 0;
    if (s.route(ack) <= 0) return reply;
    reply.replied = true;
    reply.ack = ack;
    reply.record_ended = s.skiprecord() != 0;
    return reply;
}
