// What the data-staging scheduler's files share: the charge of a window on
// the backfill timeline (the top-dog search's window placement and the
// planning of a window) and the test for an application step.
#pragma once

class SchedWindowAllocation;
class cmStep;

// Takes the step's resources out of the virtual amounts from the
// allocation's virtual space to the step's last interfering one, under the
// step's machine locks; the timeline's current and last interfering
// spaces are left as they were. The caller holds the cycle's locks and no
// machine lock.
void chargeWindowAllocation(SchedWindowAllocation *allocation, cmStep *step);

// An application step as the decision meets it: no staging flag, the
// dependent flag, step number 0 or 1.
bool isDstgApplicationStep(cmStep *step);
