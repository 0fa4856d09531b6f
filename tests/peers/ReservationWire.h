// The job-queue daemon's side of the reservation exchange, for the fake
// daemons: its reservations (each a type 100 object) and the integer that
// ends them, then what the central manager sends back, up to its -1. And a
// daemon below version 133 that starts the exchange itself (132).
#pragma once

#include <string>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/reservation/Reservation.h"
#include "lib/sdo/Context.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/Element.h"

// A reservation a fake daemon keeps: its identifier and owner host.
struct HeldReservation {
    std::string id;
    std::string schedd_host;
    int update_count = 0;
};

// What the central manager sent back in one exchange.
struct ReservationsBack {
    bool whole = false;            // read up to the -1 and the end of record
    std::vector<std::string> ids;  // the reservations, in order
    std::vector<int> integers;     // the integer elements; -1 ends them
};

// The test process decodes the reservations the central manager sends.
inline void acceptReservationsInThisProcess() {
    context_factory().add_context_allocator(ZV_ReservationType,
                                            []() -> Context * { return new Reservation; });
}

inline bool routeReservation(NetStream &s, const HeldReservation &held) {
    auto *res = new Reservation(string(held.id.c_str()));
    res->get_ref("fake schedd");
    res->scheddHost(string(held.schedd_host.c_str()));
    for (int i = 0; i < held.update_count; i++) res->incrementReservationUpdateCount();
    const bool sent = Element::route(s, res) > 0;
    res->rel_ref("fake schedd");
    return sent;
}

// The daemon's reservations and the integer element end_value, then the end
// of the record: the stream encoding.
inline bool sendHeldReservations(NetStream &s, const std::vector<HeldReservation> &held,
                                 int end_value = 0) {
    for (const HeldReservation &r : held)
        if (!routeReservation(s, r)) return false;
    Element *end = Element::allocate_int(end_value);
    const bool sent = Element::route(s, end) > 0;
    end->deallocate();
    return sent && s.endofrecord(TRUE);
}

// The central manager's answer, the stream decoding.
inline ReservationsBack readReservationsBack(NetStream &s) {
    ReservationsBack back;
    s.decode();
    for (;;) {
        Element *el = nullptr;
        if (!Element::route_decode(s, el)) return back;
        if (auto *res = dynamic_cast<Reservation *>(el)) {
            res->get_ref("fake schedd");
            back.ids.push_back(res->getReservationID());
            res->rel_ref("fake schedd");
            continue;
        }
        const int value = el->to_int();
        el->deallocate();
        back.integers.push_back(value);
        if (value == -1) break;
    }
    back.whole = s.skiprecord() != 0;
    return back;
}

// A daemon of the given version sends ReservationSync (132) with its
// reservations to the central manager at port, reads the answer and, when
// acknowledge is set, sends its acknowledgement; else it closes first.
inline ReservationsBack sendReservationSync(int port, int version,
                                            const std::vector<HeldReservation> &held,
                                            bool acknowledge) {
    ReservationsBack back;
    FileDesc *fd = ZvSocket::connectInet("127.0.0.1", port, 10000);
    if (fd == nullptr) return back;
    ZvStream s(fd);
    s.encode();
    int word = zv_route_word(ZV_XactSchedd, ZV_XactCM, ReservationSyncCmd);
    if (s.route(version) <= 0 || s.route(word) <= 0 || !sendHeldReservations(s, held)) return back;
    back = readReservationsBack(s);
    if (!acknowledge || !back.whole) return back;
    s.encode();
    int ack = 1;
    if (s.route(ack) <= 0 || !s.endofrecord(TRUE)) back.whole = false;
    return back;
}
