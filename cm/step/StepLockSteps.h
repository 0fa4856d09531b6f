// A step's promotable read lock taken and released where the lock analysis
// cannot follow it: a caller's lock let go while work that takes other
// steps' locks runs (no thread holds two step locks) and taken back after
// it, and the members of a coscheduled set locked in turn meanwhile. The
// entry points that do this cannot name those locks in their declarations.
#pragma once

#include "cm/step/cmStep.h"
#include "lib/thread/LockTrace.h"

inline void stepLockRelease(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}

inline void stepLockReadToPromote(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_READ_PROMOTABLE(step->stepLock(), step->id());
}

// The step's lock taken for write; and a held promotable lock promoted to
// write and demoted back.
inline void stepLockWrite(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
}
inline void stepLockPromote(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_PROMOTE(step->stepLock(), step->id());
}
inline void stepLockDemote(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_DEMOTE(step->stepLock(), step->id());
}
