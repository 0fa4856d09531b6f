/*
 * Takes and releases the Queues lock under the caller's name, and supplies callbacks that work on
 * one element with two untyped arguments. The callbacks mark idle steps for rescan, number steps
 * by queue position and collect contexts. Each checks its pointers first and raises an exception
 * on a bad call, since the compiler cannot check what is behind a void pointer.
 */
#include "cm/core/cm.h"
#include "cm/queue/ClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/sdo/Context.h"
#include "lib/thread/LockTrace.h"

void cm::lockQueues(const char *caller) {
    LockTrace::write(Queues, "void cm::lockQueues(const char*)", __LINE__,
                     ZvLockName("Queues lock in %s", caller));
}

void cm::unlockQueues(const char *caller) {
    LockTrace::release(Queues, "void cm::unlockQueues(const char*)", __LINE__,
                       ZvLockName("Queues lock in %s", caller));
}

void cm::set_rescan_on(cmStep *step, void *excluded, void *must_be_null) {
    if (step == nullptr || must_be_null != nullptr)
        ZVEXCEPT("Invalid entry to set_rescan_on (%p %p %p).", static_cast<void *>(step), excluded,
                 must_be_null);
    // Compared by address before locking, so the excluded step's lock is never touched.
    if (step == excluded) return;
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    if (step->state() == STATE_IDLE) {
        dprintfx(DBG_SCHEDULE, "Rescan needed for step %s\n", step->id());
        step->class_rec->flags |= ClassRec::CLASS_RESCAN;
        step->step_stamp = thecm->get_based_time();
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}

static const char *const SET_QUEUE_INFO = "static void cm::set_queue_info(cmStep*, void*, void*)";

// Both values change under one hold, so a reader using the same lock never sees a new queue with
// an old index.
static void number_step(cmStep *step, int kind, int number) {
    step->waitingqueueLock(SET_QUEUE_INFO);
    step->queueId(kind);
    step->queueIndex(number);
    step->waitingqueueUnLock(SET_QUEUE_INFO);
}

void cm::set_queue_info(cmStep *step, void *queue_kind, void *position) {
    if (step == nullptr || queue_kind == nullptr || position == nullptr)
        ZVEXCEPT("Invalid entry to set_queue_info(%p %p %p).", static_cast<void *>(step),
                 queue_kind, position);
    int kind = *static_cast<int *>(queue_kind);
    int &next = *static_cast<int *>(position);
    // Kept because the counter moves on before the query copy is numbered: with 5 in position,
    // step and copy both get 5 and the next step gets 6.
    int number = next;
    number_step(step, kind, number);
    next++;

    if (!cmStep::queryCopies()) return;
    ZV_LOCK_WRITE(step->step_for_query_lock, "step_for_query_lock");
    cmStep *copy = step->getStepForQuery();
    if (copy != nullptr) number_step(copy, kind, number);
    ZV_LOCK_RELEASE(step->step_for_query_lock, "step_for_query_lock");
}

void insert_context(Context *obj, void *vector, void *must_be_null) {
    if (obj == nullptr || vector == nullptr || must_be_null != nullptr)
        ZVEXCEPT("Invalid entry to insert_context (%p %p %p).", static_cast<void *>(obj), vector,
                 must_be_null);
    // The vector's entry has its own reference, which whoever empties the vector must release.
    obj->get_ref(nullptr);
    static_cast<SimpleVector<Context *> *>(vector)->insert(obj);
}
