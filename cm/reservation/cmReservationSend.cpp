// The orders that keep the owning job-queue daemon's copy of a reservation
// current.
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

void sendReservationData(cmReservation *res) {
    dprintfx(DBG_ALWAYS, "RES: %s: sending Reservation %s to its schedd is not built yet.\n",
             __PRETTY_FUNCTION__, res->getReservationID());
}

void sendReservationRemoveOrder(Reservation *res) {
    dprintfx(DBG_ALWAYS,
             "RES: %s: sending the removal of Reservation %s to its schedd is not built yet.\n",
             __PRETTY_FUNCTION__, res->getReservationID());
}

void sendJobBindInfo(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "RES: %s: sending the binding of step %s to its schedd is not built yet.\n",
             __PRETTY_FUNCTION__, step->id());
}
