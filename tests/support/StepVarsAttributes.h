// A step's variables' attributes by the kind of their value, for tests
// that give every one of them.
#pragma once

#include "lib/sdo/ZV_Specification.h"

namespace stepvars_attributes {

inline constexpr ZV_Specification TEXTS[] = {
    ZV_VarStepVarsAccount,
    ZV_VarStepVarsCkptDir,
    ZV_VarStepVarsCkptExecuteDir,
    ZV_VarStepVarsCkptFile,
    ZV_VarStepVarsJobClass,
    ZV_VarStepVarsComment,
    ZV_VarStepVarsErrorFile,
    ZV_VarStepVarsInitialDir,
    ZV_VarStepVarsShell,
    ZV_VarStepVarsGroup,
    ZV_VarStepVarsInputFile,
    ZV_VarStepVarsNotifyUser,
    ZV_VarStepVarsOutputFile,
    ZV_VarStepVarsHxBlock,
    ZV_VarStepVarsHxRequirements,
    ZV_VarStepVarsClusterOption,
    ZV_VarStepVarsHxNodeConfiguration,
    ZV_VarStepVarsDstgDependency,
};
inline constexpr ZV_Specification INTS[] = {
    ZV_VarStepVarsCheckpoint,   ZV_VarStepVarsCkptExecDirSrc,      ZV_VarStepVarsLargePage,
    ZV_VarStepVarsHold,         ZV_VarStepVarsNotification,        ZV_VarStepVarsUserPriority,
    ZV_VarStepVarsMachineOrder, ZV_VarStepVarsBlockingValue,       ZV_VarStepVarsBlockingType,
    ZV_VarStepVarsFlags,        ZV_VarStepVarsTotalTasksRequested, ZV_VarStepVarsHxSize,
    ZV_VarStepVarsSmtRequired,
};
inline constexpr ZV_Specification INT64S[] = {ZV_VarStepVarsImageSize, ZV_VarStepVarsStartDate,
                                              ZV_VarStepVarsDisk};

}  // namespace stepvars_attributes
