// The data-staging windows: the list that holds them, their entries on the
// backfill timeline, and the staging steps of a job.
#include "cm/step/DstgSchedHelper.h"

#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/sched/SchedWindow.h"
#include "cm/sched/SchedWindowAllocation.h"
#include "cm/step/DstgShared.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Keeps the list of planned windows, puts them on the backfill timeline and finds the inbound,
// application and outbound steps of a job. A window in the list carries a reference that is taken
// on insertion and given back on removal, after the list lock is let go. The timeline entry is a
// separate allocation found through the cluster-wide resource list, so a step can have a window
// without an entry. When a stretch of the timeline is searched, windows inside it that lack an
// entry are given a virtual space and charged there.
const char *const LIST_LOCK = "_schedWindowListLock";
// Tags the references taken and given back in this code, both the list's own and the short ones
// held during the timeline work.
const char *const LABEL = "DstgSchedHelper";

// For the %d of the trace lines only; the stored times stay time_t.
int asInt(time_t t) {
    return static_cast<int>(t);
}

// The first step of the job that passes test, or null.
template <class Test>
cmStep *firstStepOfJob(cmStep *step, Test test) {
    cmJob *job = step->cm_job;
    if (job == nullptr) return nullptr;
    // The cursor starts at null and is moved on by the two calls, so each search needs a fresh
    // one.
    Job::step_cursor_t link = nullptr;
    for (JobStep *s = job->getFirstJobStep(link); s != nullptr; s = job->getNextJobStep(link))
        if (test(static_cast<cmStep *>(s))) return static_cast<cmStep *>(s);
    return nullptr;
}

// A new space at t, made with the searching step's promotable lock let go:
// the space's move locks the steps of the containers it passes.
int addSpaceWithout(Hard &hard, cmStep *step, time_t t) NO_THREAD_SAFETY_ANALYSIS {
    // The step's state may change while its lock is let go, so callers should not rely on what
    // they read from it before. A null step means there is no lock to let go.
    if (step != nullptr) ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    const int space = hard.addVirtualSpace(t);
    if (step != nullptr) ZV_STEP_LOCK_READ_PROMOTABLE(step->stepLock(), step->id());
    return space;
}

}  // namespace

// Takes the step's resources out of the virtual spaces from the allocation's space up to the last
// one it interferes with. That range is passed through shared settings of the virtual spaces, so
// they are set before the charge and put back after it. If they were 0 and 4 and the allocation
// sits in space 3, the work runs from 3 and leaves 0 and 4 behind.
void chargeWindowAllocation(SchedWindowAllocation *allocation, cmStep *step) {
    Hard *hard = dynamic_cast<Hard *>(cm::thecm->the_scheduler);
    if (hard == nullptr) return;
    VirtualSpaces &vs = virtual_spaces();
    const int saved_current = vs.getCurrentVirtualSpace();
    const int saved_last = vs.getLastInterferingVirtualSpace();
    vs.setCurrentVirtualSpace(allocation->virtual_space);
    vs.setLastInterferingVirtualSpace(hard->computeLastInterferingVirtualSpace(step));
    // The machines stay locked just for the charge, so the caller must not hold a machine lock
    // already.
    PreemptResourcesTracker::lockMachinesOf(step, nullptr, false);
    PreemptResourcesTracker::decreaseVirtualResourcesBy(step, TERMINATE, false);
    PreemptResourcesTracker::unlockMachinesOf(step);
    vs.setCurrentVirtualSpace(saved_current);
    vs.setLastInterferingVirtualSpace(saved_last);
}

bool isDstgApplicationStep(cmStep *step) {
    StepVars &vars = step->stepVars();
    // Staging steps are ruled out first, and of the dependent steps only numbers 0 and 1 qualify.
    // Number 0 covers an application without an inbound step before it.
    return !vars.dstgStep() && vars.isDstgDependentFlagSet() && step->number() <= 1;
}

DstgSchedHelper *DstgSchedHelper::theInstance() {
    // A local static is built once, on the first call, even if several threads arrive together.
    static DstgSchedHelper instance;
    return &instance;
}

int DstgSchedHelper::countOfSchedWindows() {
    ZV_LOCK_READ(_schedWindowListLock, LIST_LOCK);
    const int count = _schedWindowList.size();
    ZV_LOCK_RELEASE(_schedWindowListLock, LIST_LOCK);
    return count;
}

int DstgSchedHelper::indexOf(cmStep *step) {
    for (int i = 0; i < _schedWindowList.size(); i++)
        if (_schedWindowList[i]->_stepInWindow == step) return i;
    return -1;
}

int DstgSchedHelper::findSchedWindowInList(cmStep *step) {
    // The index holds only while the lock does, since a removal moves the last window into the
    // freed slot. Use the result outside the lock as a yes or no, not as a position.
    ZV_LOCK_READ(_schedWindowListLock, LIST_LOCK);
    const int at = indexOf(step);
    ZV_LOCK_RELEASE(_schedWindowListLock, LIST_LOCK);
    return at;
}

bool DstgSchedHelper::insertSchedWindowInList(SchedWindow *window, cmStep *step) {
    if (findSchedWindowInList(step) >= 0) return false;
    ZV_LOCK_WRITE(_schedWindowListLock, LIST_LOCK);
    _schedWindowList.insert(window);
    // The reference is taken before the lock is let go, so no other thread can find a listed
    // window that the list does not yet hold. On a false return no reference is taken and the
    // window stays the caller's concern.
    window->get_ref(LABEL);
    ZV_LOCK_RELEASE(_schedWindowListLock, LIST_LOCK);
    return true;
}

