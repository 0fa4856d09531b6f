// A client that speaks the transaction record by hand: header (version,
// route word), a body of XDR ints, end of record, then reads one int reply.
#pragma once

#include <functional>
#include <vector>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvStream.h"

struct WireReply {
    bool replied = false;  // one int was read
    int ack = 0;
    bool record_ended = false;  // the reply ended with its end of record
};

// Sends the header and what body writes (false when it could not) on the
// connection (owned from now on), ends the record and reads the reply.
inline WireReply wireExchange(FileDesc *fd, int version, int word,
                              const std::function<bool(ZvStream &)> &body) {
    WireReply reply;
    if (fd == nullptr) return reply;
    ZvStream s(fd);
    s.encode();
    bool sent = s.route(version) > 0 && s.route(word) > 0 && body(s);
    if (!sent || !s.endofrecord(TRUE)) return reply;
    s.decode();
    int ack = 0;
    if (s.route(ack) <= 0) return reply;
    reply.replied = true;
    reply.ack = ack;
    reply.record_ended = s.skiprecord() != 0;
    return reply;
}

// The same with a body of ints.
inline WireReply wireTransaction(FileDesc *fd, int version, int word, std::vector<int> body) {
    return wireExchange(fd, version, word, [&body](ZvStream &s) {
        for (int &v : body)
            if (s.route(v) <= 0) return false;
        return true;
    });
}
