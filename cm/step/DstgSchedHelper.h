// The central manager's data-staging scheduler: the scheduling windows of
// the steps of data-staging jobs planned for a later start, their entries
// on the backfill timeline, the dependencies that hold staging-related
// steps back from being queued, and the decision the backfill cycle asks
// of it for each step of such a job.
//
// A data-staging job has an inbound step (its first step, staging data
// in), an application step (dependent, step number 1) and an outbound
// step (staging data out). Under just-in-time staging (DSTG_TIME 0) the
// application is planned first and the inbound step is timed to end when
// the application can start.
//
// The window operations and the decision run on the negotiation thread
// inside the dispatch cycle, the dependency operations wherever the
// central manager counts a step or takes it out of its queues (under the
// queues lock), removeAllSchedWindows in the reconfiguration.
#pragma once

#include <ctime>

#include "cm/core/cm.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/SimpleVector.h"

class Accumulator;
class SchedWindow;
class SchedWindowAllocation;
class cmStep;

class DstgSchedHelper {
public:
    // What the decision answers the per-step decision.
    enum _ret_codes : int {
        SCHEDULE_STEP = 0,        // not handled: place the step the ordinary way
        STARTED_STEP = 1,         // started here
        WAIT_FOR_START = 2,       // its window lies in the future
        WAIT_FOR_NEXT_CYCLE = 3,  // waits for a later cycle
    };

    // The one instance, made on first use.
    static DstgSchedHelper *theInstance();

    // ---- the window list (cm/step/DstgSchedHelper.cpp) ----
    // Each takes "_schedWindowListLock" itself: for read to search, for
    // write to change; a search and the change after it are two holds.
    int countOfSchedWindows() EXCLUDES(_schedWindowListLock);
    // The index of the step's window, or -1.
    int findSchedWindowInList(cmStep *step) EXCLUDES(_schedWindowListLock);
    // False when the step has a window in the list already; otherwise the
    // window is appended with a reference of the list's.
    bool insertSchedWindowInList(SchedWindow *window, cmStep *step) EXCLUDES(_schedWindowListLock);
    // False when the step has no window in the list; otherwise the last
    // window takes its slot and the list's reference is given back.
    bool removeSchedWindowInList(cmStep *step) EXCLUDES(_schedWindowListLock);
    // The step's window allocation destroyed, then its window removed.
    void removeSchedWindowForStep(cmStep *step) EXCLUDES(_schedWindowListLock);
    // Every window given back and the list emptied: 0.
    int removeAllSchedWindows() EXCLUDES(_schedWindowListLock);
    // The first window allocation of resource_allocation_list, in list
    // order, bound to a virtual space above 0 and whose window's step is
    // the step; null when none.
    static SchedWindowAllocation *findSchedWindowAllocationInResourceList(cmStep *step);
    // Puts the windows that start strictly between start and end, and
    // whose step has no allocation yet, on the timeline, each charged from
    // a virtual space at its start. The caller holds the cycle's locks (the
    // queues lock, the collection's lock) and the searching step's lock as
    // a promotable read lock, let go around the making of each space (its
    // move locks the steps it passes), and no machine lock; the list is
    // read under its lock and the windows charged after it is let go.
    void insertSchedWindowVirtualSpaces(cmStep *step, time_t start, time_t end)
        EXCLUDES(_schedWindowListLock);

    // ---- the steps of a job (cm/step/DstgSchedHelper.cpp) ----
    // Its first step when that has the stage-in flag, else null.
    static cmStep *getDstgInStep(cmStep *step);
    // The first step with the dependent flag, a dependency text and the
    // step number 1, else null.
    static cmStep *getDstgAppStep(cmStep *step);
    // The first step with the stage-out flag, else null.
    static cmStep *getDstgOutStep(cmStep *step);

    // ---- dependencies (cm/step/DstgDependencies.cpp) ----
    // The caller holds the queues lock (write) and the step's lock; the
    // other steps of the job are changed under the queues lock. Not
    // annotated: the queues' own operations (cm::add_to_user,
    // cm::enqueue_step_completed) hold the lock under a name the
    // annotations cannot tie to cm::thecm's.
    //
    // True when the step may be counted as queued now; false when it was
    // filed in its user-in-class and group-in-class not-queued indexes.
    bool evaluateDstgDependency(cmStep *step);
    // Drops the ended steps of the job from the step's dependency text.
    void verifyDstgDependencies(cmStep *step);
    // Drops dep from the step's dependency text; a step left waiting for
    // nothing is counted again (requeued under "Lock for another Step %s").
    // Always 0.
    int removeDstgDependency(cmStep *step, cmStep *dep);
    // For a step leaving its queues: releases the steps that waited for it,
    // removes those that cannot run without its staged data, and drops its
    // window. Always 1.
    int checkDstgDependentSteps(cmStep *step);

    // ---- the decision (cm/step/DstgSchedDecision.cpp) ----
    // The caller holds serverpath (read), the queues lock, the start and
    // preempt collection's lock and the step's lock as a promotable read
    // lock, which is handed over to the application step and back for an
    // inbound step, and held as it came on return.
    int checkScheduleDstgStep(cmStep *step) REQUIRES(cm::thecm->Queues);

    // ---- planning and starting (cm/step/DstgSchedPlanning.cpp) ----
    // Same locks as the decision, the step's lock held promotable.
    //
    // The step's window planned at its earliest start, aligned with the
    // windows already on the timeline, and charged there; null when it does
    // not fit (the window stays in the list).
    SchedWindowAllocation *scheduleDstgStep(cmStep *step) REQUIRES(cm::thecm->Queues);
    // The earliest start of a staging-related step: now for the inbound
    // step, else the inbound step's expected end.
    time_t getEarliestStartTime(cmStep *step);
    // The placement assigned and kept for the start, the step handed to the
    // start and preempt collection, its window removed.
    void startDstgStep(cmStep *step, Accumulator *acc) REQUIRES(cm::thecm->Queues);
    // The query messages of a staging-related step.
    void setQueryReport(cmStep *step);

    // ---- host lists (cm/step/DstgHostLists.cpp) ----
    // The staging steps (and the application step) get host lists from the
    // machines of the application's window. The step is the one being
    // decided (its lock held promotable); the other staging step's lock is
    // taken for write.
    void setHostListForStagingSteps(cmStep *step, SchedWindow *window) REQUIRES(cm::thecm->Queues);

private:
    DstgSchedHelper()
        : _schedWindowListLock(1, 0, Semaphore::SEM_DEFAULT), _schedWindowList(0, 5) {}

    // The index of the step's window; the caller holds the list's lock.
    int indexOf(cmStep *step) REQUIRES_SHARED(_schedWindowListLock);

    Semaphore _schedWindowListLock;
    // One reference on each window; at most one window per step.
    SimpleVector<SchedWindow *> _schedWindowList GUARDED_BY(_schedWindowListLock);
};
