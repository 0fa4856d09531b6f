// The reservation's lifecycle on the central manager: its state changes, its
// queues and index, its bound steps and its notification program.
#include "cm/reservation/cmReservation.h"
#include "lib/fwork/Debug.h"

// The state alone: the set-up work and the counters of the final states are
// not built yet.
void cmReservation::setReservationStatus(reservation_state_code state) {
    dprintfx(DBG_RESERVATION | DBG_DETAIL, "%s: %s (OLD) => %s (NEW)\n",
             "void cmReservation::setReservationStatus(Reservation_State_t)",
             reservation_state(getReservationStatus()), reservation_state(state));
    Reservation::setReservationStatus(state);
}

void cmReservation::unbind_all_steps() {
    dprintfx(DBG_ALWAYS,
             "RES: %s: unbinding the steps of Reservation %s is not built yet; they stay bound.\n",
             __PRETTY_FUNCTION__, getReservationID());
}

void cmReservation::runNotificationProgram(int notify_state) {
    dprintfx(DBG_ALWAYS,
             "RES: %s: the notification program of Reservation %s (state %d) is not built yet; "
             "nothing runs.\n",
             __PRETTY_FUNCTION__, getReservationID(), notify_state);
}

bool enqueue_reservation(cmReservation *res, bool) {
    dprintfx(DBG_ALWAYS, "RES: %s: queueing Reservation %s is not built yet; it is on no queue.\n",
             __PRETTY_FUNCTION__, res->getReservationID());
    return false;
}

void processRecurringReservation(const string &resid, bool) {
    dprintfx(DBG_ALWAYS,
             "RES: %s: moving Reservation %s to its next occurrence is not built yet.\n",
             __PRETTY_FUNCTION__, resid.c_str());
}

void removeReservationFromQueue(Reservation *res) {
    if (res == nullptr) return;
    dprintfx(DBG_ALWAYS,
             "RES: %s: removing Reservation %s from global_reservation_path is not built yet.\n",
             __PRETTY_FUNCTION__, res->getReservationID());
}
