// The central manager's advance reservation.
#pragma once

#include <ctime>

#include "lib/reservation/Reservation.h"
#include "lib/util/BitArray.h"

class Node;
class cmMachine;
class cmStep;

class cmReservation : public Reservation {
public:
    cmReservation() {}
    explicit cmReservation(const string &id) : Reservation(id) {}
    ~cmReservation() override {}

    // Adds the machine to the reserved machines and its number to
    // reservation_bitmap. Kept to that: the machine's own list of its
    // reservations comes with the machine-reservation code.
    void addMachine(cmMachine *machine);

    // True when this reservation, or its first occurrence, holds the
    // machine named machine_name (getReservationMachines) at some time in
    // [s_time, e_time); a reservation in state 3 to 5 (shared, cancelled,
    // complete) holds none. Each holder that overlaps ORs its machine bits
    // into ovlp_machine. cm_step is for the occurrence and binding rules of
    // the full reservation code; this form does not read it.
    virtual bool checkOverlapTime(time_t s_time, time_t e_time, const char *machine_name,
                                  BitArray &ovlp_machine, cmStep *cm_step);

    // Gives back what the step consumed of the reservation's resources,
    // keyed by its identifier: a second release finds nothing. The amount.
    // Expects the queues lock held.
    uint64_t releaseResources(cmStep *step);

    // ---- floating resources of a placement (cm/reservation/cmReservationResolve.cpp) ----
    // Whether the reservation holds enough of every floating resource the
    // node asks for (each must be one of the reservation's): 1 with every
    // amount set aside, 0 with none. when, mpl_id and type are the caller's;
    // the test is against the present. Expects the queues lock held.
    int resolveResources(Node *node, int when, int mpl_id, int type);
    // Gives back what resolveResources set aside.
    void undoResolveResources();
    // resolveResources at mpl 0 for ALLRES: 0 when the node fits (its amounts
    // set aside), -1 when it does not (nothing set aside).
    int resolveResourcesAllMpls(Node *node, int when);
    // How many tasks of the node the reservation's floating resources allow
    // (tasksAllowedOf over the node's floating requests; NOW what is free
    // beside what is in use and resolved, IDEAL the totals, other points the
    // present). 0 when the reservation lacks a floating resource the node or
    // its step asks for, or has too little for the step's own request;
    // 2147483647 when neither asks for one. Expects the queues lock held.
    int resolveHowManyResources(Node *node, int when, int mpl_id, int type);
    // Sets the floating requests at mpl 0 of the node's step, the node and
    // its tasks that are marked not scheduled by, and whose resource the
    // reservation holds, back to unknown.
    void setResourcesToScheduling(Node *node);

    // Bit n set when the reservation holds the machine numbered n.
    BitArray reservation_bitmap;
};

// Orderings of the reservation indexes and queues: the reservation in the
// tree first. reservation_id_compare takes the searched identifier (a
// string) second; the time orderings fall back on the identifier.
int reservation_id_compare(void *in_tree, void *id);
// Two reservations by identifier (a machine's reservation_path).
int reservation_compare(void *in_tree, void *other);
int reservation_start_time_compare(void *in_tree, void *other);
int reservation_end_time_compare(void *in_tree, void *other);
