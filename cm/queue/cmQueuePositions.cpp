// Three services around the step queues: the positions that queries show
// in the system-preempted and global wait queues, renumbered lazily when a
// query asks; taking a step out of its owners' admitted counts and turning
// an idle step that must not wait into a not-run step; and the debug dumps
// of the queues of one step or of all users and groups.
#include "cm/core/cm.h"
#include "cm/daemon/JobNotRunQueue.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

// Steps are renumbered in batches: each batch's steps and their locks are
// asked for first, all together, so that their cache misses overlap; taking
// a lock would hold back the loads that follow it.
constexpr int BATCH = 32;

// The position is passed by reference and nothing in this function changes it directly;
// set_queue_info gets its address, so the count runs on from batch to batch. With n at 0 all three
// loops do nothing.
void numberBatch(cmStep *const *steps, int n, int kind, int &position) {
    for (int i = 0; i < n; i++) steps[i]->prefetchQueuePosition();
    for (int i = 0; i < n; i++) steps[i]->prefetchQueueLock();
    for (int i = 0; i < n; i++) cm::set_queue_info(steps[i], &kind, &position);
}

// Under the index's read lock, as its scan would take it.
void numberQueue(BTreeManager<cmStep, cmStep> &path, int kind) {
    cmStep *batch[BATCH];
    int n = 0;
    int position = 1;
    BT_Path::Level level;
    path.lock.pr();
    for (cmStep *s = path.first(level); s != nullptr; s = path.next(level)) {
        batch[n++] = s;
        if (n < BATCH) continue;
        numberBatch(batch, n, kind, position);
        n = 0;
    }
    // Numbers the remainder. A queue of 70 steps goes out as 32, 32 and 6; one of 64 steps, or an
    // empty one, ends with a call for 0 steps. It must come before the index lock is given up,
    // since the batch holds bare pointers into the index.
    numberBatch(batch, n, kind, position);
    path.lock.v();
}

}  // namespace

// The read lock makes the common case cheap: with nothing dirty, queries do not shut each other
// out. Locks nest here as dirty flags first, then the index lock inside numberQueue; code that
// takes them the other way round could deadlock.
void cm::update_queue_info() {
    ZV_LOCK_READ(queue_dirty_flags_lock, "queue_dirty_flags");
    int dirty = queue_dirty_flags;
    ZV_LOCK_RELEASE(queue_dirty_flags_lock, "queue_dirty_flags");
    if (dirty == 0) return;

    ZV_LOCK_WRITE(queue_dirty_flags_lock, "queue_dirty_flags");
    // The flags are read again instead of using the earlier copy, because another query may have
    // renumbered between the two locks. Each bit is cleared after its queue is numbered, still
    // under the write lock, so queries waiting for the lock find finished positions.
    if (queue_dirty_flags & QUEUE_SYS_PREEMPTED) {
        numberQueue(systempreemptedpath, QUEUE_SYS_PREEMPTED);
        queue_dirty_flags &= ~QUEUE_SYS_PREEMPTED;
    }
    if (queue_dirty_flags & QUEUE_GLOBAL_WAIT) {
        numberQueue(globalwaitpath, QUEUE_GLOBAL_WAIT);
        queue_dirty_flags &= ~QUEUE_GLOBAL_WAIT;
    }
    ZV_LOCK_RELEASE(queue_dirty_flags_lock, "queue_dirty_flags");
}

// Lowers the three counts and then offers the free place to held-back steps. The step must have
// its user, group and user-in-class records set, as they are used without a test.
void cm::unqueue_step(cmStep *step) {
    step->cmStepFlags(cmStep::QUEUED_STEP, false);
    UserRec *user = step->user_rec;
    GroupRec *group = step->group_rec;
    user->decrementStepsQueued();
    dprintfx(DBG_QUEUECOUNT, "user %s steps_queued decremented to %d.\n", user->name,
             user->steps_queued);
    group->decrementStepsQueued();
    dprintfx(DBG_QUEUECOUNT, "group %s steps_queued decremented to %d.\n", group->name,
             group->steps_queued);
    step->uclass_rec->decrementStepsQueued();

    // The checks wait until all three counts are down, because a candidate has to pass all three
    // records. Run straight after the user's decrement, the search could refuse a step for a group
    // place that is just being given up. An earlier check may use up the room, in which case the
    // later ones find nothing to admit.
    if (user->flags & UserRec::USER_MAX_QUEUED) user->check_maxqueued_user();
    if (group->flags & GroupRec::GROUP_MAX_QUEUED) group->check_maxqueued_group();
    if (step->uclass_rec->isMaxQueued()) step->uclass_rec->check_maxqueued();
}

