// The removal of a reservation: its tear-down when it is queued, and its
// leaving the reservation index at the remove time.
#include <cstdint>

#include "cm/core/cm.h"
#include "cm/reservation/ReservationResources.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "cm/timed/ReservationQueues.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"

namespace {

// Label for log lines and for the reference taken below. The helpers in this namespace print it
// although they are separate functions, so one tear-down reads as one trace in the log.
const char *const SET_TIMESTAMP = "virtual void ReservationRemoveQueue::set_timestamp(Context*)";
const char *const REMOVE_JOBS =
    "void ReservationRemoveQueue::removeReservationJobs(cmReservation*)";

// Cuts a time to signed 32 bits, the width of the queue's stamps: 1000 stays 1000, while
// 2147483648 would come out as -2147483648.
int seconds(time_t t) {
    return static_cast<int>(static_cast<int32_t>(t));
}

// Under the queues lock a tap only posts: applying the pending work in
// place would take that lock again.
void wakeNegotiator(cm *c) {
    c->inbound_updated_queue = 1;
    cm::requestNegotiation();
}

// Without a scheduler there is no list to leave. The list's write lock is held across both counts,
// so they differ by this reservation alone: 3 then 2 when it was listed, 3 then 3 when delete_elem
// finds nothing, which is not treated as an error.
void leaveFRList(cmReservation *res) {
    Scheduler *scheduler = cm::thecm->the_scheduler;
    if (scheduler == nullptr) return;
    const auto cats = DBG_RESERVATION | DBG_CONSUMABLE;
    ZV_LOCK_WRITE(scheduler->reservation_FR_list_lock, "reservation_FR_list");
    UiList<cmReservation> &list = scheduler->reservation_FR_list;
    dprintfx(cats, "%s: Current number of reservation_FR_list (%i) (Line:%i)\n", SET_TIMESTAMP,
             list.size(), __LINE__);
    if (list.delete_elem(res) != nullptr)
        dprintfx(cats, "%s: Removing reservation %s from reservation_FR_list \n", SET_TIMESTAMP,
                 res->getReservationID());
    dprintfx(cats, "%s: Final number of reservation_FR_list (%i) (Line:%i)\n", SET_TIMESTAMP,
             list.size(), __LINE__);
    ZV_LOCK_RELEASE(scheduler->reservation_FR_list_lock, "reservation_FR_list");
}

void giveResourcesBack(cmReservation *res) {
    const auto cats = DBG_RESERVATION | DBG_CONSUMABLE;
    dprintfx(cats, "%s: Reservation %s resourceCount(%i) \n", SET_TIMESTAMP,
             res->getReservationID(), res->resourceCount());
    if (res->resourceCount() < 1) return;
    // The state of the current occurrence decides whether anything goes back: a reservation still
    // in RESERVATION_WAITING returns nothing, while one already in RESERVATION_SETUP has each
    // requirement visited below run through give_back against the cluster.
    int previous = res->getCurrentOccurrence()->getResStateFlag();
    dprintfx(cats, "Previous reservation state = %i \n", previous);
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (previous == RESERVATION_WAITING || cluster == nullptr) return;
    dprintfx(cats, "%s: Return %i resources back to cluster. \n", SET_TIMESTAMP,
             res->resourceCount());
    ReservationResources give_back(SET_TIMESTAMP, DECREASE_RESOURCE, cluster, res);
    res->forAllResourceRequirements([&](ZvResourceReq *req) { return give_back(req); });
}

}  // namespace

ReservationRemoveQueue::~ReservationRemoveQueue() {
    // The wait has to stand in this destructor. Once it returns, the object is no longer a
    // ReservationRemoveQueue, and a pass still running on the queue's thread would not reach this
    // class's process or get_timestamp.
    update_interval(0);
    wait_till_inactive();
}

