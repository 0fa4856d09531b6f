/*
 * Collects the distinct machines of a solution into one list, which the caller passes to both the
 * locking and the releasing call so that the two cover the same machines.
 */
#include "cm/backfill/PlacedMachines.h"

#include <algorithm>
#include <unordered_set>

#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/step/cmStep.h"
#include "lib/thread/LockTrace.h"

std::vector<cmMachine *> placedMachines(cmStep *step, Accumulator *acc) {
    std::vector<cmMachine *> out;
    std::unordered_set<cmMachine *> seen;
    // The smaller count bounds the walk: with 3 nodes and a max_nodes of 2, only run lists 0 and 1
    // are read.
    const int nodes = std::min(step->nodeCount(), acc->max_nodes);
    for (int k = 0; k < nodes; k++)
        for (Machine_Allocation *m : acc->run_list[k])
            if (m->cm_machine != nullptr && seen.insert(m->cm_machine).second)
                out.push_back(m->cm_machine);
    return out;
}

void lockPlacedMachines(const std::vector<cmMachine *> &machines) NO_THREAD_SAFETY_ANALYSIS {
    for (cmMachine *m : machines) ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
}

void unlockPlacedMachines(const std::vector<cmMachine *> &machines) NO_THREAD_SAFETY_ANALYSIS {
    for (cmMachine *m : machines) ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
}
