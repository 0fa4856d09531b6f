// The backfill cycle's decision for one step, as a queue pass calls it,
// with the considered-at stamp and the recurring-occurrence test its
// outcomes use; the tests themselves are in HardStepDecisionTests.cpp.
#include "cm/backfill/Hard.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/thread/LockTrace.h"

// Carries a queue pass's call for one step into decideStep and supplies two helpers that it uses.
// setConsideredAt stamps the step's query set when the step is left waiting, with one copied time
// so that the whole set agrees. arrivedOccurrenceDispatchingTime holds back a step bound to a
// later occurrence of a recurring reservation. do_dispatching_post_schedule_step transfers the
// schedule result and needs the caller to hold the step's lock, which it promotes and then
// demotes.
void Hard::setConsideredAt(cmStep *step, time_t &t) {
    const time_t at = t;
    forQuerySet(step, [at](cmStep *s) { s->consideredAt(at); });
}

bool Hard::arrivedOccurrenceDispatchingTime(cmStep *step, cmReservation *reservation) {
    if (reservation == nullptr) return true;
    dprintfx(DBG_TRACE, "arrivedOccurenceDispatchingTime: Entered\n");
    bool arrived = true;
    if (reservation->isRecurringReservation()) {
        const int current = reservation->getCurrentOccurrence()->getOccurrenceID();
        string base;
        const int expected = cut_occurrence_id(step->reservationId().c_str(), base);
        // An id of -1 on either side turns the comparison off. With current 3, an expected 5 is
        // ahead, while 3 or 2 is not.
        const bool ahead = current != -1 && expected != -1 && expected > current;
        // A recurring step waits whatever its binding. Another step waits only if firmly bound, so
        // a soft-bound one goes on.
        if (ahead && step->recurring() != 0) {
            dprintfx(
                DBG_SCHEDULE,
                "BF PR: do_dispatching does not arrival at correct occurrence(%s). Expected %d "
                "and follow, but now is %d.\n",
                reservation->getReservationID(), expected, current);
            arrived = false;
        } else if (ahead && step->getReservationBindingMethod() == RESERVATION_BIND_FIRM) {
            dprintfx(DBG_SCHEDULE,
                     "BF PR: do_dispatching does not arrival at correct occurrence(%s). Expected "
                     "%d, but now is %d.\n",
                     reservation->getReservationID(), expected, current);
            arrived = false;
        }
    }
    dprintfx(DBG_TRACE, "arrivedOccurenceDispatchingTime: Exiting(%d)\n", __LINE__);
    return arrived;
}

void Hard::do_dispatching_post_schedule_step(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    dprintfx(DBG_TRANSACTION, "do_dispatching_post_schedule_step: Entered\n");
    if (step->scaleAcross())
        dprintfx(DBG_ALWAYS,
                 "SA: carrying out the main cluster's orders for step %s is not built yet.\n",
                 step->id());
    // The transfer needs the lock for write; demoting it afterwards gives the caller back the kind
    // of lock it came with.
    ZV_STEP_LOCK_PROMOTE(step->stepLock(), step->id());
    StepScheduleResult::transferScheduleResult(step);
    ZV_STEP_LOCK_DEMOTE(step->stepLock(), step->id());
    dprintfx(DBG_TRANSACTION, "do_dispatching_post_schedule_step: Exiting(%d)\n", __LINE__);
}

void Hard::do_dispatching_schedule_step(cmStep *step, int &index, cmReservation *reservation) {
    dprintfx(DBG_TRANSACTION, "do_dispatching_schedule_step: Entered\n");
    decideStep(step, index, reservation);
    dprintfx(DBG_TRANSACTION, "do_dispatching_schedule_step: Exiting(%d)\n", __LINE__);
}
