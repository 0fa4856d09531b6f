// The reservation's lifecycle on the central manager: its state changes, its
// queues and index, its bound steps and its notification program.
#include <string>
#include <vector>

#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/thread/LockTrace.h"

namespace {

// Signatures kept as text for two uses: ENQUEUE_RESERVATION and REMOVE_FROM_QUEUE fill log lines,
// PROCESS_RECURRING and UNBIND_ALL label the references given back with rel_ref.
const char *const ENQUEUE_RESERVATION = "bool enqueue_reservation(cmReservation*, bool)";
const char *const PROCESS_RECURRING = "void processRecurringReservation(const string&, bool)";
const char *const REMOVE_FROM_QUEUE = "void removeReservationFromQueue(Reservation*)";
const char *const UNBIND_ALL = "void cmReservation::unbind_all_steps()";

// The query twin of a step that was unbound loses its binding too (and,
// when waiting, its messages).
void unbindQueryCopy(cmStep *step, bool waiting) {
    if (!cmStep::queryCopies()) return;
    // This read lock stays held until the twin has been changed, and the twin's own lock is taken
    // inside it. Code that needs both must keep that order.
    ZV_LOCK_READ(step->step_for_query_lock, "step_for_query_lock");
    cmStep *copy = step->getStepForQuery();
    if (copy != nullptr) {
        ZV_LOCK_WRITE(copy->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, copy->id()));
        copy->reservationId("");
        if (waiting) copy->clearMessages();
        ZV_LOCK_RELEASE(copy->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, copy->id()));
    }
    ZV_LOCK_RELEASE(step->step_for_query_lock, "step_for_query_lock");
}

// The same search as cmReservation::isRemovedOccurrence, for a caller that has only the base type.
bool interrupted(Reservation *res, int occurrence) {
    SimpleVector<int> &ids = res->getInterruptedOccurrences();
    for (int i = 0; i < ids.size(); i++)
        if (ids[i] == occurrence) return true;
    return false;
}

// The occurrence copy number oid of a recurring reservation, starting at
// start, made its first occurrence (which holds the one reference). The
// copy carries the reservation's times, kind, schedule, machines, owning
// job-queue daemon and notification program; the rest of the reservation's data comes with the
// occurrence code.
cmReservation *makeOccurrence(cmReservation *res, int oid, time_t start) {
    // Occurrence 3 of a reservation r12 is named r12.3, the form that processRecurringReservation
    // splits again with cut_occurrence_id.
    std::string id = std::string(res->getReservationID()) + "." + std::to_string(oid);
    cmReservation *occ = new cmReservation(string(id.c_str()));
    // The copy mark makes occurrenceToQueue return the occurrence as it is and
    // removeReservationFromQueue leave it alone.
    occ->setCopyMod(1);
    occ->setOccurrenceID(oid);
    occ->scheddHost(string(res->scheddHost()));
    occ->setReservationType(res->getReservationType());
    occ->setReservationStartTime(start);
    occ->setReservationSetupTime(res->getReservationSetupTime());
    occ->setReservationDuration(res->getReservationDuration());
    occ->setReservationExpiration(res->getReservationExpiration());
    occ->setNotificationProgram(string(res->getNotificationProgram()));
    occ->setNotificationProgramArgs(string(res->getNotificationProgramArgs()));
    // The starts are copied one by one into a new schedule, with their indexes unchanged, so
    // occurrence numbers mean the same in the copy as in the reservation.
    RecurringSchedule *rule = new RecurringSchedule;
    for (int i = 0; i < res->getRecurringSchedule()->count(); i++)
        rule->addStartTime(res->getRecurringSchedule()->timeAtIndex(i));
    occ->setRecurringSchedule(rule);
    occ->getReservationMachines() = res->getReservationMachines();
    occ->reservation_bitmap = res->reservation_bitmap;
    // Announces the new machine bits before the copy can be reached as the first occurrence.
    Reservation::overlapChanged();
    // Callers use the returned pointer without a reference of their own, so it is good only while
    // the reservation keeps this occurrence.
    res->setFirstOccurrence(occ);
    return occ;
}

// What waits for its set-up: a recurring reservation's first occurrence,
// made at its first start when it has none yet.
cmReservation *occurrenceToQueue(cmReservation *res) {
    // A reservation that does not recur, or one that is itself an occurrence copy, is queued as
    // itself.
    if (!res->isRecurringReservation() || res->getCopyMod()) return res;
    cmReservation *occ = dynamic_cast<cmReservation *>(res->getFirstOccurrence());
    if (occ != nullptr) return occ;
    time_t first = res->getRecurringSchedule()->timeAtIndex(0);
    // A time of -1 means the schedule has no entry 0; the reservation's own start time then takes
    // its place.
    return makeOccurrence(res, 0, first != -1 ? first : res->getReservationStartTime());
}

