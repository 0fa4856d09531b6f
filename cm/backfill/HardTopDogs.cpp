// The top dogs of a backfill cycle: the cycle's start as the planning needs
// it, the restore of the persistent top dogs, the un-planning of one, and
// the step's top-dog data.
#include <algorithm>
#include <cstdint>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/ClassRec.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// This is the largest signed 32-bit value; it is the time of V1 when a cycle's timeline is laid
// out.
constexpr time_t END_OF_TIME = 2147483647;

// The first pointer must lead to a time_t. The value only rises, so one variable can go through
// several scans and keep the maximum of them all.
void raiseToRemainingOf(cmStep *step, void *longest, void *) {
    time_t &l = *static_cast<time_t *>(longest);
    l = std::max<time_t>(l, step->expectedWallClockRemaining(0));
}

// The longest wall-clock time a preempted or waiting step may still need;
// it bounds the top-dog search window.
time_t longestWallClockLimit(cm *process) {
    // Starting at zero means the result is 0 when neither path holds a step.
    time_t longest = 0;
    BT_Path::Level preempted, waiting;
    process->systempreemptedpath.scan(preempted, raiseToRemainingOf, &longest, nullptr);
    process->globalwaitpath.scan(waiting, raiseToRemainingOf, &longest, nullptr);
    return longest;
}

void dropFrom(SimpleVector<TopDog *> &list, TopDog *td) {
    // The search resumes at i, not i + 1, because the removal can leave an unchecked entry in that
    // slot. Duplicates of td go too.
    for (int i = list.locate(td, 0); i >= 0; i = list.locate(td, i)) list.remove(i);
}

// The first later persistent top dog whose window meets td's, or null.
TopDog *interferingLaterTopDog(SimpleVector<TopDog *> &persistent, int at, TopDog *td) {
    // The two ends are treated differently. For a window of 100 to 200, a top dog starting at 200
    // does not meet it, but one ending at 100 does.
    time_t start = td->getStartTime();
    time_t end = td->expectedEndTime();
    for (int j = at + 1; j < persistent.size(); j++) {
        TopDog *other = persistent[j];
        if (other->getStartTime() < end && other->expectedEndTime() >= start) return other;
    }
    return nullptr;
}

}  // namespace

// Lays the timeline out as V0 at now and V1 at the end of time, then puts the persistent top dogs
// back on it. The order matters: the restore reads V0's time and inserts spaces between these two.
void Hard::initializeResources() {
    cm *process = cm::thecm;
    VirtualSpaces &vs = virtual_spaces();
    vs.initialize();
    vs.setNumberVirtualSpaces(2);
    vs.setTimeAtVirtualSpace(0, Clock::current()->now());
    vs.setTimeAtVirtualSpace(1, END_OF_TIME);
    vs.setCurrentVirtualSpace(0);
    vs.setLastInterferingVirtualSpace(0);

    // The write lock covers the whole walk, since each class's counter is changed during it.
    ZV_LOCK_WRITE(process->classpath.lock, "classpath");
    BT_Path::Level level;
    for (ClassRec *c = process->classpath.first(level); c != nullptr;
         c = process->classpath.next(level))
        c->total_top_dogs = 0;
    ZV_LOCK_RELEASE(process->classpath.lock, "classpath");

    delete process->_cas;
    // Cleared right after the delete, because the restore below asks for the cluster availability
    // space through addVirtualSpace() and must not meet a dangling pointer.
    process->_cas = nullptr;
    process->longest_wall_clock_limit = longestWallClockLimit(process);
    initializePersistentTopDogs();
    initializeHalvexResources(nullptr);
}

