// One pass of the backfill cycle over an ordered step queue: each step
// decided in queue order under its own lock, each coscheduled set once
// through its first member, new jobs merged between two steps.
#include <string>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/step/StepLockSteps.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

const char *const PASS_REF = "Hard::do_dispatching(BTreeManager)";

#define BLOCKED_SET "Step %s cannot be scheduled because coschedule step %s(state %s) %s.\n"

typedef BTreeManager<cmStep, cmStep> StepQueue;

bool coscheduled(cmStep *step) {
    return step->stepVars().coschedule();
}

void releaseRef(cmStep *step) {
    if (step != nullptr) step->rel_ref(PASS_REF);
}

// The step after current as the pass's next one, referenced; null at the
// end. Expects the queue's lock held.
cmStep *nextAfter(StepQueue &queue, StepQueue::Level &cursor) {
    cmStep *next = queue.next(cursor);
    if (next != nullptr) next->get_ref(PASS_REF);
    return next;
}

// The queue's head, referenced; null for an empty queue. Expects the
// queue's lock held.
cmStep *headOf(StepQueue &queue, StepQueue::Level &cursor) {
    cmStep *head = queue.first(cursor);
    if (head != nullptr) head->get_ref(PASS_REF);
    return head;
}

// Whether the member is in the queue itself (found by identity), else in
// the secondary queue. Takes each queue's lock for read in turn.
bool memberQueued(cmStep *member, StepQueue &queue, StepQueue *secondary) {
    bool found = false;
    for (StepQueue *q : {&queue, secondary}) {
        if (q == nullptr || found) continue;
        StepQueue::Level level;
        ZV_LOCK_READ(q->lock, "idle_queue.lock");
        cmStep *in = q->do_find(level, member);
        ZV_LOCK_RELEASE(q->lock, "idle_queue.lock");
        found = in == member;
        if (in != nullptr) in->rel_ref(nullptr);
    }
    return found;
}

}  // namespace

bool Hard::isStepPrimaryCoSchedule(cmStep *step, StepQueue &queue, StepQueue *secondary) {
    dprintfx(DBG_TRACE, "isStepPrimaryCoSchedule: Entered\n");
    if (!coscheduled(step)) {
        dprintfx(DBG_TRACE, "isStepPrimaryCoSchedule: Exiting(%d)\n", __LINE__);
        return true;
    }
    if (step->secondary_coschedule_step) {
        dprintfx(DBG_TRACE, "isStepPrimaryCoSchedule: Exiting(%d)\n", __LINE__);
        return false;
    }
    // One lock at a time: the queues' locks come before a step's, so each
    // member is looked up with no step lock held, then read under its own.
    bool blocked = false;
    string reason;
    cmJob *job = step->cm_job;
    Job::step_cursor_t link = nullptr;
    for (cmStep *member = job != nullptr ? job->getFirstCoscheduleStep(link) : nullptr;
         member != nullptr; member = job->getNextCoscheduleStep(link)) {
        const bool queued = memberQueued(member, queue, secondary);
        ZV_STEP_LOCK_WRITE(member->stepLock(), member->id());
        const char *why = nullptr;
        if (!queued)
            why = "is not in the same queue";
        else if (!member->isSchedulable())
            why = member->state() == STATE_PREEMPTED || member->state() == STATE_IDLE
                      ? "is waiting to be started"
                      : "is not in Idle or Preempted state";
        if (why != nullptr) {
            reason.clear();
            dprintfToBuf(reason, BLOCKED_SET, step->id(), member->id(),
                         Step::stateName(member->state()), why);
            dprintfx(DBG_SCHEDULE, BLOCKED_SET, step->id(), member->id(),
                     Step::stateName(member->state()), why);
            blocked = true;
        }
        if (member != step) member->secondary_coschedule_step = true;
        ZV_STEP_LOCK_RELEASE(member->stepLock(), member->id());
    }
    if (blocked) {
        // The message of the last blocking member stands for the set.
        stepLockReadToPromote(step);
        setQueryMessage(step, reason, true);
        time_t at = virtual_spaces().getTimeAtVirtualSpace(0);
        setConsideredAt(step, at);
        stepLockRelease(step);
    }
    dprintfx(DBG_TRACE, "isStepPrimaryCoSchedule: Exiting(%d)\n", __LINE__);
    return !blocked;
}

