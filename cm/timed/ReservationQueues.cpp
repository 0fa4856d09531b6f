// The set-up, start and end stages of a reservation.
#include "cm/timed/ReservationQueues.h"

#include <cstdint>

#include "cm/core/cm.h"
#include "cm/reservation/cmReservation.h"
#include "lib/fwork/Debug.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/thread/Clock.h"

namespace {

// For the queue calls logged below, nonzero means success, the reverse of a Unix exit status.
const char *ok(int rc) {
    return rc ? "OK" : "FAILED";
}

// Stamps and the clock both pass through this narrowing, so they compare as the same type; -1,
// tested as a special time in the end stage, stays -1.
int seconds(time_t t) {
    return static_cast<int>(static_cast<int32_t>(t));
}

// The cast is unchecked, so only reservations may be put on these three queues.
cmReservation *reservationOf(Context *obj) {
    return static_cast<cmReservation *>(obj);
}

// A cancelled or completed reservation is still taken off its queue by each stage, but moves no
// further.
bool finalState(cmReservation *res) {
    reservation_state_code s = res->getReservationStatus();
    return s == RESERVATION_CANCEL || s == RESERVATION_COMPLETE;
}

// What every stage does first under the queues lock: the stamp is read
// again, since a request may have re-timed the reservation after the pass
// found it due; one no longer due stays queued for its new time.
bool stillDue(TimeDelayQueue &queue, cmReservation *res, const char *stage) {
    // The call reaches the calling queue's own get_timestamp, so one helper serves the setup,
    // start and end times alike.
    int stamp = queue.get_timestamp(res);
    // A stamp equal to the present second counts as due: at time 1000 a stamp of 1000 passes,
    // while 1001 stays queued.
    if (stamp <= seconds(Clock::current()->now())) return true;
    dprintfx(DBG_RESERVATION, "RES: %s: Reservation %s is now due at %d; it stays on the queue.\n",
             stage, res->getReservationID(), stamp);
    return false;
}

}  // namespace

ReservationSetupQueue::~ReservationSetupQueue() {
    // The wait belongs in this destructor and not in a base class: once the body ends, virtual
    // calls no longer reach this class's process and get_timestamp. The interval is set to 0
    // before the wait begins.
    update_interval(0);
    wait_till_inactive();
}

// Reads the time from the reservation at each call and keeps no copy, which is what lets stillDue
// notice a changed time.
int ReservationSetupQueue::get_timestamp(Context *obj) {
    return seconds(reservationOf(obj)->getReservationSetupBeginTime());
}

// Moves a due reservation to SETUP and hands it to the start queue. The result is 0 on every path,
// so a failed enqueue shows only in the log.
int ReservationSetupQueue::process(Context *obj) {
    const char *label = "virtual int ReservationSetupQueue::process(Context*)";
    cm *c = cm::thecm;
    cmReservation *res = reservationOf(obj);
    const char *id = res->getReservationID();
    dprintfx(DBG_RESERVATION,
             "RES: ReservationSetupQueue::process: Reservation %s has reached its setup begin "
             "time.\n",
             id);
    cm::thecm->lockQueues("ReservationSetupQueue::process");
    // Held across the dequeue and the hand-over, until the last use of res and id.
    res->get_ref(label);
    if (stillDue(*this, res, "ReservationSetupQueue::process")) {
        // Dequeued before the state is looked at, so that a reservation in a final state does not
        // remain here and come due again.
        dequeue(res);
        dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
                 "RES: ReservationSetupQueue::process: Reservation %s has been removed from the "
                 "queue.\n",
                 id);
        if (finalState(res)) {
            dprintfx(DBG_RESERVATION,
                     "RES: ReservationSetupQueue::process: Reservation %s is in %s state. The "
                     "SETUP process will not continue.\n",
                     id, reservation_state(res->getReservationStatus()));
        } else {
            res->setReservationStatus(RESERVATION_SETUP);
            dprintfx(DBG_RESERVATION,
                     "RES: ReservationSetupQueue::process: the state of Reservation %s has been "
                     "changed to SETUP.\n",
                     id);
            int rc = c->reservationstartqueue.enqueue(res);
            dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
                     "RES: ReservationSetupQueue::process: Reservation %s has been enqueued to "
                     "reservationstartqueue(%s).\n",
                     id, ok(rc));
        }
    }
    // The reference is given back while the queues lock is still held, in the reverse order of
    // taking them.
    res->rel_ref(label);
    cm::thecm->unlockQueues("ReservationSetupQueue::process");
    return 0;
}

