// A step of a job being terminated, as found by its identifier.
#pragma once

#include "cm/core/cm.h"

class cmStep;

// The step refiled as terminated under its lock; a step not found (null) is
// logged under id and left, and false returned.
bool terminateFoundStep(cmStep *step, const char *id) REQUIRES(cm::thecm->Queues);
