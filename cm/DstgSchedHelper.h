// The data-staging scheduling object of the backfill cycle: the windows it
// plans data staging in. The windows themselves are not built yet: the
// object holds none.
#pragma once

#include "lib/thread/Semaphore.h"

class DstgSchedHelper {
public:
    static DstgSchedHelper *theInstance();
    // Takes "_schedWindowListLock" for read.
    int countOfSchedWindows();
    // Drops every window under "_schedWindowListLock" held for write.
    void removeAllSchedWindows();

private:
    DstgSchedHelper() : _schedWindowListLock(1, 0, Semaphore::SEM_DEFAULT) {}
    Semaphore _schedWindowListLock;
};