bool DstgSchedHelper::removeSchedWindowInList(cmStep *step) {
    if (findSchedWindowInList(step) < 0) return false;
    dprintfx(DBG_DETAIL, "DSTG: Removing schedwindow for %s\n", step->id());
    ZV_LOCK_WRITE(_schedWindowListLock, LIST_LOCK);
    // Found again: the list may have changed between the two holds.
    const int at = indexOf(step);
    SchedWindow *window = at >= 0 ? _schedWindowList[at] : nullptr;
    if (at >= 0) _schedWindowList.fast_remove(at);
    ZV_LOCK_RELEASE(_schedWindowListLock, LIST_LOCK);
    // Another thread removed it between the two holds and gave back the reference, so giving it
    // back here would be one too many.
    if (window == nullptr) return false;
    window->rel_ref(LABEL);
    return true;
}

void DstgSchedHelper::removeSchedWindowForStep(cmStep *step) {
    // The allocation points at the window, so it goes before the window's list reference does.
    // Deleting null does nothing when the step has no allocation.
    delete findSchedWindowAllocationInResourceList(step);
    SchedWindow *window = step->getSchedWindow();
    if (findSchedWindowInList(step) < 0) return;
    if (!removeSchedWindowInList(step))
        dprintfx(DBG_DETAIL, "DSTG: ERROR!! Remove could not find (%p) in schedWindowList\n",
                 static_cast<void *>(window));
}

int DstgSchedHelper::removeAllSchedWindows() {
    ZV_LOCK_WRITE(_schedWindowListLock, LIST_LOCK);
    // The pointers are copied out so that the list can be emptied under the lock while the
    // references are still held.
    std::vector<SchedWindow *> windows;
    for (int i = 0; i < _schedWindowList.size(); i++) {
        SchedWindow *w = _schedWindowList[i];
        dprintfx(DBG_DETAIL, "DSTG: Removing SW[%d]: (%p;%s;%d;%d)\n", i, static_cast<void *>(w),
                 w->_name.c_str(), asInt(w->_expectedStartTime), asInt(w->_expectedEndTime));
        windows.push_back(w);
    }
    _schedWindowList.clear();
    ZV_LOCK_RELEASE(_schedWindowListLock, LIST_LOCK);
    // Given back outside the lock: the last reference lets the step go.
    for (SchedWindow *w : windows) w->rel_ref(LABEL);
    return 0;
}

SchedWindowAllocation *DstgSchedHelper::findSchedWindowAllocationInResourceList(cmStep *step) {
    SimpleVector<ResourceAllocation *> &list = cm::thecm->resource_allocation_list;
    for (int i = 0; i < list.size(); i++) {
        auto *a = dynamic_cast<SchedWindowAllocation *>(list[i]);
        // An allocation whose virtual space is 0 or below is passed over, so one that has not yet
        // been given its space does not count as the step's entry.
        if (a != nullptr && a->virtual_space > 0 && a->_schedWindow != nullptr &&
            a->_schedWindow->_stepInWindow == step)
            return a;
    }
    return nullptr;
}

void DstgSchedHelper::insertSchedWindowVirtualSpaces(cmStep *step, time_t start, time_t end) {
    // The windows in the interval, each held by a reference of its own: the
    // timeline work below moves availability containers, which lock their
    // steps, and a step's lock comes before the list's.
    std::vector<SchedWindow *> inside;
    ZV_LOCK_READ(_schedWindowListLock, LIST_LOCK);
    for (int i = 0; i < _schedWindowList.size(); i++) {
        SchedWindow *w = _schedWindowList[i];
        // Both ends are left out: for 100 to 200, a window starting at 101 or 199 is taken, one at
        // 100 or 200 is not.
        if (start < w->_expectedStartTime && w->_expectedStartTime < end &&
            w->_stepInWindow != nullptr) {
            // Keeps the window alive once the list lock is gone, even if it is removed from the
            // list meanwhile.
            w->get_ref(LABEL);
            inside.push_back(w);
        }
    }
    ZV_LOCK_RELEASE(_schedWindowListLock, LIST_LOCK);

    Hard *hard = dynamic_cast<Hard *>(cm::thecm->the_scheduler);
    for (SchedWindow *w : inside) {
        cmStep *owner = w->_stepInWindow;
        // Checked per window just before the charge, since a step that already has an entry would
        // otherwise be charged twice.
        if (hard != nullptr && owner != nullptr &&
            findSchedWindowAllocationInResourceList(owner) == nullptr) {
            auto *allocation = new SchedWindowAllocation(w);
            allocation->virtual_space = addSpaceWithout(*hard, step, w->_expectedStartTime);
            if (allocation->virtual_space > 0) {
                allocation->recordUsage();
                chargeWindowAllocation(allocation, owner);
            } else {
                // No space at its start: nothing is charged for it now.
                delete allocation;
            }
        }
        // Given back on every path, also for a window that was skipped or found no space.
        w->rel_ref(LABEL);
    }
}

cmStep *DstgSchedHelper::getDstgInStep(cmStep *step) {
    cmJob *job = step->cm_job;
    if (job == nullptr) return nullptr;
    Job::step_cursor_t link = nullptr;
    // Only the job's first step is looked at; a stage-in flag on a later step is not found.
    JobStep *first = job->getFirstJobStep(link);
    return first != nullptr && first->stepVars().dstginStep() ? static_cast<cmStep *>(first)
                                                              : nullptr;
}

cmStep *DstgSchedHelper::getDstgAppStep(cmStep *step) {
    return firstStepOfJob(
        step, [](cmStep *s) { return s->stepVars().dstgDependent() && s->number() == 1; });
}

cmStep *DstgSchedHelper::getDstgOutStep(cmStep *step) {
    return firstStepOfJob(step, [](cmStep *s) { return s->stepVars().dstgoutStep(); });
}
