// The one collection of starting and preempt-pending steps of the backfill
// scheduler; its lock is traced as "JobStartPreemptCollection".
#pragma once

#include "lib/thread/Semaphore.h"

class Hard;

class JobStartPreemptCollection {
public:
    // Made on first use; lives as long as the process.
    static JobStartPreemptCollection *theInstance();

    Semaphore lock;
    Hard *hard = nullptr;  // the backfill scheduler, once it is made

private:
    JobStartPreemptCollection() : lock(1, 0, Semaphore::SEM_DEFAULT) {}
};
