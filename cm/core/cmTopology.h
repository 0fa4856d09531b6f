// The topology index of the machines: the cluster's topology-scheduling
// switch and the four tables of cm (super node, super segment,
// shuffle-exchange segment, sector), each from an index to the manager of the
// machines that share it. Used by the configuration step and the re-read.
#pragma once

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/Machine.h"
#include "lib/thread/ThreadAnnotations.h"

// On when any current machine has a topology index; decided over every
// machine first, so that the result does not hang on machine names.
// Expects MachineSync held for read.
void decideTopologyScheduling() REQUIRES_SHARED(Machine::MachineSync);

// Moves the machine to the managers of its indices: out of a manager whose
// index it no longer has (or of all, once it is not current), into the
// manager of each index it has. A current machine with some index but no
// super node, while topology scheduling is on, ends the process, its lock
// released first. Expects the machine's lock and globalTopologyPath_lock
// held for write.
void indexByTopology(cm *c, cmMachine *m) REQUIRES(m->machineLock(), c->globalTopologyPath_lock);
