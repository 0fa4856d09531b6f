// The holders' charges on the timeline: each range operation hands its
// holder to the preempted-resource tracker for the spaces asked, and the
// whole-range forms work out the holder's own spaces first.
#include "cm/backfill/ResourceUpdatingContainer.h"

#include "cm/backfill/ResourceAllocation.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/sched/SchedWindowAllocation.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Runs move with the timeline's current and last interfering virtual space
// set to first and last, and puts both back after.
template <class Move>
void overSpaces(int first, int last, Move move) {
    // The tracker's calls take no range; they are given it through the timeline's two positions,
    // so both are saved here before they are overwritten.
    VirtualSpaces &vs = virtual_spaces();
    const int current = vs.getCurrentVirtualSpace();
    const int interfering = vs.getLastInterferingVirtualSpace();
    vs.setCurrentVirtualSpace(first);
    vs.setLastInterferingVirtualSpace(last);
    move();
    // Put back so that a caller walking the timeline goes on from its own position.
    vs.setCurrentVirtualSpace(current);
    vs.setLastInterferingVirtualSpace(interfering);
}

// A holder that runs in a space leaves less free there, so a charge is the tracker's decrease and
// a release its increase. Running steps, top dogs and window allocations share this pair; starting
// steps have their own calls.
void chargeStep(cmStep *step, _backfill_preempt_method method, int first, int last) {
    overSpaces(first, last, [&] {
        PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(step, method);
    });
}
void releaseStep(cmStep *step, _backfill_preempt_method method, int first, int last) {
    overSpaces(first, last, [&] {
        PreemptResourcesTracker::increaseVirtualResourcesWithLockingBy(step, method);
    });
}

}  // namespace

// With V0, V1 and V2 beginning at 100, 200 and 300, an end of 250 gives 1 and an end of 400 gives
// 2. An end of exactly 200 gives 0, because a space that begins at the end is no longer used.
int ResourceUpdatingContainer::lastSpaceBefore(time_t end) {
    return virtual_spaces().computeLastInterferingVirtualSpace(end);
}

// ---- list ----

ResourceUpdatingContainerList::~ResourceUpdatingContainerList() {
    // The elements are deleted through their base class, so none may sit on a second list or be
    // deleted elsewhere.
    for (ResourceUpdatingContainer *c : *this) delete c;
}
// The list's switch stops all its elements at once, but each also keeps its own: one switched off
// stays idle while the list is on. Each element works out its own range here; the list's start and
// end times play no part.
void ResourceUpdatingContainerList::increaseVirtualResources() {
    if (!resourceUpdating) return;
    for (ResourceUpdatingContainer *c : *this) c->increaseVirtualResources();
}
void ResourceUpdatingContainerList::decreaseVirtualResources() {
    if (!resourceUpdating) return;
    for (ResourceUpdatingContainer *c : *this) c->decreaseVirtualResources();
}
// The same range goes to each element unclipped, even to one whose own end lies earlier, so the
// caller must choose spaces that suit them all.
void ResourceUpdatingContainerList::increaseVirtualResources(int first, int last) {
    if (!resourceUpdating) return;
    for (ResourceUpdatingContainer *c : *this) c->increaseVirtualResources(first, last);
}
void ResourceUpdatingContainerList::decreaseVirtualResources(int first, int last) {
    if (!resourceUpdating) return;
    for (ResourceUpdatingContainer *c : *this) c->decreaseVirtualResources(first, last);
}
void ResourceUpdatingContainerList::dprintfMe() {
    for (ResourceUpdatingContainer *c : *this) c->dprintfMe();
}

// ---- running step ----