// Returns 1 if the step was not idle-like and its state was left alone, and 0 if it became a
// not-run step, even when there is no machine to notify.
int cm::remove_step(cmStep *step) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    // Kept in a variable because the state changes below and the answer is needed again after the
    // lock is released.
    bool idle_like = step->isIdleLike();
    if (idle_like) {
        // The step leaves its queues under the old state and enters them under the new one.
        // Changing the state first would have dequeue_step look at a step that no longer matches
        // the queue it is in.
        dequeue_step(step);
        step->state(STATE_NOTRUN);
        enqueue_step(step);
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());

    step->refreshQueryCopy();
    if (!idle_like) return 1;

    // Without a machine no notice is queued, and the log line below, which needs the machine's
    // name, is skipped too.
    if (step->cm_machine == nullptr) return 0;
    queue_job_not_run(step);
    dprintfx(DBG_ALWAYS, "Sent JobNotRunCommand to Schedd on %s for immediate step %s.\n",
             step->cm_machine->name(), step->id());
    return 0;
}

namespace {

// The header format must take exactly two strings, in the order a, b. The class queues in
// show_queues have a single name and so print their own headers.
void listSteps(const char *header_format, const char *a, const char *b,
               BTreePath<cmStep, cmStep> &path) {
    dprintfx(DBG_QUEUECOUNT, header_format, a, b);
    BT_Path::Level level;
    for (cmStep *s = path.locate_first(level); s != nullptr; s = path.locate_next(level))
        dprintfx(DBG_QUEUECOUNT, "\t\t\tFound step %s\n", s->id());
}

void listUserClass(AuxClassRec *rec, const char *user) {
    listSteps("\t\tUser %s class %s queued queue\n", user, rec->className(), rec->steppath);
    listSteps("\t\tUser %s class %s not queued queue\n", user, rec->className(),
              rec->notqueuedpath);
}

void listGroupClass(AuxClassRec *rec, const char *group) {
    listSteps("\t\tGroup %s class %s queued queue\n", group, rec->className(), rec->steppath);
    listSteps("\t\tGroup %s class %s not queued queue\n", group, rec->className(),
              rec->notqueuedpath);
}

}  // namespace

// Reads the step's user, group, class and both in-class records without a test, so they must be
// set before the call. cm::addmax_step calls it with the step's write lock held.
void cm::show_queues(cmStep *step) {
    if (!dprintf_flag_is_set(DBG_QUEUECOUNT)) return;
    listUserClass(step->uclass_rec, step->user_rec->name);
    listGroupClass(step->gclass_rec, step->group_rec->name);
    ClassRec *cls = step->class_rec;
    dprintfx(DBG_QUEUECOUNT, "\t\tClass %s waiting queue\n", cls->name);
    BT_Path::Level level;
    for (cmStep *s = cls->waitpath.locate_first(level); s != nullptr;
         s = cls->waitpath.locate_next(level))
        dprintfx(DBG_QUEUECOUNT, "\t\t\tFound step %s\n", s->id());
    dprintfx(DBG_QUEUECOUNT, "\t\tClass %s not queued queue\n", cls->name);
    // The cursor of the scan above is used again; locate_first starts it afresh on the other path.
    for (cmStep *s = cls->notqueuedpath.locate_first(level); s != nullptr;
         s = cls->notqueuedpath.locate_next(level))
        dprintfx(DBG_QUEUECOUNT, "\t\t\tFound step %s\n", s->id());
}

void cm::show_queues_usergroup() {
    if (!dprintf_flag_is_set(DBG_QUEUECOUNT)) return;
    BT_Path::Level users;
    for (UserRec *u = userpath.locate_first(users); u != nullptr; u = userpath.locate_next(users)) {
        BT_Path::Level classes;
        for (AuxClassRec *r = u->uclasspath.locate_first(classes); r != nullptr;
             r = u->uclasspath.locate_next(classes))
            listUserClass(r, u->name);
    }
    BT_Path::Level groups;
    for (GroupRec *g = grouppath.locate_first(groups); g != nullptr;
         g = grouppath.locate_next(groups)) {
        // The inner walk has its own cursor, so that it does not disturb the place of the outer
        // one. A step listed under its user can show up again under its group.
        BT_Path::Level classes;
        for (AuxClassRec *r = g->gclasspath.locate_first(classes); r != nullptr;
             r = g->gclasspath.locate_next(classes))
            listGroupClass(r, g->name);
    }
}