// rc is the result of an enqueue. Zero is read as already present and only logged, so callers go
// on either way.
void added(int rc, const char *id, const char *where) {
    if (rc)
        dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT, "RES:%s: Reservation %s has been added to %s.\n",
                 ENQUEUE_RESERVATION, id, where);
    else
        dprintfx(DBG_ALWAYS, "RES:%s: Reservation %s is already on %s.\n", ENQUEUE_RESERVATION, id,
                 where);
}

// True for exactly one entry, the word free; an empty list, or free beside another host, gives
// false.
bool onlyFreeHosts(cmReservation *res) {
    Vector<string> &hosts = res->getReservationFlexibleUserHostList();
    return hosts.size() == 1 && strcmpx(hosts[0].c_str(), "free") == 0;
}

}  // namespace

void cmReservation::setReservationStatus(reservation_state_code state) {
    const char *me = "void cmReservation::setReservationStatus(Reservation_State_t)";
    dprintfx(DBG_RESERVATION | DBG_DETAIL, "%s: %s (OLD) => %s (NEW)\n", me,
             reservation_state(getReservationStatus()), reservation_state(state));
    // The qualified name is needed: a plain call would enter this method again without end.
    Reservation::setReservationStatus(state);
    // The state is stored by now; the switch only adds what follows from it, and an unknown value
    // is logged without being undone.
    switch (state) {
        case RESERVATION_WAITING:
        case RESERVATION_ACTIVE:
            break;
        case RESERVATION_ACTIVE_SHARED:
            setResStateFlag(state);
            break;
        case RESERVATION_CANCEL:
        case RESERVATION_COMPLETE:
            dprintfx(DBG_ALWAYS,
                     "RES: %s: lowering the current reservation counts of the owner of "
                     "Reservation %s is not built yet; they stay as they are.\n",
                     me, getReservationID());
            break;
        case RESERVATION_SETUP:
            dprintfx(DBG_ALWAYS,
                     "RES: %s: the set-up work of Reservation %s is not built yet; its machines "
                     "and resources are not prepared.\n",
                     me, getReservationID());
            break;
        default:
            dprintfx(DBG_ALWAYS, "%s: unknown state (%d).\n", me, static_cast<int>(state));
    }
}

// Works in three stages: take the list under the reservation lock, look the steps up and sort them
// by state, then unbind each one under its own step lock. The reservation lock is released before
// the first step lock is taken, so the two are not nested here.
void cmReservation::unbind_all_steps() {
    cm *c = cm::thecm;
    std::vector<ReservationBoundStep> bound;
    ZV_RES_LOCK_WRITE(reservation_lock, getReservationID());
    // Swapping with an empty vector takes the whole list and clears the member in one move, which
    // keeps the write lock short.
    bound.swap(bound_steps);
    ZV_RES_LOCK_RELEASE(reservation_lock, getReservationID());

    std::vector<cmStep *> waiting, running;
    for (const ReservationBoundStep &b : bound) {
        // find_r returns the step with a reference, which each path has to give back: waiting and
        // running steps after their unbinding, a step in another state at once. An identifier that
        // is no longer in global_steppath is passed over.
        cmStep *step = c->global_steppath.find_r(&b.step_id);
        if (step == nullptr) continue;
        if (step->isIdleLike())
            waiting.push_back(step);
        else if (step->isRunningLike())
            running.push_back(step);
        else
            step->rel_ref(UNBIND_ALL);
    }
    dprintfx(DBG_RESERVATION,
             "RES: cmReservation::unbind_all_steps: Unbind all steps from reservation %s. "
             "reswaitpath.count()=%d, resrunningstepspath.count()=%d.\n",
             getReservationID(), static_cast<int>(waiting.size()),
             static_cast<int>(running.size()));
    for (cmStep *step : waiting) {
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        dprintfx(DBG_RESERVATION,
                 "RES: cmReservation::unbind_all_steps: Step %s (STATE:%s) is in reswaitpath\n",
                 step->id(), Step::stateName(step->state()));
        // The order matters. The step is dequeued while it still names the reservation, so that
        // its reservation side is found; the binding and messages are cleared next, and only then
        // is it enqueued, so that it is filed as unbound.
        cm::thecm->dequeue_step(step);
        step->reservationId("");
        step->clearMessages();
        cm::thecm->enqueue_step(step);
        // Sent after the identifier was cleared, so the order tells of a step without a
        // reservation, and still under the step lock, so the binding does not change in between.
        sendJobBindInfo(step);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        // Called after the step's lock is released, so that lock is not held while the twin's two
        // locks are taken.
        unbindQueryCopy(step, true);
        // Given back last, since the lines above still use the step and this may be what keeps it
        // alive.
        step->rel_ref(UNBIND_ALL);
    }
    for (cmStep *step : running) {
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        dprintfx(DBG_RESERVATION,
                 "RES: cmReservation::unbind_all_steps: Step %s (STATE:%s) in "
                 "resrunningstepspath\n",
                 step->id(), Step::stateName(step->state()));
        // Only the binding goes: a running step is neither dequeued nor enqueued and keeps its
        // messages, hence the false passed for its twin below.
        step->reservationId("");
        sendJobBindInfo(step);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        unbindQueryCopy(step, false);
        step->rel_ref(UNBIND_ALL);
    }
}

