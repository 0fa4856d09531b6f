// The reservation exchange with a job-queue daemon (131 from this central
// manager, 132 from a daemon below version 133): the daemon sends the
// reservations it keeps, this central manager reconciles them with its own
// and answers with those the daemon must store, then the end marker. The
// wire form and its bounds are in docs/wire-protocol.md; who may send what
// is in docs/security.md.
#pragma once

#include <vector>

#include "lib/util/String.h"

class Reservation;
class NetStream;
class ZvStream;

// One exchange, in the steps the two transactions run it in: the daemon's
// reservations, its record skipped (the transaction's own step), the
// answer. Expects the queues lock not held.
class ReservationExchange {
public:
    // schedd_name: the machine the connection came from.
    explicit ReservationExchange(const string &schedd_name);
    // Gives back what it still holds.
    ~ReservationExchange();
    ReservationExchange(const ReservationExchange &) = delete;
    ReservationExchange &operator=(const ReservationExchange &) = delete;

    // Reads the daemon's reservations up to its end element, the stream
    // decoding. A reservation the daemon does not own, or whose identifier
    // breaks the rule, is refused alone and logged. 0 on a read failure,
    // an element of another type or too many reservations (each logged):
    // what was received is let go.
    int receive(NetStream &s);
    // For a daemon record that could not be skipped to its end.
    void recordCutOff();
    // Once the daemon's record is read whole: reconciles what was received,
    // then sends the reservations to store and the end marker (the stream
    // switched to encoding). 1 when all went out.
    int reply(NetStream &s);

    int receivedCount() const { return received; }

private:
    void dropReceived();
    // True when the reservation may enter: its identifier keeps the rule and
    // the sender owns it.
    bool admissible(Reservation *res);

    string schedd_name;
    std::vector<Reservation *> res_list;  // one reference on each
    int received = 0;
};

// The whole exchange on a stream set to decoding: 1 on success, 0 on any
// failure (each logged with a "RES_SYNC: Error" line).
int syncReservations(ZvStream &stream, string &schedd_name);

// Reconciles the received reservations with this central manager's; on
// return res_list holds the reservations to send back, one reference on
// each. Kept to the least today: each received reservation is logged as not
// reconciled and given back, and none is sent back.
void process_reservations(std::vector<Reservation *> &res_list, string &schedd_name);
