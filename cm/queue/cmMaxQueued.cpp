// The release of steps that admission held back at a max-queued limit of
// their user, group or user-in-class record.
#include "cm/core/cm.h"
#include "cm/queue/Admission.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {

// A step counts as held back while at least one of these bits is set, whichever of the three
// limits stopped it.
constexpr int HELD_BACK =
    Step::FLAG_USER_MAXQUEUED | Step::FLAG_GROUP_MAXQUEUED | Step::FLAG_CLASS_USER_MAXQUEUED;

bool heldBack(cmStep *step) {
    return (step->flags() & HELD_BACK) != 0;
}

// The 0 or 1 goes straight into the limit tests, which are asked separately for steps with and
// without a dependent step flag. Two steps of one record can therefore get different answers.
int dependentOf(cmStep *step) {
    return step->dependentStep() ? 1 : 0;
}

// A step without dependency text counts as one whose dependency holds, as
// admission takes it.
bool dependencyKnown(cmStep *step) {
    return step->dependency().length() == 0 || step->dependencyCanBeEvaluated(nullptr) != 0;
}

// The records are guarded by the queues lock, which every caller holds;
// they carry no attribute of it (see AuxClassRec.h).
void admitOrWait(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    if (dependencyKnown(step)) {
        cm::thecm->addmax_step(step);
        return;
    }
    // The step is not put into the system queues yet, but it is counted as queued and as dependent
    // in all three records. The next limit test in the release loops thus sees the place as taken.
    // Both branches call clearMaxQueued, which the loops rely on: a step that stayed held back
    // could be picked again.
    dprintfx(DBG_DETAIL, "Step %s dependency cannot be evaluated yet.\n", step->id());
    step->max_q_date = static_cast<int>(Clock::current()->now());
    step->clearMaxQueued();
    step->user_rec->incrementStepsQueued();
    step->user_rec->incrementDependentStepsQueued();
    step->group_rec->incrementStepsQueued();
    step->group_rec->incrementDependentStepsQueued();
    step->uclass_rec->incrementStepsQueued();
    step->uclass_rec->incrementDependentStepsQueued();
}

// The user and group releases differ only in which record is the owner
// walked and which is the other record of a step.
struct OwnerSide {
    // Plain function pointers, so that bestCandidate can test either kind of record first without
    // knowing which one it walks.
    int (*test_own)(cmStep *, int);
    int (*test_other)(cmStep *, int);
};

int testUser(cmStep *s, int d) {
    return s->user_rec->test_maxqueued_user(d);
}

int testGroup(cmStep *s, int d) {
    return s->group_rec->test_maxqueued_group(d);
}

// The best held-back step that all three records let in, looking at most at
// one passing step per in-class record; null when there is none.
cmStep *bestCandidate(BTreePath<AuxClassRec, char> &records, const OwnerSide &side) {
    cmStep *candidate = nullptr;
    BT_Path::Level level;
    for (AuxClassRec *rec = records.locate_first(level); rec != nullptr;
         rec = records.locate_next(level)) {
        BT_Path::Level at;
        for (cmStep *s = rec->notqueuedpath.locate_first(at); s != nullptr;
             s = rec->notqueuedpath.locate_next(at)) {
            if (!heldBack(s)) continue;
            int d = dependentOf(s);
            // A refusal moves on to the next step instead of ending the record, because a later
            // step may have another dependent value or another user or group with room left.
            if (!side.test_own(s, d)) continue;
            if (!side.test_other(s, d)) continue;
            if (!s->uclass_rec->test_maxqueued(d)) continue;
            dprintfx(DBG_DETAIL, "\tFound max queued step %s\n", s->id());
            // A positive comparison means that s goes ahead of the candidate; on a tie the one
            // found first stays. If record A holds a1 (refused), a2 (passes) and a3, and record B
            // holds b1 (passes), then a2 is compared with b1 and a3 is not looked at in this call.
            // The order within notqueuedpath decides between a2 and a3.
            if (candidate == nullptr || step_prio_compare(candidate, s) > 0) candidate = s;
            break;
        }
    }
    return candidate;
}

