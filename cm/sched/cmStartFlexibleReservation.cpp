// The start of a container step: its machines go to its flexible
// reservation, which becomes active at once, and the step completes without
// running.
#include <ctime>

#include "cm/core/cm.h"
#include "cm/daemon/JobNotRunQueue.h"
#include "cm/machine/cmMachine.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/PreemptorFRList.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {

// Turns a container step into an active reservation. start_step comes here instead of dispatching
// such a step; the reservation is looked up by the id the step carries, takes over the step's
// machines and any requested down nodes, and gets its start time and active status. It is then
// sent out and entered in the end queue, the active path and the start queue, after which the step
// goes to the completed queue. If the id is empty or unknown, the method returns before it has
// changed the step or a reservation.
const char *const SIGNATURE = "void cm::start_step_flexible_reservation(cmStep*)";
const char *const PATH_LOCK = "global_reservation_path.lock";

// The step stays where it is; the reason tells queries why.
void leaveWithReason(cmStep *step, const string &reason, const char *format) {
    // format is filled with the step id and then the reason, so a caller's text needs exactly two
    // %s in that order.
    dprintfx(DBG_RESERVATION | DBG_SCHEDULE, format, step->id(), reason.c_str());
    SchedulingReasons::addReason(reason);
}

// The machines the step's down-node list names, when the step asks for them.
void addDownNodes(cmStep *step, cmReservation *res) {
    const Vector<string> &down = step->downNodeList();
    if (step->downNodeRequest() != 1 || step->downNodeRequestCount() <= 0 || down.size() == 0)
        return;
    // Not through the directory: its lock comes before the step's.
    for (int i = 0; i < down.size(); i++) {
        // A name without a machine is skipped. A machine that is found comes with a reference,
        // which is given back once the reservation has it.
        cmMachine *m = cm::thecm->numberedMachine(down[i].c_str());
        if (m == nullptr) continue;
        res->addMachine(m);
        m->rel_ref(SIGNATURE);
    }
}

void enterReservationFRList(cmReservation *res) {
    Scheduler *s = cm::thecm->the_scheduler;
    if (s == nullptr) return;
    // The list has its own lock, which also covers the size read for the log.
    ZV_LOCK_WRITE(s->reservation_FR_list_lock, "reservation_FR_list_lock");
    s->reservation_FR_list.insert_last(res);
    dprintfx(DBG_RESERVATION, "RES: Reservation %s added to reservation_FR_list.\n",
             res->getReservationID());
    dprintfx(DBG_RESERVATION, "RES: Current total Reservation_FR_list = %i \n",
             s->reservation_FR_list.size());
    ZV_LOCK_RELEASE(s->reservation_FR_list_lock, "reservation_FR_list_lock");
}

}  // namespace

