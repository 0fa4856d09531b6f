// The cycle's pass over the active reservations: their bound steps get their
// chance inside them, then an idle reservation is removed (remove-on-idle) or
// opened to other work (shared).
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const PASS_REF = "bool Hard::do_dispatching_reservation(time_t&)";
const char *const ACTIVE_LOCK = "active_reservation_path.lock";

// Keeps the list free of duplicates with a linear scan before the insert: 5 offered to a list of 2
// and 5 changes nothing, while 7 is added. The caller holds the lock of the reservation that owns
// the list.
void addOnce(SimpleVector<int> &list, int number) {
    for (int i = 0; i < list.size(); i++)
        if (list[i] == number) return;
    list.insert(number);
}

// The occurrence number of a recurring occurrence, -1 for anything else.
int occurrenceOf(cmReservation *res) {
    return res->isRecurringReservation() ? res->getOccurrenceID() : -1;
}

// Takes an idle remove-on-idle reservation out of the active index and its
// queues, cancels it and tells its owner; a recurring one moves on to its
// next occurrence. Gives back the reference the walk took when it listed the
// reservation. Expects the queues lock and the active index's lock held for
// write.
void removeIdle(cmReservation *res) REQUIRES(cm::thecm->Queues) {
    cm *c = cm::thecm;
    const char *id = res->getReservationID();
    c->reservationendqueue.dequeue(res);
    c->active_reservation_path.do_dequeue_entry(res);
    dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
             "RES: REMOVE_ON_IDLE: Reservation %s has been removed from the reservationendqueue "
             "and active_reservation_path.\n",
             id);
    const int occurrence = occurrenceOf(res);
    if (occurrence != -1) {
        res->setHistoryPendingOccurrence(occurrence);
        ZV_RES_LOCK_WRITE(res->reservationLock(), id);
        addOnce(res->getInterruptedOccurrences(), occurrence);
        ZV_RES_LOCK_RELEASE(res->reservationLock(), id);
    }
    // The flag has to take the status before the next line overwrites it; the other way round it
    // would record RESERVATION_CANCEL and the state the reservation was cancelled from would be
    // lost.
    res->setResStateFlag(res->getReservationStatus());
    res->setReservationStatus(RESERVATION_CANCEL);
    res->incrementReservationUpdateCount();
    dprintfx(DBG_RESERVATION,
             "RES: REMOVE_ON_IDLE: the state of Reservation %s has been changed to CANCEL.\n", id);
    c->reservationstartqueue.dequeue(res);
    c->reservationendqueue.dequeue(res);
    sendReservationRemoveOrder(res);
    enqueue_reservation_removal(res);
    res->runNotificationProgram(NOTIFICATION_RESERVATION_COMPLETE);
    if (res->isRecurringReservation()) processRecurringReservation(string(id), false);
    // Must stay last, since the steps above still use the reservation and this release may free
    // it.
    res->rel_ref(PASS_REF);
}

}  // namespace

// A plain reservation holds its own steps and is returned with a new reference. For a recurring
// one the occurrence is cut from the id and the base id is looked up, so the result can be null
// and must be tested. The caller releases a non-null result in both cases.
cmReservation *Hard::reservationHoldingSteps(cmReservation *res, const char *ref) {
    if (!res->isRecurringReservation()) {
        res->get_ref(ref);
        return res;
    }
    string base;
    cut_occurrence_id(res->getReservationID(), base);
    return cm::thecm->global_reservation_path.find_r(&base);
}

// Returns true when at least one reservation was listed for removal or opened for sharing, even if
// the deadline then ended the walk early.
bool Hard::do_dispatching_reservation(time_t &deadline) {
    dprintfx(DBG_TRANSACTION, "do_dispatching_reservation: Entered\n");
    cm *c = cm::thecm;
    bool freed = false;
    std::vector<cmReservation *> removal;
    BTreeManager<cmReservation, cmReservation> &active = c->active_reservation_path;

    // Removals are only collected during the walk, because dequeuing an entry here would change
    // the index under the cursor. The lock is promoted afterwards, and only if something was
    // collected.
    ZV_LOCK_READ_PROMOTABLE(active.lock, ACTIVE_LOCK);
    BT_Path::Level level;
    for (cmReservation *res = active.first(level); res != nullptr; res = active.next(level)) {
        // Leaves the loop rather than the function, so that reservations already listed are still
        // removed and the index lock is released.
        if (do_dispatching_time_is_up(deadline, "reservation steps")) break;
        cmReservation *holder = reservationHoldingSteps(res, PASS_REF);
        if (holder == nullptr) continue;
        const char *holder_id = holder->getReservationID();
        if (holder->reswaitpath.count() > 0) {
            dprintfx(DBG_RESERVATION | DBG_SCHEDULE,
                     "RES: Calling do_dispatching for reservation %s with %d steps\n", holder_id,
                     holder->reswaitpath.count());
            // The queue belongs to the holder, but the steps are decided against this occurrence.
            // With no secondary queue, the pass walks the queue in place instead of moving each
            // step out.
            do_dispatching(holder->reswaitpath, deadline, res, nullptr);
        }
        // Counted after the dispatch above, so that a queue it emptied already counts as idle in
        // this cycle.
        const bool none_waiting = holder->reswaitpath.count() == 0;
        // Removal needs both counts at zero. With 0 steps waiting and 1 running the reservation
        // stays, though it can still be opened below if it is in shared mode, as that test ignores
        // running steps.
        if (res->isModeRemoveOnIdle() && none_waiting && holder->resrunningstepspath.count() == 0) {
            dprintfx(DBG_ALWAYS,
                     "RES: Reservation %s with REMOVE_ON_IDLE mode set is now idle and will be "
                     "removed.\n",
                     holder_id);
            // This reference keeps the reservation alive until removeIdle gives it back; the
            // holder's own reference already ends with this iteration.
            res->get_ref(PASS_REF);
            removal.push_back(res);
            freed = true;
            const int occurrence = occurrenceOf(res);
            if (occurrence != -1) {
                ZV_RES_LOCK_WRITE(holder->reservationLock(), holder_id);
                addOnce(holder->getInterruptedOccurrences(), occurrence);
                ZV_RES_LOCK_RELEASE(holder->reservationLock(), holder_id);
            }
        } else if (res->isModeShared() && res->getReservationStatus() == RESERVATION_ACTIVE &&
                   none_waiting) {
            dprintfx(DBG_ALWAYS,
                     "RES: Reservation %s with SHARED mode set has no more schedulable steps and "
                     "will be shared.\n",
                     holder_id);
            // The new status also makes the test above fail in the next cycle, so one opening is
            // counted and sent once.
            res->setReservationStatus(RESERVATION_ACTIVE_SHARED);
            res->incrementReservationUpdateCount();
            sendReservationData(res);
            freed = true;
        }
        holder->rel_ref(PASS_REF);
    }

    if (!removal.empty()) {
        ZV_LOCK_PROMOTE(active.lock, ACTIVE_LOCK);
        for (cmReservation *res : removal) removeIdle(res);
        removal.clear();
        ZV_LOCK_RELEASE(active.lock, ACTIVE_LOCK);
    } else {
        ZV_LOCK_RELEASE(active.lock, ACTIVE_LOCK);
    }
    dprintfx(DBG_TRANSACTION, "do_dispatching_reservation: Exiting(%d)\n", __LINE__);
    return freed;
}