ReservationStartQueue::~ReservationStartQueue() {
    update_interval(0);
    wait_till_inactive();
}

int ReservationStartQueue::get_timestamp(Context *obj) {
    return seconds(reservationOf(obj)->getReservationStartTime());
}

// Makes a due reservation active and queues it for its end, then asks for a negotiation cycle once
// the lock is released.
int ReservationStartQueue::process(Context *obj) {
    const char *label = "virtual int ReservationStartQueue::process(Context*)";
    cm *c = cm::thecm;
    cmReservation *res = reservationOf(obj);
    const char *id = res->getReservationID();
    dprintfx(DBG_RESERVATION,
             "RES: ReservationStartQueue::process: Reservation %s has reached its start time\n",
             id);
    cm::thecm->lockQueues("ReservationStartQueue::process");
    res->get_ref(label);
    // This early exit has to undo both the reference and the lock itself, and it skips the
    // negotiation request, since nothing has changed.
    if (!stillDue(*this, res, "ReservationStartQueue::process")) {
        res->rel_ref(label);
        cm::thecm->unlockQueues("ReservationStartQueue::process");
        return 0;
    }
    int rc = dequeue(res);
    dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
             "RES: ReservationStartQueue::process: Reservation %s has been removed from the "
             "queue(%s)\n",
             id, ok(rc));
    // Three outcomes: a final state stops here, a reservation already active with a recorded start
    // is only logged, and any other is activated. Activating twice would count, announce and
    // enqueue it a second time.
    if (finalState(res)) {
        dprintfx(DBG_RESERVATION,
                 "RES: ReservationStartQueue::process: Reservation %s is in %s state. The "
                 "reservation will not become active.\n",
                 id, reservation_state(res->getReservationStatus()));
    } else if (res->getReservationStatus() == RESERVATION_ACTIVE &&
               res->getActualReservationStartTime() > 0) {
        // Its container step started it: activated, counted, announced and
        // queued for its end already.
        dprintfx(DBG_RESERVATION,
                 "RES: ReservationStartQueue::process: Reservation %s is active since %d.\n", id,
                 seconds(res->getActualReservationStartTime()));
    } else {
        // State, update count and actual start are all set before sendReservationData is given the
        // reservation.
        res->setReservationStatus(RESERVATION_ACTIVE);
        res->incrementReservationUpdateCount();
        // This is the moment of activation, not the planned time: a start planned for 1000 but
        // processed at 1030 records 1030. A value above 0 together with ACTIVE is what the branch
        // above recognises as already started.
        res->setActualReservationStartTime(Clock::current()->now());
        sendReservationData(res);
        dprintfx(DBG_RESERVATION,
                 "RES: ReservationStartQueue::process: the state of Reservation %s has been "
                 "changed to ACTIVE\n",
                 id);
        rc = c->reservationendqueue.enqueue(res);
        dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
                 "RES: ReservationStartQueue::process: Reservation %s has been enqueued to "
                 "reservationendqueue(%s)\n",
                 id, ok(rc));
        // The end stage takes the reservation off this path again.
        rc = c->active_reservation_path.enqueue(res, nullptr);
        dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
                 "RES: ReservationStartQueue::process: Reservation %s has been enqueued to "
                 "active_reservation_path(%s). Actual start time=%d.\n",
                 id, ok(rc), seconds(res->getActualReservationStartTime()));
        res->runNotificationProgram(NOTIFICATION_RESERVATION_ACTIVE);
    }
    res->rel_ref(label);
    cm::thecm->unlockQueues("ReservationStartQueue::process");
    dprintfx(DBG_SCHEDULE, "ReservationStartQueue:process requests NEGOTIATOR CYCLE\n");
    // Reached also when the reservation was final or already active, but only with a positive
    // MaxCMInterval.
    if (c->MaxCMInterval > 0) cm::requestNegotiation();
    return 0;
}

