// The steps of one configuration re-read (cm::reconfig), each a function of
// its own, and what one step notes for a later one.
#pragma once

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

struct ReconfigRun {
    // DSTG_TIME before the re-read (0 just in time, 1 at submit).
    int DstgTimeBeforeReconfig = 0;
    // Machines that reported but are no longer configured, and machines
    // whose job-queue daemon is fenced; each referenced.
    SimpleVector<cmMachine *> mach_list;
    SimpleVector<cmMachine *> schedd_fenced_list;
};

// Before the re-read.
void noteDstgTime(ReconfigRun &run);

// The machines: islands, per-machine limits, topology. Expects serverpath,
// globalTopologyPath_lock and Queues held for write; takes MachineSync.
void reconfigMachines(cm *c, ReconfigRun &run) REQUIRES(c->globalTopologyPath_lock, c->Queues);
// Expects Queues held; takes one machine lock at a time.
void declareRemovedMachinesDown(ReconfigRun &run);
void downFencedSchedds(ReconfigRun &run);

// Expects Queues held; takes one step lock at a time.
void requeueAssignedSteps(cm *c) REQUIRES(c->Queues);
void resetAllSysprios(cm *c) REQUIRES(c->Queues);
void dropDstgWindows(const ReconfigRun &run);
