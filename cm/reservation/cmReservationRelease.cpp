// The release of a step's consumables held in a reservation.
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

uint64_t cmReservation::releaseResources(cmStep *step) {
    dprintfx(DBG_CONSUMABLE, "CONS %s: Enter\n", __PRETTY_FUNCTION__);
    uint64_t given = getResourceList().releaseStep(string(step->id()));
    dprintfx(DBG_CONSUMABLE, "CONS %s: Return\n", __PRETTY_FUNCTION__);
    return given;
}
