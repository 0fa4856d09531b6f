// The kinds of a step's plain attributes, seen by its reading for each
// attribute: inline in the two files that read a step.
#pragma once

#include "lib/job/Step.h"

inline int Step::plainKindOf(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarStepId:
        case ZV_VarStepDependency:
        case ZV_VarStepTaskGeometry:
        case ZV_VarStepReservationId:
        case ZV_VarStepRequestedReservationId:
            return ZV_StringType;
        case ZV_VarStepFlags:
        case ZV_VarStepPrio:
        case ZV_VarStepQueueSysPrio:
        case ZV_VarStepIsTopDog:
        case ZV_VarStepMigrating:
        case ZV_VarStepCheckpointing:
        case ZV_VarJobStepNumber:
            return ZV_IntegerType;
        case ZV_VarStepDispatchTime:
        case ZV_VarStepExecSize:
            return ZV_Int64Type;
        default:
            return -1;
    }
}
