// The step variables' plain attributes written straight to the stream, as
// fetch gives them. A limit is an object of its own: it goes through fetch,
// which hands out the record's (or the defaults') limit itself.
#include "lib/job/StepVars.h"
#include "lib/job/ZvLimit.h"
#include "lib/sdo/AttributeWrite.h"

int StepVars::write_variable(NetStream &s, ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarStepVarsAccount:
            return write_string(s, spec, _account);
        case ZV_VarStepVarsCheckpoint:
            return write_int(s, spec, _checkpoint);
        case ZV_VarStepVarsCkptDir:
            return write_string(s, spec, ckptDir());
        case ZV_VarStepVarsCkptExecuteDir:
            return write_string(s, spec, ckptExecuteDir());
        case ZV_VarStepVarsCkptExecDirSrc:
            return write_int(s, spec, _ckptExecDirSrc);
        case ZV_VarStepVarsCkptFile:
            return write_string(s, spec, ckptFile());
        case ZV_VarStepVarsJobClass:
            return write_string(s, spec, _jobClass);
        case ZV_VarStepVarsComment:
            return write_string(s, spec, comment());
        case ZV_VarStepVarsErrorFile:
            return write_string(s, spec, errorFile());
        case ZV_VarStepVarsImageSize:
            return write_int64(s, spec, _imageSize);
        case ZV_VarStepVarsLargePage:
            return write_int(s, spec, _largePage);
        case ZV_VarStepVarsInitialDir:
            return write_string(s, spec, initialDir());
        case ZV_VarStepVarsShell:
            return write_string(s, spec, shell());
        case ZV_VarStepVarsGroup:
            return write_string(s, spec, _group);
        case ZV_VarStepVarsHold:
            return write_int(s, spec, _hold);
        case ZV_VarStepVarsInputFile:
            return write_string(s, spec, inputFile());
        case ZV_VarStepVarsNotification:
            return write_int(s, spec, _notification);
        case ZV_VarStepVarsNotifyUser:
            return write_string(s, spec, notifyUser());
        case ZV_VarStepVarsOutputFile:
            return write_string(s, spec, outputFile());
        case ZV_VarStepVarsStartDate:
            return write_int64(s, spec, _startdate);
        case ZV_VarStepVarsUserPriority:
            return write_int(s, spec, _userPriority);
        case ZV_VarStepVarsDisk:
            return write_int64(s, spec, _disk);
        case ZV_VarStepVarsMachineOrder:
            return write_int(s, spec, _machine_order);
        case ZV_VarStepVarsBlockingValue:
            return write_int(s, spec, _blocking._value);
        case ZV_VarStepVarsBlockingType:
            return write_int(s, spec, _blocking._type);
        case ZV_VarStepVarsTotalTasksRequested:
            return write_int(s, spec, _totalTasksRequested);
        case ZV_VarStepVarsFlags:
            return write_int(s, spec, _flags);
        case ZV_VarStepVarsHxSize:
            return write_int(s, spec, _hxSize);
        case ZV_VarStepVarsHxBlock:
            return write_string(s, spec, hxBlock());
        case ZV_VarStepVarsHxRequirements:
            return write_string(s, spec, hxRequirements());
        case ZV_VarStepVarsHxNodeConfiguration:
            return write_string(s, spec, hxNodeConfiguration());
        case ZV_VarStepVarsClusterOption:
            return write_string(s, spec, clusterOption());
        case ZV_VarStepVarsSmtRequired:
            return write_int(s, spec, _smtRequired);
        case ZV_VarStepVarsDstgDependency:
            return write_string(s, spec, dstgDependency());
        default:
            return Context::write_variable(s, spec);
    }
}

int ZvLimit::write_variable(NetStream &s, ZV_Specification spec) {
    if (spec == ZV_VarLimitResource) return write_int(s, spec, _resource);
    if (spec == ZV_VarLimitHard) return write_int64(s, spec, _hard);
    if (spec == ZV_VarLimitSoft) return write_int64(s, spec, _soft);
    return Context::write_variable(s, spec);
}
