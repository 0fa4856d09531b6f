// The machines and floating resources a reservation holds.
#include "cm/reservation/cmReservation.h"
#include "lib/fwork/Debug.h"

void cmReservation::removeAzaZedovovs() {
    dprintfx(DBG_ALWAYS,
             "RES: %s: releasing the machines of Reservation %s is not built yet; it keeps them.\n",
             __PRETTY_FUNCTION__, getReservationID());
}

void cmReservation::setFlexibleReservationFloatingResource(cmStep *) {
    dprintfx(DBG_ALWAYS,
             "RES: %s: giving Reservation %s its container step's floating resources is not "
             "built yet.\n",
             __PRETTY_FUNCTION__, getReservationID());
}
