// The work that transactions leave for the negotiation thread: recorded step
// state changes, new jobs and the verification of a job-queue daemon's steps.
#include "cm/core/cm.h"
#include "cm/daemon/HxBlockTransactions.h"
#include "cm/daemon/NegotiatorCmd.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"

namespace {
const char *const PROCESS_PENDING_WORK = "void cm::processPendingWork()";

// The apply half of a recorded report; null for a code no report records.
using Applier = void (*)(cmStep *);
// The two HxBlock codes have no entry here because their do_work also needs the code itself;
// processPendingStatusUpdate sends them there before it asks this table.
Applier applierOf(AllCommands code) {
    switch (code) {
        case JobRemovedCmd:
            return &JobRemovedCommand::do_work;
        case JobStartedCmd:
            return &JobStartedCommand::do_work;
        case JobCompletedCmd:
            return &JobCompletedCommand::do_work;
        case JobRejectedCmd:
            return &JobRejectedCommand::do_work;
        case JobVacatedCmd:
            return &JobVacatedCommand::do_work;
        case JobPreemptedCmd:
            return &JobPreemptedInboundTransaction::do_work;
        case JobResumedCmd:
            return &JobResumedInboundTransaction::do_work;
        case JobStartingCmd:
            return &JobStartingInboundTransaction::do_work;
        default:
            return nullptr;
    }
}

// Decides whether JobStartPreemptCollection takes part: init_params gives the collection its
// scheduler only when it makes a HARD_ALGO one. Before any scheduler exists the answer is false.
bool backfill(Scheduler *s) {
    return s != nullptr && s->internal_scheduler == HARD_ALGO;
}

// The collected steps that are still marked end terminated; each collected
// reference is released. Expects the collection's lock held when it is given.
void removeUnreported(cm *process, SimpleVector<cmStep *> &marked,
                      JobStartPreemptCollection *collection) REQUIRES(process->Queues) {
    for (int i = 0; i < marked.size(); i++) {
        cmStep *step = marked[i];
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        // A step whose mark is gone keeps its state and its queue, and only loses the reference
        // collected for it.
        if ((step->cmStepFlags() & cmStep::VERIFY_STEP) != 0) {
            dprintfx(DBG_ALWAYS,
                     "cm::verify_steps: Remove step %s which is no longer reported by its "
                     "schedd.\n",
                     step->id());
            // The state changes while the step is off the queues, so enqueue_step already sees
            // STATE_TERMINATED. The position returned before the enqueue is handed to the second
            // handler after it.
            process->dequeue_step(step);
            if (step->state() != STATE_TERMINATED) step->state(STATE_TERMINATED);
            StartingPosition position{};
            if (collection != nullptr) position = collection->terminateSuccessEventHandler(step);
            process->enqueue_step(step);
            if (collection != nullptr) collection->postTerminateSuccessEventHandler(step, position);
        }
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        // The lock belongs to the step, so it is given up before the reference that may be keeping
        // the step alive.
        step->rel_ref(nullptr);
    }
}
}  // namespace

// Pushes onto a lock-free list and takes no reference. processPendingStatusUpdate gives one up for
// each pair, so the step must arrive with a reference that the pair can own.
void cm::pendingStatusUpdate(cmStep *step, AllCommands code) {
    auto *pair =
        new PendingPair{step, code, pending_status_updates.load(std::memory_order_relaxed)};
    // Counted before the push, so a drain never subtracts a pair that was not yet added. The count
    // may briefly run ahead of the list, never behind it.
    pending_status_update_count.fetch_add(1);
    // A failed exchange stores the current head in pair->next, so the loop needs no body. The
    // release order pairs with the acquire in the drain, which then sees the pair's fields filled
    // in.
    while (!pending_status_updates.compare_exchange_weak(
        pair->next, pair, std::memory_order_release, std::memory_order_relaxed)) {
    }
    // Set after the push, so a tap that finds the flag also finds the pair on the list.
    inbound_updated_queue = 1;
}

int cm::pendingStatusUpdates() {
    return pending_status_update_count.load();
}

// Detaches the whole list in one exchange and hands it out oldest first. Recording A, B, C leaves
// C, B, A linked; the reversal restores A, B, C, so reports for one step are applied in sequence.
int cm::pendingStatusUpdates(SimpleVector<cmStep *> &steps, SimpleVector<AllCommands> &codes) {
    steps.clear();
    codes.clear();
    ZV_LOCK_WRITE(pending_status_update_lock, "pending_status_update_lock");
    PendingPair *last = pending_status_updates.exchange(nullptr, std::memory_order_acquire);
    // Back into the order recorded.
    PendingPair *first = nullptr;
    int n = 0;
    while (last != nullptr) {
        PendingPair *next = last->next;
        last->next = first;
        first = last;
        last = next;
        ++n;
    }
    // Subtracts what was taken instead of storing 0: if one pair arrives while three are drained,
    // the count goes from 4 to 1 and the new pair stays visible.
    pending_status_update_count.fetch_sub(n);
    while (first != nullptr) {
        steps.insert(first->step);
        codes.insert(first->code);
        PendingPair *done = first;
        first = first->next;
        delete done;
    }
    ZV_LOCK_RELEASE(pending_status_update_lock, "pending_status_update_lock");
    return n;
}

