// The library's transaction header of a daemon's exchange with its helper:
// seven XDR ints (docs/wire-protocol.md, "The query helper's hand-over").
#pragma once

#include "lib/fwork/NetRecordStream.h"

struct Protocol {
    // The values after the leading 0: this system's version twice, then
    // the version of the peer the exchange is about.
    explicit Protocol(int peer_version)
        : values{0, ZV_PROTOCOL_VERSION, ZV_PROTOCOL_VERSION, peer_version, 0, 0, 1} {}

    // 1 once all seven went (or came), else 0.
    int route(NetStream &s) {
        for (int &v : values)
            if (s.route(v) <= 0) return 0;
        return 1;
    }

    int values[7];
};