// Admits one step per round and searches again from the start, since each admission changes the
// counts that the tests read. Both returns on a failed test(0) leave the mark as it was; it is
// recomputed just when room is left but no candidate fits.
template <class Owner>
void releaseOwner(Owner &owner, int (Owner::*test)(int), void (Owner::*msg)(),
                  BTreePath<AuxClassRec, char> &records, const OwnerSide &side, int mark) {
    if (!(owner.*test)(0)) return;
    (owner.*msg)();
    for (;;) {
        if (!(owner.*test)(0)) return;
        cmStep *candidate = bestCandidate(records, side);
        if (candidate == nullptr) break;
        admitOrWait(candidate);
    }
    // Room for an ordinary step is not enough to drop the mark: if test(1) fails, a dependent step
    // would still be refused. The mark then stays set, so that cm::unqueue_step calls the check
    // again when a place comes free.
    if ((owner.*test)(1))
        owner.flags &= ~mark;
    else
        owner.flags |= mark;
}

}  // namespace

void UserRec::check_maxqueued_user() {
    releaseOwner(*this, &UserRec::test_maxqueued_user, &UserRec::msg_maxqueued_user, uclasspath,
                 OwnerSide{testUser, testGroup}, USER_MAX_QUEUED);
}

void GroupRec::check_maxqueued_group() {
    releaseOwner(*this, &GroupRec::test_maxqueued_group, &GroupRec::msg_maxqueued_group, gclasspath,
                 OwnerSide{testGroup, testUser}, GROUP_MAX_QUEUED);
}

// Works on the record's own list alone, so the first step that passes is taken without a priority
// comparison. User and group must also have room, as in bestCandidate.
void AuxClassRec::check_maxqueued() {
    for (;;) {
        if (!test_maxqueued(0)) return;
        cmStep *candidate = nullptr;
        BT_Path::Level at;
        for (cmStep *s = notqueuedpath.locate_first(at); s != nullptr;
             s = notqueuedpath.locate_next(at)) {
            if (!heldBack(s)) continue;
            int d = dependentOf(s);
            if (!test_maxqueued(d)) continue;
            if (!testUser(s, d)) continue;
            if (!testGroup(s, d)) continue;
            candidate = s;
            break;
        }
        if (candidate == nullptr) {
            // Unlike releaseOwner, this can clear the mark but does not set it. Once it is false,
            // cm::unqueue_step no longer calls this check for the record.
            if (test_maxqueued(1)) _max_queued = false;
            return;
        }
        admitOrWait(candidate);
    }
}

void cm::addmax_step(cmStep *step) {
    // The write lock is held from the first dump to the last, across the whole move between
    // queues. It is taken here, so admitOrWait calls in without taking it.
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    const bool show = dprintf_flag_is_set(DBG_QUEUECOUNT);
    if (show) {
        dprintfx(DBG_QUEUECOUNT, "Adding maxqueued step %s to system queues\n", step->id());
        dprintfx(DBG_QUEUECOUNT, "\n");
        dprintfx(DBG_QUEUECOUNT, "Queues before adding maxqueued step\n");
        show_queues(step);
    }
    dequeue_step(step);
    if (step->state() != STATE_IDLE) {
        zvexcept_set("cm/Queues", __LINE__, 1);
        zvexcept("Step %s at max queued and not idle.", step->id());
    }
    step->dequeue_usergroup_notqueued();
    step->clearMaxQueued();
    // Queue time starts at admission, not at submission. The dates are set before
    // admission_sysprio and enqueue_step, so neither works with the old ones. _qdate is relative
    // to NegotiatorTime: with now 1600 and NegotiatorTime 1000 it becomes 600.
    int now = static_cast<int>(Clock::current()->now());
    step->q_date = now;
    step->adj_q_date = now;
    step->_qdate = now - static_cast<int>(NegotiatorTime);
    admission_sysprio(step);
    add_to_user(step);
    enqueue_step(step);
    if (show) {
        dprintfx(DBG_QUEUECOUNT, "\n");
        dprintfx(DBG_QUEUECOUNT, "Queues after adding maxqueued step\n");
        show_queues(step);
        dprintfx(DBG_QUEUECOUNT, "\n");
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}
