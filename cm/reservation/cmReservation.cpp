#include "cm/reservation/cmReservation.h"

#include "lib/util/CString.h"

int reservation_id_compare(void *in_tree, void *id) {
    return strcmpx(static_cast<Reservation *>(in_tree)->getReservationID(),
                   static_cast<string *>(id)->c_str());
}

int reservation_compare(void *in_tree, void *other) {
    return strcmpx(static_cast<Reservation *>(in_tree)->getReservationID(),
                   static_cast<Reservation *>(other)->getReservationID());
}

static int by_time_then_id(Reservation *a, Reservation *b, time_t ta, time_t tb) {
    if (ta != tb) return ta < tb ? -1 : 1;
    return strcmpx(a->getReservationID(), b->getReservationID());
}

int reservation_start_time_compare(void *in_tree, void *other) {
    Reservation *a = static_cast<Reservation *>(in_tree);
    Reservation *b = static_cast<Reservation *>(other);
    return by_time_then_id(a, b, a->getActualReservationStartTime(),
                           b->getActualReservationStartTime());
}

int reservation_end_time_compare(void *in_tree, void *other) {
    Reservation *a = static_cast<Reservation *>(in_tree);
    Reservation *b = static_cast<Reservation *>(other);
    return by_time_then_id(a, b, a->getActualReservationEndTime(),
                           b->getActualReservationEndTime());
}

static bool holdsIn(Reservation *r, time_t s_time, time_t e_time, const char *machine_name) {
    const Vector<string> &names = r->getReservationMachines();
    reservation_state_code state = r->getReservationStatus();
    if (state == RESERVATION_ACTIVE_SHARED || state == RESERVATION_CANCEL ||
        state == RESERVATION_COMPLETE)
        return false;
    if (s_time >= r->getActualReservationEndTime() || e_time <= r->getActualReservationStartTime())
        return false;
    for (int i = 0; i < names.size(); i++)
        if (strcmpx(names[i].c_str(), machine_name) == 0) return true;
    return false;
}

bool cmReservation::checkOverlapTime(time_t s_time, time_t e_time, const char *machine_name,
                                     BitArray &ovlp_machine, cmStep *) {
    bool overlaps = false;
    if (holdsIn(this, s_time, e_time, machine_name)) {
        ovlp_machine |= reservation_bitmap;
        overlaps = true;
    }
    cmReservation *occurrence = dynamic_cast<cmReservation *>(getFirstOccurrence());
    if (occurrence != nullptr && holdsIn(occurrence, s_time, e_time, machine_name)) {
        ovlp_machine |= occurrence->reservation_bitmap;
        overlaps = true;
    }
    return overlaps;
}