// Unchecked: the virtual's signature cannot name the queues lock;
// enqueue_reservation_removal is the checked way in, and a thread that
// queues without the lock is told in the log.
void ReservationRemoveQueue::set_timestamp(Context *obj) NO_THREAD_SAFETY_ANALYSIS {
    cm *c = cm::thecm;
    cmReservation *res = static_cast<cmReservation *>(obj);
    const char *id = res->getReservationID();
    if (c->Queues.getWriteLockHolder() != Thread::getThread())
        dprintfx(DBG_ALWAYS, "%s: Reservation %s is queued without the queues lock.\n",
                 SET_TIMESTAMP, id);
    // Holds the reservation through the tear-down, whatever references the steps below give up.
    // Both ways out of the method must release it under the same label.
    res->get_ref(SET_TIMESTAMP);
    // All three conditions are needed. A recurring reservation with two history-pending
    // occurrences stops here with its steps, resources and actual end time untouched; a copy of
    // it, or one with no such occurrence left, goes on to the full tear-down.
    if (res->isRecurringReservation() && !res->getCopyMod() &&
        res->getHistoryPendingOccurrences().size() > 0) {
        // Only an occurrence ended: the reservation lives on.
        wakeNegotiator(c);
        res->rel_ref(SET_TIMESTAMP);
        return;
    }
    // Must be set before the queue asks for a stamp, because get_timestamp builds the remove time
    // from this field.
    res->setActualReservationEndTime(Clock::current()->now());
    dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
             "RES: ReservationRemoveQueue::set_timestamp: Reservation %s has been enqueued to "
             "reservationremovequeue. Actual end time = %d.\n",
             id, seconds(res->getActualReservationEndTime()));
    dprintfx(DBG_RESERVATION, "RES: %s: reservation id = %s isFlex = %d \n", SET_TIMESTAMP, id,
             res->isFlexibleReservation() ? 1 : 0);
    // Runs before unbind_all_steps because it finds its steps through the reservation's bound-step
    // list. With the two calls swapped, running bound steps would no longer be found there and
    // would not be removed.
    removeReservationJobs(res);
    res->unbind_all_steps();
    leaveFRList(res);
    giveResourcesBack(res);
    res->removeAzaZedovovs();
    // Comes last, so that the requested pass finds the steps unbound and the resources already
    // given back.
    wakeNegotiator(c);
    res->rel_ref(SET_TIMESTAMP);
}

int ReservationRemoveQueue::get_timestamp(Context *obj) {
    // The delay is added on reading and not stored: an actual end time of 1000 with a delay of 300
    // gives 1300, and a changed delay also moves reservations already queued. All of them shift
    // alike, so their order holds.
    return seconds(static_cast<cmReservation *>(obj)->getActualReservationEndTime() + delay);
}

void ReservationRemoveQueue::collect(SimpleVector<cmStep *> &list, const char *id, bool container,
                                     bool flexible) {
    string key(id);
    // The look-up hands back a referenced step. From here each path must either release that
    // reference or leave it with the list; a step that is not found has none to release.
    cmStep *step = cm::thecm->global_steppath.find_r(&key);
    if (step == nullptr) {
        dprintfx(DBG_ALWAYS,
                 container ? "Step %s was not terminated because it was not found in global "
                             "steppath queue.\n"
                           : "Step %s was not terminated because it was not found in steppath "
                             "queue.\n",
                 id);
        return;
    }
    if (!check_step(step)) {
        dprintfx(DBG_RESERVATION,
                 container ? "RES: Container job %s already removed. Release cm_step ref.\n"
                           : "RES: Bound job %s already removed. Release cm_step ref.\n",
                 id);
        step->rel_ref(REMOVE_JOBS);
        return;
    }
    // A non-flexible reservation removes only bound steps that are running. An idle one is left
    // alone here and merely loses its binding in unbind_all_steps, whereas a flexible reservation
    // takes the idle one too.
    if (!container && !flexible && !step->isRunningLike()) {
        dprintfx(DBG_RESERVATION,
                 "RES: Bound job %s is in nonFlex reservation not in Running state.  Release "
                 "cm_step ref.\n",
                 id);
        step->rel_ref(REMOVE_JOBS);
        return;
    }
    dprintfx(DBG_RESERVATION,
             container ? "RES: Insert container job %s to be removed.\n"
                       : "RES: Insert bound step %s to be removed.\n",
             id);
    list.insert(step);
}

