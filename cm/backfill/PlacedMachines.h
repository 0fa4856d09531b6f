// The machines a solution places a step on, for the operations that hold
// them all locked while they give the solution to the step.
#pragma once

#include <vector>

#include "lib/thread/ThreadAnnotations.h"

class Accumulator;
class cmMachine;
class cmStep;

// The machines of the solution's run lists, each once, in node and
// run-list order: a machine in two lists (one host named twice) is locked
// once, since a second write lock by the same thread would wait for ever.
std::vector<cmMachine *> placedMachines(cmStep *step, Accumulator *acc);

// Write-locks / releases each machine in turn. The set is dynamic, beyond
// the lock analysis.
void lockPlacedMachines(const std::vector<cmMachine *> &machines) NO_THREAD_SAFETY_ANALYSIS;
void unlockPlacedMachines(const std::vector<cmMachine *> &machines) NO_THREAD_SAFETY_ANALYSIS;