void Hard::do_dispatching(StepQueue &queue, time_t &deadline, cmReservation *reservation,
                          StepQueue *secondary) {
    dprintfx(DBG_TRANSACTION, "do_dispatching(BTreeManager): Entered\n");
    // What a machine refused within the pass is refused again without the
    // check while nothing it read changed.
    KeptRefusals::Pass kept_refusals;
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();

    StepQueue::Level cursor;
    for (cmStep *s = queue.first(cursor); s != nullptr; s = queue.next(cursor)) {
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        s->secondary_coschedule_step = false;
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    }
    if (reservation != nullptr)
        dprintfx(DBG_RESERVATION, "RES: scheduling inside reservation %s\n",
                 reservation->getReservationID());
    else
        dprintfx(DBG_RESERVATION, "RES: scheduling outside reservation.\n");

    ZvCluster *cluster = ZvConfig::this_cluster;
    const bool scale_across_local = cluster != nullptr && cluster->isScaleAcrossLocal();

    // The pass holds a reference on its current and its next step: the
    // decision or a merge may take either out of the queue and free it.
    ZV_LOCK_READ(queue.lock, "idle_queue.lock");
    cmStep *current = headOf(queue, cursor);
    ZV_LOCK_RELEASE(queue.lock, "idle_queue.lock");
    int index = 0;
    while (current != nullptr) {
        cmStep *next = nullptr;
        ZV_LOCK_WRITE(queue.lock, "idle_queue.lock");
        if (secondary != nullptr) {
            secondary->do_enqueue(current, nullptr);
            queue.do_dequeue(current);
            next = headOf(queue, cursor);
        } else {
            cmStep *head = queue.first(cursor);
            if (head != current) {
                cmStep *found = queue.do_find(cursor, current);
                if (found != nullptr) found->rel_ref(nullptr);
                if (found != current) {
                    // Gone from the queue: the rest waits for the next cycle.
                    ZV_LOCK_RELEASE(queue.lock, "idle_queue.lock");
                    releaseRef(current);
                    break;
                }
            }
            next = nextAfter(queue, cursor);
        }
        ZV_LOCK_RELEASE(queue.lock, "idle_queue.lock");

        if (coscheduled(current) && !isStepPrimaryCoSchedule(current, queue, secondary)) {
            index++;
            releaseRef(current);
            current = next;
            continue;
        }
        if (scale_across_local)
            notBuiltOnce(
                "Hard::do_dispatching: the synchronisation with the other scale-across clusters "
                "is not built yet; this cycle runs without it.");

        ZV_LOCK_READ(collection->lock, "JobStartPreemptCollection");
        stepLockReadToPromote(current);
        do_dispatching_schedule_step(current, index, reservation);
        do_dispatching_post_schedule_step(current);
        stepLockRelease(current);
        ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
        releaseRef(current);

        if (do_dispatching_time_is_up(deadline, "")) {
            releaseRef(next);
            break;
        }
        processNewJobs(nullptr);
        if (secondary != nullptr) {
            // A merged step of higher priority now comes first.
            releaseRef(next);
            ZV_LOCK_READ(queue.lock, "idle_queue.lock");
            next = headOf(queue, cursor);
            ZV_LOCK_RELEASE(queue.lock, "idle_queue.lock");
        }
        index++;
        current = next;
    }
    dprintfx(DBG_TRANSACTION, "do_dispatching(BTreeManager): Exiting(%d)\n", __LINE__);
}
