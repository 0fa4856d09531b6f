// The process-wide start and preempt collection forgets what a test's
// searches and decisions handed it, before the steps and their records go.
#pragma once

#include "cm/preempt/JobStartPreemptCollection.h"
#include "lib/thread/LockTrace.h"

inline void forgetCollection() {
    JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
    ZV_LOCK_WRITE(c->lock, "JobStartPreemptCollection");
    for (StartingCMStepContainer *s : c->startingCMStepContainerList) delete s;
    c->startingCMStepContainerList.clear();
    c->toBePreempted.clear();
    for (PreemptPendingCMStepContainer *p : c->preemptPendingCMStepContainerSet) delete p;
    c->preemptPendingCMStepContainerSet.clear();
    ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
}
