// The backfill scheduler kind.
#pragma once

#include "cm/Scheduler.h"

class cmMachine;

class Hard : public Scheduler {
public:
    // Places the machine in the machine group its attributes call for; the
    // grouping is not built yet, so every machine stays where it is.
    void groupMachine(cmMachine *) {}
};