// Takes a planned top dog off the timeline: its resources go back over the spaces its run covers,
// its step loses the assignment, and the object is handed to retireTopDog(). The timeline's
// current and last interfering spaces are borrowed for this and put back afterwards.
void Hard::removeTopDogConsumer(TopDog *td) {
    cmStep *step = td->cm_step;
    dprintfx(DBG_SCHEDULE, "TD: removeTopDogConsumer(%s) removing step from V%d\n", step->id(),
             td->virtual_space);
    if (step->_scale_across_step_data != nullptr)
        step->getScaleAcross()->_previous_top_dog_start_time = td->getStartTime();

    VirtualSpaces &vs = virtual_spaces();
    int current = vs.getCurrentVirtualSpace();
    int last = vs.getLastInterferingVirtualSpace();
    // The range to credit runs from the top dog's own space to the last one its expected end
    // reaches.
    vs.setCurrentVirtualSpace(td->virtual_space);
    vs.setLastInterferingVirtualSpace(vs.computeLastInterferingVirtualSpace(td->expectedEndTime()));

    _backfill_preempt_method method = step->state() == STATE_IDLE ? TERMINATE : SUSPEND;
    PreemptResourcesTracker::lockMachinesOf(step, nullptr, false);
    // This must come before virtual_unassign_single_step(), which clears the step's machines and
    // network usages, the very record of what it was given.
    PreemptResourcesTracker::increaseVirtualResourcesBy(step, method, false);
    PreemptResourcesTracker::unlockMachinesOf(step);

    td->preempt();
    td->persistent(false);
    virtual_unassign_single_step(step);
    vs.setCurrentVirtualSpace(current);
    vs.setLastInterferingVirtualSpace(last);

    retireTopDog(td);
}

void Hard::retireTopDog(TopDog *td) {
    // Out of the lists that would delete it or restore it; the cycle's end
    // deletes it from here, once.
    cm *process = cm::thecm;
    // Both lists may shrink here, so a caller walking either by index must allow for it.
    dropFrom(process->top_dogs_from_last_dispatching_cycle, td);
    dropFrom(process->persistent_top_dogs, td);
    if (!unplanned_top_dogs.find(td)) unplanned_top_dogs.insert(td);
}

