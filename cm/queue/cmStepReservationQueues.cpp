// A queued step's tie to the advance reservation it names. Only the missing
// reservation is handled: such a step waits on orphanpath. Binding a step to
// a reservation that exists is not built yet and is refused in the log.
#include "cm/core/cm.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

namespace {
const string &namedReservation(cmStep *step) {
    return step->reservationId().empty() ? step->requestedReservationId() : step->reservationId();
}
}  // namespace

void cm::enqueue_step_reservation(cmStep *step) {
    const string &name = namedReservation(step);
    if (name.empty()) return;
    cmReservation *res = global_reservation_path.find(&name);
    if (res == nullptr) {
        orphanpath.enqueue(step, nullptr);
        return;
    }
    dprintfx(DBG_ALWAYS,
             "cm::enqueue_step_reservation: binding to a reservation is not built yet; step %s "
             "is not bound to reservation %s.\n",
             step->id(), name.c_str());
    res->rel_ref(__PRETTY_FUNCTION__);
}

void cm::dequeue_step_reservation(cmStep *step) {
    if (namedReservation(step).empty()) return;
    orphanpath.dequeue(step);
}
