// A machine path's machines in its order with their indexes and names: a
// walk that tests each machine's index against a step's vector, and names a
// machine it passes over, reads one compact array, not every machine (a
// cache miss each on a large cluster). Copied
// again when the path's tree moved (its stamp). The copies are the calling
// thread's own.
#pragma once

#include <vector>

#include "cm/core/cm.h"

class cmMachine;

struct PathMachine {
    cmMachine *machine;
    int index;         // the machine's index_number
    const char *name;  // the machine's name, which it keeps for its life
};

// path's machines in order; valid until the path changes or the next call
// on this thread. The caller keeps the path from changing, as a walk of it
// would.
const std::vector<PathMachine> &pathOrder(cm::MachinePath &path);