void cmReservation::runNotificationProgram(int notify_state) {
    if (*getNotificationProgram() == '\0') return;
    dprintfx(DBG_ALWAYS,
             "RES: %s: the notification program %s of Reservation %s is its owner's; none runs "
             "here (state %d).\n",
             "void cmReservation::runNotificationProgram(Reservation_Notification_State_t)",
             getNotificationProgram(), getReservationID(), notify_state);
}

// Two objects may be in play: res goes into global_reservation_path, while occ goes on the timed
// queues and supplies the state that chooses them. For a reservation that does not recur they are
// the same. A failed enqueue does not stop the rest.
bool enqueue_reservation(cmReservation *res, bool recovery) {
    cm *c = cm::thecm;
    const char *id = res->getReservationID();
    cmReservation *occ = occurrenceToQueue(res);
    string key(id);
    added(c->global_reservation_path.enqueue(res, &key), id, "global_reservation_path");
    const char *occ_id = occ->getReservationID();
    bool modes =
        (occ->getReservationMode() & (RESERVATION_SHARED | RESERVATION_REMOVE_ON_IDLE)) != 0;
    switch (occ->getReservationStatus()) {
        case RESERVATION_WAITING:
            // A waiting flexible reservation goes on the end queue if it has an expiration. It
            // goes on to the set-up queue only when its host list is just free; otherwise the
            // inner break leaves the whole switch.
            if (occ->isFlexibleReservation()) {
                if (occ->getReservationExpiration() != -1 && c->reservationendqueue.enqueue(occ))
                    dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
                             "RES:%s: Reservation %s has been added to reservationendqueue.\n",
                             ENQUEUE_RESERVATION, occ_id);
                if (!onlyFreeHosts(occ)) {
                    dprintfx(DBG_RESERVATION,
                             "%s: RES: RESERVATION_WAITING is Flexible, skip setup queue\n",
                             ENQUEUE_RESERVATION);
                    break;
                }
            }
            added(c->reservationsetupqueue.enqueue(occ), occ_id, "reservationsetupqueue");
            break;
        case RESERVATION_SETUP:
            added(c->reservationstartqueue.enqueue(occ), occ_id, "reservationstartqueue");
            break;
        // Both active states are entered twice: in the index of active reservations and on the
        // queue that waits for their end.
        case RESERVATION_ACTIVE:
        case RESERVATION_ACTIVE_SHARED:
            dprintfx(DBG_ALWAYS,
                     "RES:%s: preempting the steps that invade Reservation %s is not built yet.\n",
                     ENQUEUE_RESERVATION, id);
            added(c->active_reservation_path.enqueue(occ, nullptr), occ_id,
                  "active_reservation_path");
            added(c->reservationendqueue.enqueue(occ), occ_id, "reservationendqueue");
            break;
        default:
            // A state that goes on no queue also suppresses the recovery notice about the mode
            // below.
            modes = false;
            break;
    }
    if (recovery && modes)
        dprintfx(DBG_ALWAYS,
                 "RES:%s: resetting the mode of recovered Reservation %s is not built yet; it "
                 "keeps mode %d.\n",
                 ENQUEUE_RESERVATION, occ_id, occ->getReservationMode());
    if (c->orphanpath.count() > 0)
        dprintfx(DBG_ALWAYS,
                 "RES:%s: binding the steps that wait on orphanpath for Reservation %s is not "
                 "built yet; they stay there.\n",
                 ENQUEUE_RESERVATION, id);
    return false;
}

