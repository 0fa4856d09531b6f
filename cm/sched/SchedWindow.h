// A data-staging step's scheduling window: the future span reserved for
// the step so that its staging can be planned ahead of its start, and the
// placement found for it there. The windows are made and kept by
// DstgSchedHelper; the window's entry on the backfill timeline is its
// SchedWindowAllocation.
//
// Used by the backfill cycle on the negotiation thread, which serialises
// every use; of its own a window locks only its reference count.
#pragma once

#include <ctime>

#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/String.h"

class Accumulator;
class cmStep;

class SchedWindow {
public:
    // An empty window, a window with the step, or a window with the step
    // from start (seconds) for the step's expected remaining wall-clock
    // time.
    SchedWindow();
    explicit SchedWindow(cmStep *step);
    SchedWindow(cmStep *step, long start);
    // Takes the step out and releases the placement.
    virtual ~SchedWindow();
    SchedWindow(const SchedWindow &) = delete;
    SchedWindow &operator=(const SchedWindow &) = delete;

    // The label is the caller's name; the window does not log it.
    virtual int get_ref(const char *label);
    // Deletes the window at 0; a count below 0 ends the process.
    virtual int rel_ref(const char *label);
    // Read without the lock; for logs only.
    virtual int display_ref() NO_THREAD_SAFETY_ANALYSIS { return ref_count; }

    // 1 when the step was put in the window (with a reference on it and the
    // step's schedWindow pointing here), 0 when the window holds a step.
    int assignStep(cmStep *step);
    // 1 when a step was taken out (its reference released), 0 when none.
    int unassignStep();
    // Back to the empty state, times at now; a step and a placement held
    // are released first, and the references on the window stay.
    void initSchedWindow();
    // Holds a (one reference of its own) instead of the placement held.
    void accumulator(Accumulator *a);

    // Null when the window is empty.
    cmStep *_stepInWindow;
    // The step's id while it holds one, else "No Name".
    string _name;
    time_t _expectedStartTime;
    time_t _expectedEndTime;
    time_t _createdAt;
    time_t _consideredAt;
    // The placement found for the step, or null.
    Accumulator *_accumulator;

private:
    // The name and the times, at now.
    void resetTimes();

    Semaphore ref_lock;
    int ref_count GUARDED_BY(ref_lock);
};

// Orders windows (SchedWindow*) by their start: -1, 0 or 1.
int schedWindowCompare(void *a, void *b);