ReservationEndQueue::~ReservationEndQueue() {
    update_interval(0);
    wait_till_inactive();
}

int ReservationEndQueue::get_timestamp(Context *obj) {
    return seconds(reservationOf(obj)->getReservationEndTime());
}

// Completes a due reservation, prepares the next occurrence of a recurring one, and passes this
// one on for removal.
int ReservationEndQueue::process(Context *obj) {
    const char *label = "virtual int ReservationEndQueue::process(Context*)";
    cm *c = cm::thecm;
    cmReservation *res = reservationOf(obj);
    const char *id = res->getReservationID();
    dprintfx(DBG_RESERVATION,
             "RES: ReservationEndQueue::process: Reservation %s has reached its end time\n", id);
    cm::thecm->lockQueues("ReservationEndQueue::process");
    res->get_ref(label);
    if (stillDue(*this, res, "ReservationEndQueue::process")) {
        int rc = dequeue(res);
        dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
                 "RES: ReservationEndQueue::process: Reservation %s has been removed from the "
                 "queue(%s)\n",
                 id, ok(rc));
        if (finalState(res)) {
            dprintfx(DBG_RESERVATION,
                     "RES: ReservationEndQueue::process: Reservation %s is in %s state. The END "
                     "process will not continue.\n",
                     id, reservation_state(res->getReservationStatus()));
        } else {
            // From here on finalState holds, so a setup or start stage that still finds the
            // reservation queued will drop it.
            res->setReservationStatus(RESERVATION_COMPLETE);
            res->incrementReservationUpdateCount();
            dprintfx(DBG_RESERVATION,
                     "RES: ReservationEndQueue::process: the state of Reservation %s has been "
                     "changed to COMPLETE\n",
                     id);
            rc = c->active_reservation_path.dequeue(res);
            dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
                     "RES: ReservationEndQueue::process: Reservation %s has been removed from "
                     "active_reservation_path(%s)\n",
                     id, ok(rc));
            sendReservationRemoveOrder(res);
            if (res->isRecurringReservation()) {
                // An occurrence ID of -1 means there is none to note. The pending occurrence is
                // noted before the recurring processing runs.
                if (res->getOccurrenceID() != -1)
                    res->setHistoryPendingOccurrence(res->getOccurrenceID());
                processRecurringReservation(string(id), false);
            }
            // Recurring reservations come this way too, after their recurring processing.
            rc = enqueue_reservation_removal(res);
            dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
                     "RES: ReservationEndQueue::process: Reservation %s has been enqueued to "
                     "reservationremovequeue(%s)\n",
                     id, ok(rc));
            // Tells a flexible reservation that never got a start time from one that ran. Start -1
            // with expiration 5000 is reported as failed; start 4000, or expiration -1, as
            // complete. The state is COMPLETE either way; only the notification differs.
            bool failed = res->isFlexibleReservation() && res->getReservationStartTime() == -1 &&
                          res->getReservationExpiration() != -1;
            res->runNotificationProgram(failed ? NOTIFICATION_RESERVATION_FAILED
                                               : NOTIFICATION_RESERVATION_COMPLETE);
        }
    }
    res->rel_ref(label);
    cm::thecm->unlockQueues("ReservationEndQueue::process");
    return 0;
}
