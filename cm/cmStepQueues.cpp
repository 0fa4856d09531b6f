// The outbound transactions queued for a step, and the step's membership in
// the trees of its class, user-in-class and group-in-class records.
#include "cm/AuxClassRec.h"
#include "cm/ClassRec.h"
#include "cm/GroupRec.h"
#include "cm/UserRec.h"
#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/TransAction.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"

// The caller's name goes into the lock's trace name, so a trace shows which function holds the
// list. The same caller name has to be given to the unlock for the two entries to match.
void cmStep::activeTransactionsLock(const char *caller) {
    ZV_LOCK_WRITE(activeTrans_lock, ZvLockName("activeTransactions in %s", caller));
}

void cmStep::activeTransactionsUnLock(const char *caller) {
    ZV_LOCK_RELEASE(activeTrans_lock, ZvLockName("activeTransactions in %s", caller));
}

// The reference is taken before the entry goes in, and both happen under the lock, so whoever
// finds a transaction in the list finds it referenced. One entry stands for one reference: queued
// twice, a transaction has two entries and two references, and needs two removals.
void cmStep::enqueued(OutboundTransAction *t) {
    activeTransactionsLock(__PRETTY_FUNCTION__);
    int count = t->get_ref(__PRETTY_FUNCTION__);
    dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n",
             __PRETTY_FUNCTION__, static_cast<void *>(t), count);
    activeTransActions.insert_last(t);
    activeTransactionsUnLock(__PRETTY_FUNCTION__);
}

// Takes out the first entry for t and gives back that entry's reference. When purgeTransActions
// has already moved the entry away, nothing is found and nothing is released, because the purge
// releases it itself; a release here as well would drop one reference twice.
void cmStep::dequeued(OutboundTransAction *t) {
    activeTransactionsLock(__PRETTY_FUNCTION__);
    bool found = false;
    UiList<OutboundTransAction>::cursor_t c = nullptr;
    for (OutboundTransAction *a = activeTransActions.next(c); a != nullptr;
         a = activeTransActions.next(c)) {
        if (a != t) continue;
        // The search stops right after the removal, so the cursor is not used again on the changed
        // list, and a second entry for t stays with its own reference.
        activeTransActions.delete_next(c);
        found = true;
        break;
    }
    // The lock is given up before the release below, since a last release may destroy the
    // transaction and its end should not run under this list's lock.
    activeTransactionsUnLock(__PRETTY_FUNCTION__);
    if (!found) return;
    // t may be gone after its release: only its address is logged.
    int count = t->rel_ref(__PRETTY_FUNCTION__);
    dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n",
             __PRETTY_FUNCTION__, static_cast<void *>(t), count);
}

// Empties the list in two stages: the entries move to a local list under the lock, then each is
// purged and released without it. With three queued, the list is empty at the unlock and the loop
// makes three purges and three releases.
void cmStep::purgeTransActions() {
    UiList<OutboundTransAction> purging;
    activeTransactionsLock(__PRETTY_FUNCTION__);
    // Counted before the move, which leaves the list empty; the early return and the log line both
    // need the number from before.
    int queued = activeTransActions.size();
    while (OutboundTransAction *t = activeTransActions.delete_first()) purging.insert_last(t);
    activeTransactionsUnLock(__PRETTY_FUNCTION__);
    if (queued == 0) return;
    dprintfx(DBG_DETAIL, "Step %s purging %d transactions before terminating.\n", id(), queued);
    while (OutboundTransAction *t = purging.delete_first()) {
        // The purge comes before the release, while the entry's reference still keeps the
        // transaction alive.
        t->purge();
        int count = t->rel_ref(__PRETTY_FUNCTION__);
        dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n",
                 __PRETTY_FUNCTION__, static_cast<void *>(t), count);
    }
}

namespace {

// The trees hold no reference: the queues that file a step hold one.
void insertInto(BTreePath<cmStep, cmStep> &tree, cmStep *step, const char *fatal) {
    // locate_value leaves the position it reached in level, and insert_element uses it. The tree
    // must not change between the two calls, and no lock is taken here, so the caller has to keep
    // others out.
    BT_Path::Level level;
    // A step already in the tree ends in the exception, so a double filing is never passed over.
    // The text in fatal must hold one %s, which receives the step's id.
    if (tree.locate_value(level, step, nullptr) != nullptr) ZVEXCEPT(fatal, step->id());
    tree.insert_element(level, step);
}

// The mirror of insertInto: the look-up sets level to the step's place and delete_element removes
// what stands there. A step that is not found is fatal, since level would then not point at it.
void removeFrom(BTreePath<cmStep, cmStep> &tree, cmStep *step, const char *fatal) {
    BT_Path::Level level;
    if (tree.locate_value(level, step, nullptr) == nullptr) ZVEXCEPT(fatal, step->id());
    tree.delete_element(level);
}

}  // namespace

// class_rec is used unchecked, here and in the three functions below, so the step needs its class
// record before it is filed and must keep the same one until it is taken out.
void cmStep::enqueue_class() {
    insertInto(class_rec->waitpath, this, "Step %s already in class queue.");
}

void cmStep::dequeue_class() {
    removeFrom(class_rec->waitpath, this, "Step %s not in class queue.");
}

void cmStep::enqueue_class_notqueued() {
    insertInto(class_rec->notqueuedpath, this, "Step %s already in class not queued queue.");
}

void cmStep::dequeue_class_notqueued() {
    removeFrom(class_rec->notqueuedpath, this, "Step %s not in class not queued queue.");
}

void cmStep::enqueue_group() {
    insertInto(gclass_rec->steppath, this, "Step %s already in group class queue.");
}

void cmStep::dequeue_group() {
    removeFrom(gclass_rec->steppath, this, "Step %s not in group class queue.");
}

void cmStep::enqueue_group_notqueued() {
    insertInto(gclass_rec->notqueuedpath, this, "Step %s already in group class not queued queue.");
}

void cmStep::dequeue_group_notqueued() {
    removeFrom(gclass_rec->notqueuedpath, this, "Step %s not in group class not queued queue.");
}

// Leaves both trees in one call, the user's first. The step must be in both: after this call a
// separate dequeue_group would be fatal, because the group entry is already gone.
void cmStep::dequeue_usergroup() {
    removeFrom(uclass_rec->steppath, this, "Step %s not in user class queue.");
    removeFrom(gclass_rec->steppath, this, "Step %s not in group class queue.");
}

void cmStep::dequeue_usergroup_notqueued() {
    removeFrom(uclass_rec->notqueuedpath, this, "Step %s not in user class not queued queue.");
    removeFrom(gclass_rec->notqueuedpath, this, "Step %s not in group class not queued queue.");
    // Runs only once the step is out of both not-queued trees; the queued form above has no such
    // call.
    clearMaxQueued();
}

// The queues by state come with the step queues; until then a step keeps the
// queues it is in.
void cm::dequeue_step(cmStep *step) {
    dprintfx(DBG_ALWAYS, "cm::dequeue_step is not built yet; step %s stays in its queues.\n",
             step->id());
}

void cm::enqueue_step(cmStep *step) {
    dprintfx(DBG_ALWAYS, "cm::enqueue_step is not built yet; step %s is not queued by its state.\n",
             step->id());
}
