// The parts of the resume test of a preempted step that look at one of its
// old machines, shared by the test's files. Each answers false after
// logging why (DBG_SCHEDULE) and changes nothing but an adapter's consider
// flag for the time of its test. The caller holds the cycle's locks and
// the step's machines' locks for write (a machine's run-class record may be
// made here).
#pragma once

#include <ctime>

#include "lib/util/ResourceAmount.h"

class cmMachine;
class cmStep;
class NodeMachineUsage;
class ZvResourceList;

// Whether need more of amount, beside its requirement and its value at the
// current virtual space, is over limit; a negative limit is none.
bool resumeLimitExceeded(int limit, const ResourceAmount<int> &amount, int need);

// Whether each resource of the list that is preemptable (every one with
// all_consumables) takes the step with tasks tasks.
bool resumeConsumablesFit(ZvResourceList &list, cmStep *step, int tasks, bool all_consumables);

// The step on machine m of one of its nodes, where it ran tasks tasks with
// the usage record usage; now is the time of the current virtual space.
bool resumeMachineFits(cmStep *step, cmMachine *m, NodeMachineUsage &usage, int tasks,
                       bool all_consumables, time_t now);

// The step's network usages on m's adapters, for tasks tasks.
bool resumeAdaptersFit(cmStep *step, cmMachine *m, int tasks);