void cm::start_step_flexible_reservation(cmStep *step) {
    const string res_id = step->flexibleReservationId();
    if (res_id.length() == 0) {
        string reason;
        dprintfToBuf(reason,
                     "This container step can not be scheduled until its receives its flexible "
                     "reservation id. \n");
        leaveWithReason(step, reason, "RES: start_step_flexible_reservation: Step %s: %s");
        return;
    }
    dprintfx(DBG_RESERVATION, "RES: Flexible reservation id = %s \n", res_id.c_str());
    BTreeManager<cmReservation, string> &path = thecm->global_reservation_path;
    ZV_LOCK_WRITE(path.lock, PATH_LOCK);
    // The path lock covers just the lookup. No get_ref follows, since the reference that came with
    // the result is the one released at the end of the method.
    cmReservation *res = path.do_find(&res_id);
    ZV_LOCK_RELEASE(path.lock, PATH_LOCK);
    if (res == nullptr) {
        string reason;
        dprintfToBuf(reason,
                     "This container step can not be scheduled because it can not find its "
                     "corresponding reservation %s. \n",
                     res_id.c_str());
        leaveWithReason(step, reason, "RES:start_step_flexible_reservation: Step %s: %s");
        return;
    }

    // The answer is kept because it is needed twice: to leave the preemptor list now and to hand
    // over the floating requests after activation.
    const bool has_fr = step->check_step_has_FR();
    if (has_fr) leavePreemptorFRList(step, SIGNATURE);

    const time_t now = Clock::current()->now();
    dprintfx(DBG_RESERVATION, "%s:RES: Transfer Nodes to reservation %s \n", SIGNATURE,
             res_id.c_str());
    // The machines must be copied before removeMachines and the zeroed num_nodes below, after
    // which this loop would find none. With num_nodes at 3 it hands over run_mach[0] to
    // run_mach[2].
    for (int i = 0; i < step->num_nodes; i++) {
        dprintfx(DBG_RESERVATION, "%s:RES: Add machine[%i].\n", SIGNATURE, i);
        res->addMachine(step->run_mach[i]);
    }
    addDownNodes(step, res);
    step->decrement_count();
    step->removeMachines();
    step->num_nodes = 0;

    // The end queue orders by the end time, which the start below moves.
    if (res->getReservationEndTime() != -1) {
        const int ok = thecm->reservationendqueue.dequeue(res);
        dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
                 "RES:%s: Reservation %s has been dequeued to reservationendqueue(%s)\n", SIGNATURE,
                 res_id.c_str(), ok ? "OK" : "FAILED");
    }
    // Readers of the start time hold the index's lock.
    ZV_LOCK_WRITE(path.lock, PATH_LOCK);
    res->setReservationStartTime(now);
    ZV_LOCK_RELEASE(path.lock, PATH_LOCK);
    res->setReservationStatus(RESERVATION_ACTIVE);
    res->incrementReservationUpdateCount();
    // The clock is read again, so the actual start can be a second or more later than the start
    // time set above.
    res->setActualReservationStartTime(Clock::current()->now());
    // The reservation's floating requests are those of its container step.
    if (has_fr) res->setFlexibleReservationFloatingResource(step);

    dprintfx(DBG_RESERVATION, "%s:RES: Sending updated reservation %s to schedd.\n", SIGNATURE,
             res_id.c_str());
    // Sent after the status, the update count and both start times are set, so that the message
    // can carry them.
    sendReservationData(res);

    // Back in the end queue only after the start time has changed, so it is filed by the new end.
    // A failure here or in the next two queues is logged and does not stop the step from
    // completing.
    int ok = thecm->reservationendqueue.enqueue(res);
    dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
             "RES:%s: Reservation %s has been enqueued to reservationendqueue(%s)\n", SIGNATURE,
             res_id.c_str(), ok ? "OK" : "FAILED");
    ok = thecm->active_reservation_path.enqueue(res, nullptr);
    dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
             "RES:%s: ReservationStartQueue::process: Reservation %s has been enqueued to "
             "active_reservation_path(%s). Actual start time=%d.\n",
             SIGNATURE, res_id.c_str(), ok ? "OK" : "FAILED",
             static_cast<int>(res->getActualReservationStartTime()));
    if (thecm->reservationstartqueue.enqueue(res))
        dprintfx(DBG_RESERVATION, "RES: Enqueue %s to active reservation queue\n", step->id());
    else
        dprintfx(DBG_ALWAYS, "RES: Error when Enqueue %s to active reservation queue\n",
                 step->id());

    Printer *printer = Printer::defPrinter();
    if (printer != nullptr && printer->isEnabled(DBG_QUEUECOUNT)) {
        dprintfx(DBG_QUEUECOUNT, "RES:Transfered step %s resources to reservation.\n", step->id());
        dprintfx(DBG_QUEUECOUNT, "\n");
        dprintfx(DBG_QUEUECOUNT, "RES:Queues step to complete\n");
        thecm->show_queues(step);
        dprintfx(DBG_QUEUECOUNT, "\n");
    }

    // The step leaves its queue before its state changes and is entered as completed afterwards,
    // with a fresh stamp.
    thecm->dequeue_step(step);
    step->step_stamp = thecm->get_based_time();
    if (step->state() != STATE_COMPLETED) step->state(STATE_COMPLETED);
    thecm->enqueue_step_completed(step, 0);
    queue_job_not_run(step);
    dprintfx(DBG_RESERVATION, "RES: Container job step %s completed.\n", step->id());

    // Only a reservation that holds resources joins the list. This comes before rel_ref, after
    // which res must not be used here.
    if (res->resourceCount() > 0) enterReservationFRList(res);
    res->rel_ref(SIGNATURE);
}
