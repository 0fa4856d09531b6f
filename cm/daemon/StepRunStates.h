// The step states that a job-queue daemon's run reports (rejected,
// vacated) find a step's run in, shared by the report and the apply halves.
#pragma once

class cmStep;

// Pending, starting, running, vacate or preempt pending, preempted or
// resume pending; idle too when `idle_too`. Expects the step's lock held.
bool inRun(cmStep *step, bool idle_too);

// A vacated step of a scale-across cluster may be found idle already.
bool scaleAcrossVacate(cmStep *step);