ResourceUpdatingCMStepContainer::ResourceUpdatingCMStepContainer(cmStep *step, time_t start,
                                                                 time_t end,
                                                                 _backfill_preempt_method method)
    : cm_step(step), _end_time(end), _start_time(start), preemptMethod(method) {
    // Keeps the step alive for as long as the container may charge or name it; the destructor
    // gives the reference back.
    cm_step->get_ref(__PRETTY_FUNCTION__);
}
ResourceUpdatingCMStepContainer::~ResourceUpdatingCMStepContainer() {
    cm_step->rel_ref(__PRETTY_FUNCTION__);
}
void ResourceUpdatingCMStepContainer::increaseVirtualResources() {
    // The step already runs, so its range begins at V0 whatever its start time says. The switch is
    // tested in the range form, which both whole-range forms go through.
    increaseVirtualResources(0, lastSpaceBefore(_end_time));
}
void ResourceUpdatingCMStepContainer::decreaseVirtualResources() {
    // A step past its expected end still charges V0: the last space is then 0, which makes the
    // range 0 to 0 and not an empty one.
    decreaseVirtualResources(0, lastSpaceBefore(_end_time));
}
void ResourceUpdatingCMStepContainer::increaseVirtualResources(int first, int last) {
    // Tested before the timeline is touched, so a container that is switched off leaves its
    // positions alone too.
    if (resourceUpdating) releaseStep(cm_step, preemptMethod, first, last);
}
void ResourceUpdatingCMStepContainer::decreaseVirtualResources(int first, int last) {
    if (resourceUpdating) chargeStep(cm_step, preemptMethod, first, last);
}
string ResourceUpdatingCMStepContainer::name() {
    return string(cm_step->id());
}
void ResourceUpdatingCMStepContainer::dprintfMe() {
    // The format's %d takes an int, while time_t may be wider, hence the cast.
    dprintfx(DBG_SCHEDULE, "BF PR: end time of %s (r) is at %d\n", cm_step->id(),
             static_cast<int>(_end_time));
}

// ---- starting step ----

ResourceUpdatingStartingCMStepContainer::ResourceUpdatingStartingCMStepContainer(
    StartingCMStepContainer *starting, time_t start, time_t end)
    : s_step_c(starting),
      _start_time(start),
      expectedEndTime(end),
      preemptMethod(starting->preemptMethod) {}
void ResourceUpdatingStartingCMStepContainer::increaseVirtualResources() {
    increaseVirtualResources(0, lastSpaceBefore(expectedEndTime));
}
void ResourceUpdatingStartingCMStepContainer::decreaseVirtualResources() {
    decreaseVirtualResources(0, lastSpaceBefore(expectedEndTime));
}
void ResourceUpdatingStartingCMStepContainer::increaseVirtualResources(int first, int last) {
    if (!resourceUpdating) return;
    overSpaces(first, last, [&] {
        // The tracker gets the whole starting container, not just its step. The method is the copy
        // made at construction, so a later change in the starting container does not reach this
        // call, and charge and release use the same one.
        PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(s_step_c, preemptMethod,
                                                                            nullptr);
    });
}
void ResourceUpdatingStartingCMStepContainer::decreaseVirtualResources(int first, int last) {
    if (!resourceUpdating) return;
    overSpaces(first, last, [&] {
        PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(s_step_c, preemptMethod,
                                                                            nullptr);
    });
}
string ResourceUpdatingStartingCMStepContainer::name() {
    return string(s_step_c->cm_step->id());
}
void ResourceUpdatingStartingCMStepContainer::dprintfMe() {
    dprintfx(DBG_SCHEDULE, "BF PR: end time of %s (s) is at %d\n", s_step_c->cm_step->id(),
             static_cast<int>(expectedEndTime));
}

// ---- top dog ----

