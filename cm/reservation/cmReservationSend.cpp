// The orders that keep the owning job-queue daemon's copy of a reservation
// current.
#include "cm/core/cm.h"
#include "cm/daemon/ReservationOrders.h"
#include "cm/machine/cmMachine.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"

namespace {

// Queues tx on the job-queue daemon queue of the reservation's owner. An
// owner host that names no machine of the configuration gets nothing. The
// owner is found in the number index, not the machine directory: a container
// step's start sends while it holds the step's lock, which comes after
// MachineSync.
void queueToOwner(Reservation *res, OutboundTransAction *tx, const char *fn) {
    tx->get_ref(fn);
    cmMachine *found = cm::thecm->numberedMachine(res->scheddHost());
    ZvMachine *schedd = found;
    if (schedd == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "RES: %s: the schedd host \"%s\" of Reservation %s names no machine; the order "
                 "is not queued.\n",
                 fn, res->scheddHost(), res->getReservationID());
    } else if (schedd->queueSchedd(tx) == 0) {
        dprintfx(DBG_ALWAYS,
                 "RES: %s: the order for Reservation %s was not queued: no job-queue daemon "
                 "queue of %s takes it.\n",
                 fn, res->getReservationID(), res->scheddHost());
    }
    if (found != nullptr) found->rel_ref(fn);
    tx->rel_ref(fn);
}

}  // namespace

void sendReservationData(cmReservation *res) {
    if (res == nullptr) return;
    queueToOwner(res, new ChangeReservationOutboundTransaction(res),
                 "void sendReservationData(cmReservation*)");
}

void sendReservationRemoveOrder(Reservation *res) {
    if (res == nullptr) return;
    queueToOwner(res, new RemoveReservationOutboundTransaction(res),
                 "void sendReservationRemoveOrder(Reservation*)");
}

void sendJobBindInfo(cmStep *step) {
    step->queueScheddOrder(new JobBindOutboundTransaction(string(step->id()), step->reservationId(),
                                                          step->getReservationBindingMethod()),
                           "The reservation binding order");
}
