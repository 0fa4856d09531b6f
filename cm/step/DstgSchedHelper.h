// The data-staging scheduling object of the backfill cycle: the windows it
// plans data staging in. The windows themselves are not built yet: the
// object holds none.
#pragma once

#include <ctime>

#include "lib/thread/Semaphore.h"

class cmStep;

class DstgSchedHelper {
public:
    static DstgSchedHelper *theInstance();
    // Takes "_schedWindowListLock" for read.
    int countOfSchedWindows();
    // Drops every window under "_schedWindowListLock" held for write.
    void removeAllSchedWindows();
    // Drops a finished data-staging step from its job's staging
    // dependencies; a step without staging has none.
    void checkDstgDependentSteps(cmStep *step);
    // 1 when the step may be counted as queued now; 0 when it was filed in
    // its user-in-class and group-in-class not-queued queues to wait for
    // its staging steps. Waiting is not built yet: a step that names
    // staging steps is admitted, and the log says so.
    int evaluateDstgDependency(cmStep *step);
    // Places the windows that begin strictly between from and to, and
    // whose step has no allocation yet, on the timeline as allocations
    // charged from their start, for the top-dog search of step. Takes
    // "_schedWindowListLock" for read. Without windows there is nothing to
    // place: the log says so.
    void insertSchedWindowVirtualSpaces(cmStep *step, time_t from, time_t to);

private:
    DstgSchedHelper() : _schedWindowListLock(1, 0, Semaphore::SEM_DEFAULT) {}
    Semaphore _schedWindowListLock;
};