// Splits the identifier, finds the reservation, picks the next occurrence number, and then either
// completes the reservation or makes and queues the new occurrence. Once find_r has succeeded,
// each way out must give its reference back, including a return added later.
void processRecurringReservation(const string &resid, bool requeue) {
    cm *c = cm::thecm;
    string base;
    // For r12.3 the base is r12 and the number 3. A result of -1 means the identifier carried no
    // occurrence number, and the current occurrence's number is used instead.
    int number = cut_occurrence_id(resid.c_str(), base);
    cmReservation *res = c->global_reservation_path.find_r(&base);
    if (res == nullptr) return;
    if (!res->isRecurringReservation()) {
        res->rel_ref(PROCESS_RECURRING);
        return;
    }
    if (number == -1) number = res->getCurrentOccurrence()->getOccurrenceID();
    if (number == -1) {
        res->rel_ref(PROCESS_RECURRING);
        return;
    }
    // After occurrence 3, with 4 and 5 removed, oid moves from 4 to 6. A requeue starts at 3
    // itself, but is moved on in the same way if 3 was removed.
    int oid = requeue ? number : number + 1;
    while (interrupted(res, oid)) oid++;
    time_t next = res->getRecurringSchedule()->timeAtIndex(oid);
    // A time of -1 means the schedule has ended. With an expiration of 5000, a start at 5000 still
    // gets its occurrence and one at 5001 completes the reservation.
    if (next == -1 ||
        (res->getReservationExpiration() != -1 && next > res->getReservationExpiration())) {
        res->setReservationStatus(RESERVATION_COMPLETE);
        res->incrementReservationUpdateCount();
        // Clears the pending occurrences before the removal is queued. If some were left,
        // removeReservationFromQueue would only clear them and keep the reservation in the index.
        res->setHistoryPendingOccurrence(-1);
        enqueue_reservation_removal(res);
        // The reservation can still be used after its removal was queued, because the reference
        // from find_r is given back only after this call.
        res->runNotificationProgram(NOTIFICATION_RESERVATION_OCCURRENCE_COMPLETED);
        res->rel_ref(PROCESS_RECURRING);
        return;
    }
    cmReservation *occ = makeOccurrence(res, oid, next);
    Scheduler *scheduler = c->the_scheduler;
    if (res->resourceCount() > 0 && scheduler != nullptr) {
        // The write lock covers both the search and the insertion, so no other holder of the lock
        // can add the reservation in between. The search is needed because the reservation may be
        // listed from an earlier occurrence and must not be entered twice.
        ZV_LOCK_WRITE(scheduler->reservation_FR_list_lock, "reservation_FR_list");
        UiList<cmReservation>::cursor_t link = nullptr;
        bool listed = false;
        for (cmReservation *r = scheduler->reservation_FR_list.next(link); r != nullptr && !listed;
             r = scheduler->reservation_FR_list.next(link))
            listed = r == res;
        if (!listed) scheduler->reservation_FR_list.insert_last(res);
        ZV_LOCK_RELEASE(scheduler->reservation_FR_list_lock, "reservation_FR_list");
    }
    // Both objects return to waiting: the reservation that the index holds and the occurrence that
    // the queue holds. This is done before the occurrence is queued, so whoever takes it from
    // there finds it waiting.
    res->setReservationStatus(RESERVATION_WAITING);
    res->incrementReservationUpdateCount();
    occ->setReservationStatus(RESERVATION_WAITING);
    occ->incrementReservationUpdateCount();
    dprintfx(DBG_RESERVATION, "RES: processRecurringReservation: Create a new occurrence %s .\n",
             occ->getReservationID());
    if (c->reservationsetupqueue.enqueue(occ))
        dprintfx(DBG_RESERVATION,
                 "RES: processRecurringReservation: New occurrence %s enqueue to "
                 "cm::thecm->reservationsetupqueue Successful.\n",
                 occ->getReservationID());
    else
        dprintfx(DBG_RESERVATION,
                 "RES: processRecurringReservation: New occurrence %s enqueue to "
                 "cm::thecm->reservationsetupqueu Failed!\n",
                 occ->getReservationID());
    res->rel_ref(PROCESS_RECURRING);
}

// Pending history delays the removal by one call: with occurrences pending, this call clears them
// and leaves the reservation in the index, and a later call finds the list empty and dequeues it.
void removeReservationFromQueue(Reservation *res) {
    if (res == nullptr || res->getCopyMod()) return;
    if (res->getHistoryPendingOccurrences().size() == 0) {
        string key(res->getReservationID());
        cm::thecm->global_reservation_path.dequeue(&key);
        // The reservation is read after it left the index, so the caller must hold a reference of
        // its own across this call.
        dprintfx(DBG_RESERVATION,
                 "RES: %s: Reservation %s has been removed from global_reservation_path. "
                 "ref_count=%d\n",
                 REMOVE_FROM_QUEUE, res->getReservationID(), res->display_ref());
        return;
    }
    res->setHistoryPendingOccurrence(-1);
    dprintfx(DBG_RESERVATION, "RES: %s: Reservation %s has removed some occurrence.\n",
             REMOVE_FROM_QUEUE, res->getReservationID());
}

// Passes the queue's result through; processRecurringReservation ignores it, since a reservation
// that is already queued needs nothing more.
int enqueue_reservation_removal(cmReservation *res) {
    return cm::thecm->reservationremovequeue.enqueue(res);
}