// The pairs are copied out first, so pending_status_update_lock is not held while they are
// applied. A pair recorded meanwhile waits for the next drain.
int cm::processPendingStatusUpdates() {
    SimpleVector<cmStep *> steps;
    SimpleVector<AllCommands> codes;
    int n = pendingStatusUpdates(steps, codes);
    for (int i = 0; i < n; i++) processPendingStatusUpdate(steps[i], codes[i]);
    return n;
}

void cm::processPendingStatusUpdate(cmStep *step, AllCommands code) {
    if (code == HxBlockInitializedCmd || code == HxBlockInitFailedCmd)
        HxBlockEventListenerInboundTransaction::do_work(step, code);
    else if (Applier apply = applierOf(code))
        apply(step);
    else
        dprintfx(DBG_ALWAYS, "ERROR: This function does not process command %d for step %s\n",
                 static_cast<int>(code), step->id());
    // Released for an unknown code too, and after the message that still reads the step's id.
    step->rel_ref("void cm::processPendingStatusUpdate(cmStep*, AllCommands)");
}

void cm::processPendingWork() {
    // Two threads may get here (a tap with a maximum delay below 1): the
    // flag is tested and cleared under one write hold, so one of them
    // verifies.
    ZV_LOCK_WRITE(new_jobs_lock, "new_jobs_list");
    bool verify = verify_steps_needed;
    verify_steps_needed = false;
    int jobs = new_jobs_list.size();
    ZV_LOCK_RELEASE(new_jobs_lock, "new_jobs_list");
    int pairs = pendingStatusUpdates();
    if (jobs == 0 && pairs == 0 && !verify) return;

    // New jobs alone need just Queues. When serverpath is needed it is taken first, the order
    // reconfig() also keeps; the reverse could deadlock.
    bool hold_serverpath = pairs > 0 || verify;
    if (hold_serverpath) ZV_LOCK_WRITE(serverpath.lock, "serverpath");
    lockQueues(PROCESS_PENDING_WORK);
    if (pairs > 0) {
        if (backfill(the_scheduler)) {
            JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
            ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
            processPendingStatusUpdates();
            ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
        } else {
            processPendingStatusUpdates();
        }
    }
    // New jobs and verification come after the recorded reports, so both work on the steps as
    // those reports left them.
    if (jobs > 0 && the_scheduler != nullptr) the_scheduler->processNewJobs(nullptr);
    if (verify) verify_steps();
    if (hold_serverpath) ZV_LOCK_RELEASE(serverpath.lock, "serverpath");
    unlockQueues(PROCESS_PENDING_WORK);
}

void cm::tapNegotiatorThread() {
    // The exchange lets one of several simultaneous taps act on the flag; the others return at
    // once.
    if (inbound_updated_queue.exchange(0) == 0) return;
    dprintfx(DBG_SCHEDULE, "cm::tapNegotiatorThread requests NEGOTIATOR CYCLE\n");
    // Applying in place takes serverpath and Queues: a caller that still
    // holds Queues leaves the work to the negotiation thread.
    if (Queues.getWriteLockHolder() == Thread::getThread()) {
        dprintfx(DBG_ALWAYS,
                 "cm::tapNegotiatorThread: called holding the queues lock; the pending work "
                 "waits for the negotiation thread.\n");
        cm_event.post(1);
        return;
    }
    // The delay is copied and the Configuration Lock given up before any work, so it is not held
    // while waiting for serverpath and Queues. A delay of 0 applies the work in this thread; 1 or
    // more posts the event.
    lockConfigRead();
    int max_delay = MaxCMInterval;
    unlockConfig();
    if (max_delay < 1)
        processPendingWork();
    else
        cm_event.post(1);
}

void cm::requestNegotiation() {
    thecm->cm_event.post(1);
}

// Expects Queues held, as removeUnreported requires. Steps are collected first and removed after
// global_steppath is released, so the scan is over before any step is requeued; the collected
// references cover the gap.
void cm::verify_steps() {
    SimpleVector<cmStep *> marked;
    {
        BT_Path::Level level;
        ZV_LOCK_READ(global_steppath.lock, "global_steppath");
        global_steppath.do_scan(level, &cmMachine::add_verify_steps, &marked, nullptr);
        ZV_LOCK_RELEASE(global_steppath.lock, "global_steppath");
    }
    if (backfill(the_scheduler)) {
        JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
        ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
        removeUnreported(this, marked, collection);
        ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
    } else {
        removeUnreported(this, marked, nullptr);
    }
}
