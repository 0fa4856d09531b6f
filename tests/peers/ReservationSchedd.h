// A job-queue daemon on an ephemeral loopback port that records the
// reservation orders the central manager sends it: the binding of a step
// (126), the whole reservation (124) and its removal (125), each answered
// with the chosen int, or with nothing when the connection is to be closed
// first. From version 133 it takes part in the reservation exchange (131)
// with the reservations it holds and keeps what comes back. Other orders
// are recorded by code and answered 1. It serves orders on a connection
// until the sender closes it.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/reservation/Reservation.h"
#include "lib/sdo/Element.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"
#include "tests/peers/LoopbackPeer.h"
#include "tests/peers/ReservationWire.h"

struct ReservationOrder {
    int code = 0;
    std::string id;            // the reservation's (124, 125, 126)
    std::string step;          // 126
    int method = 0;            // 126
    int update_count = 0;      // 124
    int state = 0;             // 124
    int end_time = 0;          // 125
    int type = 0;              // 125
    std::vector<int> pending;  // 125
    ReservationsBack back;     // 131
};

class ReservationSchedd : public LoopbackPeer<ReservationOrder> {
public:
    using Order = ReservationOrder;
    static constexpr int CLOSE = -1000;

    explicit ReservationSchedd(int version = ZV_PROTOCOL_VERSION,
                               std::vector<HeldReservation> held = {})
        : version(version), held(std::move(held)) {
        acceptReservationsInThisProcess();
        startSeveral([this](ZvStream &s) { return serve(s); });
    }
    ~ReservationSchedd() { stop(); }

    // CLOSE: read each order and close without an answer.
    void setAnswer(int a) { answer = a; }

    // Waits until n orders of this code have arrived; false after the
    // time-out.
    bool waitFor(int code, size_t n = 1, int timeout_ms = 30000) {
        return waitUntil(timeout_ms, [&](const std::vector<Order> &got) {
            size_t seen = 0;
            for (const Order &o : got) seen += o.code == code;
            return seen >= n;
        });
    }
    std::vector<Order> orders() { return records(); }
    std::vector<Order> ordersOf(int code) {
        std::vector<Order> of;
        for (const Order &o : records())
            if (o.code == code) of.push_back(o);
        return of;
    }

private:
    bool serve(ZvStream &s) {
        int v = 0, word = 0;
        if (s.route(v) <= 0 || s.route(word) <= 0) return false;
        Order o;
        o.code = zv_route_code(word);
        bool read = true;
        if (o.code == JobBindCmd) {
            string step, id;
            read = s.route(step) > 0 && s.route(id) > 0 && s.route(o.method) > 0;
            o.step = step.c_str();
            o.id = id.c_str();
        } else if (o.code == ChangeReservationCmd) {
            Element *el = nullptr;
            read = Element::route_decode(s, el) != 0;
            auto *res = read ? dynamic_cast<Reservation *>(el) : nullptr;
            read = res != nullptr;
            if (read) {
                res->get_ref("fake schedd");
                o.id = res->getReservationID();
                o.update_count = res->getReservationUpdateCount();
                o.state = res->getReservationStatus();
                res->rel_ref("fake schedd");
            } else if (el != nullptr) {
                el->deallocate();
            }
        } else if (o.code == RemoveReservationCmd) {
            string id;
            Vector<int> pending;
            read = s.route(id) > 0 && s.route(o.end_time) > 0 && s.route(o.type) > 0 &&
                   pending.route(s);
            o.id = id.c_str();
            for (int i = 0; i < pending.size(); i++) o.pending.push_back(pending[i]);
        }
        if (!read || !s.skiprecord()) return false;
        announce();
        if (o.code == SendAllReservationsCmd && version >= 133) {
            s.encode();
            const bool sent = sendHeldReservations(s, held);
            if (sent) o.back = readReservationsBack(s);
            record(o);
            return sent && o.back.whole;
        }
        // Answered before it is recorded: a test that saw the order has seen
        // all the answer did.
        const int a = answer;
        const bool answered = a != CLOSE && reply(s, a);
        record(o);
        return answered;
    }

    const int version;
    const std::vector<HeldReservation> held;
    std::atomic<int> answer{1};
};
