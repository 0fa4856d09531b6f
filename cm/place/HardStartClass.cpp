// Placeholder of the START_CLASS rules: the base answer (no rule applies).
#include "cm/backfill/Hard.h"
#include "lib/fwork/Debug.h"

int Hard::checkStartClass(cmStep *cm_step, cmMachine *cm_machine, bool include) {
    return Scheduler::checkStartClass(cm_step, cm_machine, include);
}

int Hard::checkStartClass(cmStep *cm_step, bool include) {
    return Scheduler::checkStartClass(cm_step, include);
}
