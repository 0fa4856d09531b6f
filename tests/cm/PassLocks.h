// A step's vector map and its placement, taken under the locks a dispatch
// pass holds for them, for tests and benchmarks that play the pass.
#pragma once

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/thread/LockTrace.h"

class Accumulator;

// Under serverpath (read), the queues lock and the step's lock (read).
inline void buildMapAsAPass(Scheduler &scheduler, cmStep *s) {
    cm &process = *cm::thecm;
    ZV_LOCK_READ(process.serverpath.lock, "serverpath");
    cm::thecm->lockQueues("pass");
    ZV_STEP_LOCK_READ(s->stepLock(), s->id());
    scheduler.create_vector_map(s, 0);
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    cm::thecm->unlockQueues("pass");
    ZV_LOCK_RELEASE(process.serverpath.lock, "serverpath");
}

// The step's placement at the current virtual space, as the dispatch pass
// asks it: serverpath (read) and the queues lock held, the step's lock
// promotable. One reference on the solution for the caller, or null.
inline Accumulator *placeAsAPass(Hard &hard, cmStep *s) {
    cm &process = *cm::thecm;
    ZV_LOCK_READ(process.serverpath.lock, "serverpath");
    cm::thecm->lockQueues("pass");
    ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
    Accumulator *acc = hard.schedule_step(s, 0);
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    cm::thecm->unlockQueues("pass");
    ZV_LOCK_RELEASE(process.serverpath.lock, "serverpath");
    return acc;
}