// A persistent top dog's step still carries its assignment, so restoring it takes only a space at
// its start time, the usage record and a new charge of its resources. One that cannot be restored
// loses its assignment instead.
void Hard::initializePersistentTopDogs() {
    cm *process = cm::thecm;
    SimpleVector<TopDog *> &persistent = process->persistent_top_dogs;
    if (persistent.size() == 0) return;
    dprintfx(DBG_TRACE, "initializePersistentTopDogs: Entered\n");
    VirtualSpaces &vs = virtual_spaces();
    int current = vs.getCurrentVirtualSpace();
    int last = vs.getLastInterferingVirtualSpace();
    dprintfx(DBG_SCHEDULE, "TD: Restore %d persistent top-dog step(s).\n", persistent.size());

    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    // Held over the whole loop, with step locks taken inside it, so the order is collection first,
    // then step.
    ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
    for (int i = 0; i < persistent.size(); i++) {
        TopDog *td = persistent[i];
        cmStep *step = td->cm_step;
        dprintfx(DBG_DETAIL, "TD: Restore persistent top-dog %s\n", step->id());
        time_t now = vs.getTimeAtVirtualSpace(0);
        bool restorable = true;
        // A restored start must lie strictly after now, so a start equal to now is moved as well.
        if (td->getStartTime() <= now) {
            time_t old = td->getStartTime();
            time_t moved = now + 1;
            int increase = static_cast<int32_t>(moved - old);
            int fudge = step->_persistent_top_dog_fudge;
            // The fudge is the total slip a step may still use up, and it shrinks with each move.
            // With now at 1000, a start of 990 and a fudge of 30, the start becomes 1001, the
            // increase is 11 and 19 remain. With a fudge of 5 the restore fails.
            if (increase <= fudge) {
                step->_persistent_top_dog_fudge = fudge - increase;
                dprintfx(DBG_SCHEDULE,
                         "TD: adjust persistent top-dog fudge for step %s from %ds to %ds\n",
                         step->id(), fudge, step->_persistent_top_dog_fudge);
                dprintfx(DBG_SCHEDULE,
                         "TD: start_time for persistent top-dog %s, %d, is %s now, %d.\n",
                         step->id(), static_cast<int>(old), old < now ? "earlier than" : "equal to",
                         static_cast<int>(now));
                td->setStartTime(moved);
                dprintfx(DBG_SCHEDULE,
                         "TD: start_time for persistent top-dog %s is adjusted to %d.\n",
                         step->id(), static_cast<int>(moved));
            } else {
                step->_persistent_top_dog_fudge = 0;
                dprintfx(DBG_SCHEDULE,
                         "TD: remaining persistent fudge of %ds is not enough to account for %ds "
                         "of increase in start time for step %s\n",
                         fudge, increase, step->id());
                // A trial move only, so that the interference search and its message work with the
                // new start. The result changes just the log text; the top dog is given up either
                // way.
                td->setStartTime(moved);
                if (TopDog *other = interferingLaterTopDog(persistent, i, td))
                    dprintfx(DBG_SCHEDULE,
                             "TD: top-dog %s with new start_time=%d end_time=%d interferes with "
                             "top-dog %s start_time=%d end_time=%d\n",
                             step->id(), static_cast<int>(moved),
                             static_cast<int>(td->expectedEndTime()), other->cm_step->id(),
                             static_cast<int>(other->getStartTime()),
                             static_cast<int>(other->expectedEndTime()));
                else
                    dprintfx(DBG_SCHEDULE, "TD: top-dog %s can not be moved to a new time.\n",
                             step->id());
                // The old start goes back because the object outlives this failure in the last
                // cycle's list.
                td->setStartTime(old);
                restorable = false;
            }
        }
        if (restorable) {
            // The returned index is the space's final position, which can be below the end, as
            // later spaces are pushed up by one.
            int at = addVirtualSpace(td->getStartTime());
            if (at == -1) {
                dprintfx(DBG_ALWAYS, "SA: ERROR adding a virtual space at T=%ld\n",
                         static_cast<long>(td->getStartTime()));
                restorable = false;
            } else {
                td->virtual_space = at;
                td->recordUsage();
                vs.setCurrentVirtualSpace(at);
                // The range is first narrowed to the new space alone, then widened to what the
                // step's run covers, so that the charge below falls on those spaces.
                vs.setLastInterferingVirtualSpace(at);
                vs.setLastInterferingVirtualSpace(computeLastInterferingVirtualSpace(step));
                // A space added for a later top dog starts as a copy of its predecessor, so
                // charges made here are already in it.
                PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(step, TERMINATE);
            }
        }
        // Each failure comes before the charge above, so there are no virtual amounts to give
        // back, only the assignment to undo. The step's write lock is needed because its nodes and
        // run machines change.
        if (!restorable) {
            dprintfx(DBG_ALWAYS, "TD: top-dog %s can not be restored. releasing its resources.\n",
                     step->id());
            ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
            virtual_unassign_single_step(step);
            ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
            td->persistent(false);
        }
    }
    ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
    // Not deleted: the last cycle's list still holds them.
    persistent.resize(0);
    // Puts back the values saved on entry, since each restore left them pointing at its own
    // spaces.
    vs.setCurrentVirtualSpace(current);
    vs.setLastInterferingVirtualSpace(last);
    dprintfx(DBG_TRACE, "initializePersistentTopDogs: Exiting(%d)\n", __LINE__);
}

void Hard::setTopDogData(TopDog *td) {
    cmStep *step = td->cm_step;
    // The step's lock is taken here, so the caller must come without it.
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    step->setTopDogData(td);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}

// The top dog serves only to find the step, whose data is cleared under its write lock.
void Hard::clearTopDogData(TopDog *td) {
    cmStep *step = td->cm_step;
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    step->clearTopDogData();
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}

void Hard::printTopDogData(TopDog *td) {
    cmStep *step = td->cm_step;
    // Printing needs no more than a read lock, unlike the two methods above.
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    step->printTopDogData(td);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}

// Only logs the change; the step's top-dog data stays until clearTopDogData() is called.
void Hard::formerTopDog(TopDog *td) {
    dprintfx(DBG_SCHEDULE, "TD: Step %s is no longer a top dog.\n", td->cm_step->id());
}
