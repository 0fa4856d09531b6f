// The central manager's advance reservation.
#pragma once

#include "lib/reservation/Reservation.h"

class cmMachine;

class cmReservation : public Reservation {
public:
    cmReservation() {}
    explicit cmReservation(const string &id) : Reservation(id) {}
    ~cmReservation() override {}

    // Joins a machine that names the reservation to it. Reservation
    // bookkeeping is not built yet: the join is logged and refused (0).
    int addMachine(cmMachine *machine);
};

// Orderings of the reservation indexes and queues: the reservation in the
// tree first. reservation_id_compare takes the searched identifier (a
// string) second; the time orderings fall back on the identifier.
int reservation_id_compare(void *in_tree, void *id);
// Two reservations by identifier (a machine's reservation_path).
int reservation_compare(void *in_tree, void *other);
int reservation_start_time_compare(void *in_tree, void *other);
int reservation_end_time_compare(void *in_tree, void *other);
