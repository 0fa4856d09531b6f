// The step-limit order (90) the central manager sends to the execution
// daemon of a step's first machine, from a wall-clock queue's pass or in
// answer to that daemon's own limit report.
#pragma once

#include "lib/util/String.h"

class cmMachine;

// Queues the order with the limit type (2 hard, 3 soft) to first, a
// machine of the step; the line of a queued order names by, the queue
// whose pass sends it. True when queued.
bool queueStepLimitOrder(const char *by, cmMachine *first, const string &step_id, int limit_type);
