// Moving an availability space and probing it for a step whose lock the
// caller holds as a promotable read lock. The containers' moves lock the
// steps they give back or take, and no thread holds two step locks: the
// caller's lock is let go around each move, as the placement driver lets it
// go around a coscheduled set, and taken back (promotable) after it.
#pragma once

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/step/StepLockSteps.h"

// Moves the space to index.
inline void moveSpaceTo(ClusterAvailabilitySpace &cas, cmStep *step, int index) {
    stepLockRelease(step);
    cas.setCurrentIndex(ClusterAvailabilitySpaceIter(index, &cas));
    stepLockReadToPromote(step);
}

// The first index of [lo, hi) at which the step fits (hi when none): each
// probe moves the space there and tries the step. The fitting positions
// must form a suffix of the range.
inline int firstFit(ClusterAvailabilitySpace &cas, cmStep *step, int lo, int hi) {
    int length = hi - lo;
    while (length > 0) {
        const int half = length / 2;
        const int probe = lo + half;
        moveSpaceTo(cas, step, probe);
        if (cas.solutionExistsAtCurrentIndex() > 0) {
            length = half;
        } else {
            lo = probe + 1;
            length -= half + 1;
        }
    }
    return lo;
}
