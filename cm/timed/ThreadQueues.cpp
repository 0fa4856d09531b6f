/*
 * Orders steps, rejected pairs and jobs by time for the delay queues, and carries out what happens
 * when their time comes. Each comparator uses the same cut-to-seconds key that its queue's
 * get_timestamp reports, so the first object in the tree is also the first one due. Most process
 * methods take the queues lock, then the step's lock, and act on the object only after dequeue has
 * taken it off. The inactive queue differs: its IntervalAction takes the queues lock once and
 * calls process for each due job under it.
 */
#include "cm/timed/ThreadQueues.h"

#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/TerminateStep.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "cm/timed/RejectedStepMach.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/CString.h"

namespace {

// Time stamps and their keys are int seconds; wider fields are cut.
int seconds(int64_t t) {
    return static_cast<int>(static_cast<int32_t>(t));
}

// Compares instead of subtracting, since the difference of two int stamps can overflow:
// -2000000000 against 2000000000 gives -1 here, while their difference does not fit in an int.
int order(int a, int b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int sign(int c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

cmStep *stepOf(Context *obj) {
    return static_cast<cmStep *>(obj);
}

// Now plus the queue's delay, as set_timestamp files it.
timeval delayedNow(int delay) {
    // The microseconds are kept, but get_timestamp reads only tv_sec. Queued at 1000.9 with a
    // delay of 60, an object holds 1060.9 and counts as due from 1060.
    timeval t = Clock::current()->tod();
    t.tv_sec += delay;
    return t;
}

// Asks for a negotiation pass only when the negotiation loop waits between
// passes; without a maximum delay the loop does not wait for the event.
void requestNegotiation() {
    if (cm::thecm->MaxCMInterval > 0) cm::requestNegotiation();
}

// Both the comparator and get_timestamp of the hard queue go through this sum, which keeps tree
// order and due time in step: a fudge of 300 and an expected end of 1000 give 1300.
int hardEnd(cmStep *s) {
    return seconds(s->_power_save_fudge + s->get_expected_end_time());
}

int softEnd(cmStep *s) {
    return seconds(s->_power_save_fudge + s->get_soft_limit_end_time());
}

// Two steps may end in the same second. step_compare decides first, and the identifiers settle
// what it leaves equal, so that dequeue finds the right step.
int wallclockTies(cmStep *a, cmStep *b) {
    int c = step_compare(a, b);
    if (c != 0) return c;
    return sign(strcmpx(a->id(), b->id()));
}

}  // namespace

// ---- comparators ----

int step_date_compare(void *in_tree, void *other) {
    cmStep *a = static_cast<cmStep *>(in_tree), *b = static_cast<cmStep *>(other);
    int c = order(seconds(a->holdUntil()), seconds(b->holdUntil()));
    return c != 0 ? c : step_compare(a, b);
}

int step_assigned_date_compare(void *in_tree, void *other) {
    cmStep *a = static_cast<cmStep *>(in_tree), *b = static_cast<cmStep *>(other);
    int c = order(seconds(a->assigned_stamp.tv_sec), seconds(b->assigned_stamp.tv_sec));
    return c != 0 ? c : step_compare(a, b);
}

int step_rejected_date_compare(void *in_tree, void *other) {
    // The cast goes through Context because that is the type the queue's objects are handled as;
    // the second cast then applies any offset between that base and the pair.
    RejectedStepMach *a = static_cast<RejectedStepMach *>(static_cast<Context *>(in_tree));
    RejectedStepMach *b = static_cast<RejectedStepMach *>(static_cast<Context *>(other));
    int c = order(seconds(a->reject_stamp.tv_sec), seconds(b->reject_stamp.tv_sec));
    if (c != 0) return c;
    // One step can be rejected by several machines in the same second, so the step alone does not
    // tell pairs apart and the machine name has the last word.
    c = step_compare(a->cm_step, b->cm_step);
    if (c != 0) return c;
    return sign(strcmpx(a->cm_machine->name(), b->cm_machine->name()));
}

int step_wallclock_hard_date_compare(void *in_tree, void *other) {
    cmStep *a = static_cast<cmStep *>(in_tree), *b = static_cast<cmStep *>(other);
    int c = order(hardEnd(a), hardEnd(b));
    return c != 0 ? c : wallclockTies(a, b);
}

int step_wallclock_soft_date_compare(void *in_tree, void *other) {
    cmStep *a = static_cast<cmStep *>(in_tree), *b = static_cast<cmStep *>(other);
    int c = order(softEnd(a), softEnd(b));
    return c != 0 ? c : wallclockTies(a, b);
}

int job_date_compare(void *in_tree, void *other) {
    cmJob *a = static_cast<cmJob *>(in_tree), *b = static_cast<cmJob *>(other);
    int c = order(seconds(a->inactive_stamp.tv_sec), seconds(b->inactive_stamp.tv_sec));
    return c != 0 ? c : job_compare(a, b);
}

// ---- deferred queue ----

DeferredQueue::~DeferredQueue() {
    // Each destructor in this file ends its own passes. Left to the base class, the wait would
    // come after the derived part is gone, while the queue's thread might still be calling its
    // virtual methods.
    update_interval(0);
    wait_till_inactive();
}

int DeferredQueue::get_timestamp(Context *obj) {
    return seconds(stepOf(obj)->holdUntil());
}

int DeferredQueue::process(Context *obj) {
    cm *c = cm::thecm;
    cmStep *step = stepOf(obj);
    c->lockQueues("DeferredQueue::process");
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    // The step was picked before the locks were taken and may have left the queue since. Only the
    // caller whose dequeue succeeds releases it; otherwise its state stays as it is.
    if (dequeue(step)) {
        dprintfx(DBG_DETAIL, "Released step %s\n", step->id());
        // The state changes before enqueue_step, which chooses the queue by it; still
        // STATE_DEFERRED, the step would not be filed as idle.
        step->state(STATE_IDLE);
        step->dequeue_usergroup_notqueued();
        c->add_to_user(step);
        c->enqueue_step(step);
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    step->refreshQueryCopy();
    dprintfx(DBG_SCHEDULE, "DeferredQueue:process requests NEGOTIATOR CYCLE\n");
    requestNegotiation();
    c->unlockQueues("DeferredQueue:process");
    return 0;
}

// ---- assigned queue ----

AssignedQueue::~AssignedQueue() {
    update_interval(0);
    wait_till_inactive();
}

void AssignedQueue::set_timestamp(Context *obj) {
    // The stamp is fixed at queueing, so a later change of the delay does not move steps already
    // waiting.
    stepOf(obj)->assigned_stamp = delayedNow(delay);
}

int AssignedQueue::get_timestamp(Context *obj) {
    return seconds(stepOf(obj)->assigned_stamp.tv_sec);
}

int AssignedQueue::process(Context *obj) {
    cm *c = cm::thecm;
    cmStep *step = stepOf(obj);
    c->lockQueues("AssignedQueue::process");
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    if (dequeue(step)) {
        // The count is taken back while the step still has its machines and its node number, which
        // the next two lines clear.
        step->decrement_count();
        step->removeMachines();
        step->num_nodes = 0;
        c->dequeue_step(step);
        dprintfx(DBG_DETAIL, "Released processors held by step %s\n", step->id());
        // holdUntil is the key of step_date_compare, so it changes only between dequeue_step and
        // enqueue_step; altered inside a tree, it would leave the step where a search no longer
        // finds it. At 1000 with a CMParallelDefer of 300 the step is held until 1300.
        step->holdUntil(Clock::current()->tod().tv_sec + c->CMParallelDefer);
        c->enqueue_step(step);
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    step->refreshQueryCopy();
    dprintfx(DBG_SCHEDULE, "AssignedQueue::process requests NEGOTIATOR CYCLE\n");
    requestNegotiation();
    c->unlockQueues("AssignedQueue:process");
    return 0;
}

// ---- reject queue ----

RejectQueue::~RejectQueue() {
    update_interval(0);
    wait_till_inactive();
}

void RejectQueue::set_timestamp(Context *obj) {
    static_cast<RejectedStepMach *>(obj)->reject_stamp = delayedNow(delay);
}

int RejectQueue::get_timestamp(Context *obj) {
    return seconds(static_cast<RejectedStepMach *>(obj)->reject_stamp.tv_sec);
}

int RejectQueue::process(Context *obj) {
    cm *c = cm::thecm;
    RejectedStepMach *pair = static_cast<RejectedStepMach *>(obj);
    cmStep *step = pair->cm_step;
    c->lockQueues("RejectQueue::process");
    // Dequeuing and the removal from rejectList below may each give up a reference to the pair,
    // which is still read afterwards; this one keeps it alive until the end.
    pair->get_ref("");
    if (!dequeue(pair))
        ZVEXCEPT("Unable to remove step_mach from rejectqueue for Step %s rejected by machine %s ",
                 step->id(), pair->cm_machine->name());
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    dprintfx(DBG_DETAIL,
             "Removing rejected_step_mach from rejectqueue for Step %s rejected by machine %s \n",
             step->id(), pair->cm_machine->name());
    UiList<RejectedStepMach>::cursor_t link = nullptr;
    // The match is by address, so other pairs of the same step, rejected by other machines, stay
    // listed until their own time.
    for (RejectedStepMach *p = step->rejectList.next(link); p != nullptr;
         p = step->rejectList.next(link))
        if (p == pair) step->rejectList.delete_next(link);
    // Only an idle step is restamped, has its class flagged for a rescan and causes a negotiation
    // request. In any other state it just loses the pair.
    if (step->state() == STATE_IDLE) {
        step->step_stamp = c->get_based_time();
        step->class_rec->flags |= ClassRec::CLASS_RESCAN;
        dprintfx(DBG_SCHEDULE, "RejectQueue::process requests NEGOTIATOR CYCLE\n");
        requestNegotiation();
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    pair->rel_ref("");
    c->unlockQueues("RejectQueue::process");
    return 0;
}

// ---- inactive queue ----

InactiveQueue::~InactiveQueue() {
    update_interval(0);
    wait_till_inactive();
}

void InactiveQueue::set_timestamp(Context *obj) {
    static_cast<cmJob *>(obj)->inactive_stamp = delayedNow(delay);
}

int InactiveQueue::get_timestamp(Context *obj) {
    return seconds(static_cast<cmJob *>(obj)->inactive_stamp.tv_sec);
}

void InactiveQueue::IntervalAction() {
    Thread::loseControl();
    // Read once for the whole pass: a job that comes due during the loop waits for the next pass,
    // whose sleep is worked out from this same value.
    const int now = seconds(Clock::current()->now());
    Context *first = static_cast<Context *>(first_queued());
    if (first != nullptr && get_timestamp(first) <= now) {
        // The queues lock comes before the queue's own lock everywhere, so the own lock, held on
        // entry, is dropped and taken again after it. Waiting for the queues lock while holding it
        // could deadlock with a thread that holds the queues lock and calls enqueue. The check
        // above spares an idle pass the queues lock.
        lock.v();
        cm::thecm->lockQueues("InactiveQueue::IntervalAction");
        lock.p();
        // Looked at again: the job seen first may have left meanwhile. The
        // pass holds a reference on each job it hands over, since dequeue
        // gives back the queue's, which may be the last.
        first = static_cast<Context *>(first_queued());
        while (first != nullptr && get_timestamp(first) <= now) {
            first->get_ref(__PRETTY_FUNCTION__);
            // process calls dequeue, which needs the queue's own lock, so it must be free here.
            lock.v();
            process(first);
            first->rel_ref(__PRETTY_FUNCTION__);
            lock.p();
            first = static_cast<Context *>(first_queued());
        }
        cm::thecm->unlockQueues("InactiveQueue::IntervalAction");
        // The ended jobs' memory goes back to the system at once, whichever
        // thread's arena holds it (docs/framework.md, "Memory").
        malloc_trim(0);
    }
    // The next job's stamp is later than now: the loop above took every
    // job that was due.
    first = static_cast<Context *>(first_queued());
    // The sleep defaults to a day and is shortened only for a nearer job. With now at 1000, a
    // stamp of 1060 gives 60000 ms; an empty queue, or a stamp 100000 seconds ahead, gives
    // 86400000 ms, after which the pass looks again.
    int ms = MAX_SLEEP_SECONDS * 1000;
    if (first != nullptr) {
        int d = get_timestamp(first) - now;
        if (d >= 0 && d <= MAX_SLEEP_SECONDS) {
            ms = d * 1000;
            if (ms <= 0) ZVEXCEPT("Invalid interval value<=0, interval=%d.", ms);
        }
    }
    update_interval(ms);
}

int InactiveQueue::process(Context *obj) {
    cmJob *job = static_cast<cmJob *>(obj);
    if (!dequeue(job)) return 0;
    dprintfx(DBG_DETAIL, "Terminating job %s\n", job->id());
    // The identifiers are copied first, so the walk over the job's step list is finished before
    // terminating a step can change that list.
    std::vector<std::string> ids;
    ids.reserve(job->stepCount());
    Job::step_cursor_t link = nullptr;
    for (JobStep *s = job->getFirstJobStep(link); s != nullptr; s = job->getNextJobStep(link)) {
        Step *step = dynamic_cast<Step *>(s);
        if (step == nullptr) break;
        ids.push_back(step->id());
    }
    cm *c = cm::thecm;
    for (const std::string &id : ids) {
        string key(id.c_str());
        // Each step is looked up afresh, since ending an earlier one may have changed what is in
        // the index. The look-up's reference is released below only when terminateFoundStep
        // returns true.
        cmStep *step = c->global_steppath.find_r(&key);
        // The job's list holds no reference that is this pass's to give up.
        if (!terminateFoundStep(step, id.c_str())) continue;
        step->refreshQueryCopy();
        step->rel_ref("virtual int InactiveQueue::process(Context*)");
    }
    return 0;
}

int WallClockHardQueue::get_timestamp(Context *obj) {
    return hardEnd(stepOf(obj));
}

int WallClockSoftQueue::get_timestamp(Context *obj) {
    return softEnd(stepOf(obj));
}
