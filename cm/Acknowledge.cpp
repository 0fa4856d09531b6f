#include "cm/Acknowledge.h"

int ack_request(ZvStream &s) {
    s.skiprecord();
    s.encode();
    int ack = 1;
    if (s.route(ack) <= 0) return 0;
    return s.endofrecord(TRUE) > 0 ? 1 : 0;
}