time_t ResourceUpdatingTopDogContainer::getStartTime() {
    // Read from the top dog on each call and not copied, so the container follows a top dog that
    // is moved to another start.
    return top_dog->getStartTime();
}
time_t ResourceUpdatingTopDogContainer::getExpectedEndTime() {
    return top_dog->expectedEndTime();
}
void ResourceUpdatingTopDogContainer::increaseVirtualResources() {
    // A top dog at virtual space 2 whose end falls after V4 begins and before V5 does covers
    // spaces 2 to 4. The range is worked out anew on each call, so a release matches its charge
    // only if the top dog's space, its start and the timeline have not changed in between.
    increaseVirtualResources(top_dog->virtual_space, lastSpaceBefore(getExpectedEndTime()));
}
void ResourceUpdatingTopDogContainer::decreaseVirtualResources() {
    decreaseVirtualResources(top_dog->virtual_space, lastSpaceBefore(getExpectedEndTime()));
}
void ResourceUpdatingTopDogContainer::increaseVirtualResources(int first, int last) {
    if (resourceUpdating) releaseStep(top_dog->cm_step, preemptMethod, first, last);
}
void ResourceUpdatingTopDogContainer::decreaseVirtualResources(int first, int last) {
    if (resourceUpdating) chargeStep(top_dog->cm_step, preemptMethod, first, last);
}
string ResourceUpdatingTopDogContainer::name() {
    return string(top_dog->cm_step->id());
}
void ResourceUpdatingTopDogContainer::dprintfMe() {
    dprintfx(DBG_SCHEDULE, "BF PR: end time of %s (td) is at %d; start time is at %d\n",
             top_dog->cm_step->id(), static_cast<int>(getExpectedEndTime()),
             static_cast<int>(getStartTime()));
}
// Uses the given step's own run time from the top dog's start, so a step other than the top dog's
// can be measured in its place.
time_t ResourceUpdatingTopDogContainer::getExpectedEndTime(cmStep *step) {
    return step->expectedEndTime(top_dog->getStartTime());
}

// ---- reservation ----

void ResourceUpdatingCMReservationContainer::dprintfMe() {
    dprintfx(DBG_SCHEDULE, "BF PR: end time of %s (res) is at %d\n", reservationID.c_str(),
             static_cast<int>(expectedEndTime));
}

// ---- scheduling window ----

namespace {
// Null both when the allocation has no window and when its window has no step. It is looked up on
// each call, so a release gives back what was charged only while the window keeps the same step.
cmStep *windowStep(SchedWindowAllocation *a) {
    return a->_schedWindow != nullptr ? a->_schedWindow->_stepInWindow : nullptr;
}
}  // namespace

time_t ResourceUpdatingSchedWindowAllocationContainer::getStartTime() {
    return schedWindowAllocation->getStartTime();
}
void ResourceUpdatingSchedWindowAllocationContainer::increaseVirtualResources() {
    // The first space is read from the allocation now, but the end is the one fixed at
    // construction, unlike a top dog's.
    increaseVirtualResources(schedWindowAllocation->virtual_space,
                             lastSpaceBefore(expectedEndTime));
}
void ResourceUpdatingSchedWindowAllocationContainer::decreaseVirtualResources() {
    decreaseVirtualResources(schedWindowAllocation->virtual_space,
                             lastSpaceBefore(expectedEndTime));
}
// A window without a step holds nothing.
void ResourceUpdatingSchedWindowAllocationContainer::increaseVirtualResources(int first, int last) {
    cmStep *step = windowStep(schedWindowAllocation);
    if (resourceUpdating && step != nullptr) releaseStep(step, preemptMethod, first, last);
}
void ResourceUpdatingSchedWindowAllocationContainer::decreaseVirtualResources(int first, int last) {
    // Fetched once, so the step that is tested is the one charged.
    cmStep *step = windowStep(schedWindowAllocation);
    if (resourceUpdating && step != nullptr) chargeStep(step, preemptMethod, first, last);
}
string ResourceUpdatingSchedWindowAllocationContainer::name() {
    cmStep *step = windowStep(schedWindowAllocation);
    return string(step != nullptr ? step->id() : "");
}
void ResourceUpdatingSchedWindowAllocationContainer::dprintfMe() {
    // The string that name() returns lives until the full call ends, so its c_str() stays valid
    // while the line is printed.
    dprintfx(DBG_SCHEDULE, "BF PR: end time of %s (SW) is at %d; start time is at %d\n",
             name().c_str(), static_cast<int>(expectedEndTime), static_cast<int>(getStartTime()));
}