// Unchecked: as set_timestamp, whose tear-down it is.
void ReservationRemoveQueue::removeReservationJobs(cmReservation *res) NO_THREAD_SAFETY_ANALYSIS {
    dprintfx(DBG_RESERVATION, "RES: %s\n", REMOVE_JOBS);
    if (res == nullptr) return;
    SimpleVector<cmStep *> list(0, 5);
    bool flexible = res->isFlexibleReservation();
    bool bound = true;
    if (!flexible) {
        dprintfx(DBG_RESERVATION, "RES: Non-Flex Reservation with resourceCount(%d) \n",
                 res->resourceCount());
        // A non-flexible reservation with a resource count of 0 skips its bound steps altogether,
        // so the list stays empty and they are only unbound afterwards.
        bound = res->resourceCount() != 0;
    } else if (*res->getContainerJobStepId() != '\0') {
        dprintfx(DBG_RESERVATION, "RES: Reservation container job = %s \n",
                 res->getContainerJobStepId());
        // The container step goes on the list ahead of the bound steps. An empty identifier means
        // there is none, and the bound steps are still collected.
        collect(list, res->getContainerJobStepId(), true, flexible);
    }
    if (bound) {
        // This is a reference to the reservation's own vector, not a copy. Removal therefore waits
        // until the walk is over: a step that left the vector during the loop would invalidate its
        // iterator.
        std::vector<ReservationBoundStep> &steps = res->getBoundSteps();
        dprintfx(DBG_RESERVATION, "RES: Current bound step list size = %d\n",
                 static_cast<int>(steps.size()));
        for (const ReservationBoundStep &b : steps) {
            dprintfx(DBG_RESERVATION, "RES: Bound step name = %s \n", b.step_id.c_str());
            collect(list, b.step_id.c_str(), false, flexible);
        }
    }
    dprintfx(DBG_RESERVATION, "RES: Total list of steps to be removed: %i \n", list.size());
    remove_step(&list);
    list.clear();
}

// Used by collect before a step goes on the list, and open to ScanSteps as an override.
// STATE_REMOVE_PENDING counts as removed, so a step whose removal is already under way is not
// asked to go a second time.
int ReservationRemoveQueue::check_step(cmStep *step) {
    dprintfx(DBG_RESERVATION, "RES:%s\n",
             "virtual int ReservationRemoveQueue::check_step(cmStep*)");
    switch (step->state()) {
        case STATE_COMPLETED:
        case STATE_NOTRUN:
        case STATE_REMOVED:
        case STATE_REMOVE_PENDING:
        case STATE_CANCELED:
            dprintfx(DBG_RESERVATION, "%s: Step %s is completed or removed\n",
                     "virtual int ReservationRemoveQueue::check_step(cmStep*)", step->id());
            return 0;
        default:
            return 1;
    }
}

void ReservationRemoveQueue::process_step(cmStep *step) {
    const char *me = "virtual void ReservationRemoveQueue::process_step(cmStep*)";
    dprintfx(DBG_RESERVATION, "RES: %s\n", me);
    // The two ways exclude each other: a distributed step is only forwarded, and the return keeps
    // it from being terminated here as well.
    if (step->stepVars().isDistribute()) {
        ScanSteps::process_scale_across_step(step, "ReservationRemoveQueue");
        return;
    }
    terminate_step(step, "Reservation", "ReservationRemoveQueue");
    dprintfx(DBG_RESERVATION, "%s:Removed step %s, by %s\n", me, step->id(), "Reservation");
}

int ReservationRemoveQueue::process(Context *obj) {
    const char *label = "virtual int ReservationRemoveQueue::process(Context*)";
    cmReservation *res = static_cast<cmReservation *>(obj);
    const char *id = res->getReservationID();
    dprintfx(DBG_RESERVATION,
             "RES: ReservationRemoveQueue::process: Reservation %s has reached its remove time\n",
             id);
    cm::thecm->lockQueues("ReservationRemoveQueue::process");
    // Dequeuing gives back the queue's reference, and removeReservationFromQueue takes the
    // reservation out of the index. This reference keeps the object, and the identifier text that
    // id points to, valid until both are done.
    res->get_ref(label);
    int rc = dequeue(res);
    dprintfx(DBG_RESERVATION,
             "RES: ReservationRemoveQueue::process: Reservation %s has been removed from the "
             "queue(%s)\n",
             id, rc ? "OK" : "FAILED");
    removeReservationFromQueue(res);
    res->rel_ref(label);
    cm::thecm->unlockQueues("ReservationRemoveQueue::process");
    return 0;
}
