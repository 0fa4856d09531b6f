// Object types and attribute identifiers of the job model that the shared
// tables (lib/sdo/ZV_Type.def, lib/sdo/ZV_Specification.def) do not carry.
// The numbers are this library's choice, taken clear of the ranges the
// tables fill; an entry moves into the tables when they take it.
#pragma once

#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"

// Attribute numbers of this type are the type number times 1000 plus a position: 240 gives 240001
// to 240003.
constexpr ZV_Type ZV_LimitType = static_cast<ZV_Type>(240);
// No attribute in this list is numbered after 241.
constexpr ZV_Type ZV_ProcessLimitType = static_cast<ZV_Type>(241);

// ZvLimit
constexpr ZV_Specification ZV_VarLimitResource = static_cast<ZV_Specification>(240001);
constexpr ZV_Specification ZV_VarLimitHard = static_cast<ZV_Specification>(240002);
// Hard and soft values are separate attributes, so each can be sent or stored without the other.
constexpr ZV_Specification ZV_VarLimitSoft = static_cast<ZV_Specification>(240003);

// Step
constexpr ZV_Specification ZV_VarStepId = static_cast<ZV_Specification>(40901);

// StepVars, in the order of the record's fields
constexpr ZV_Specification ZV_VarStepVarsCheckpoint = static_cast<ZV_Specification>(42101);
// The step variables' numbers run without a gap from 42101 to 42141. They identify values in
// streams, so renumbering an entry would make a peer built with the old numbers take one attribute
// for another.
constexpr ZV_Specification ZV_VarStepVarsCkptDir = static_cast<ZV_Specification>(42102);
constexpr ZV_Specification ZV_VarStepVarsCkptExecuteDir = static_cast<ZV_Specification>(42103);
// Easily confused with the entry before it: 42103 and 42104 are two attributes with nearly the
// same name.
constexpr ZV_Specification ZV_VarStepVarsCkptExecDirSrc = static_cast<ZV_Specification>(42104);
constexpr ZV_Specification ZV_VarStepVarsCkptFile = static_cast<ZV_Specification>(42105);
constexpr ZV_Specification ZV_VarStepVarsComment = static_cast<ZV_Specification>(42106);
constexpr ZV_Specification ZV_VarStepVarsErrorFile = static_cast<ZV_Specification>(42107);
constexpr ZV_Specification ZV_VarStepVarsImageSize = static_cast<ZV_Specification>(42108);
constexpr ZV_Specification ZV_VarStepVarsLargePage = static_cast<ZV_Specification>(42109);
constexpr ZV_Specification ZV_VarStepVarsInitialDir = static_cast<ZV_Specification>(42110);
constexpr ZV_Specification ZV_VarStepVarsShell = static_cast<ZV_Specification>(42111);
constexpr ZV_Specification ZV_VarStepVarsGroup = static_cast<ZV_Specification>(42112);
constexpr ZV_Specification ZV_VarStepVarsHold = static_cast<ZV_Specification>(42113);
// The error, input and output files have the numbers 42107, 42114 and 42117 with other attributes
// between them, so a range test cannot pick them out.
constexpr ZV_Specification ZV_VarStepVarsInputFile = static_cast<ZV_Specification>(42114);
constexpr ZV_Specification ZV_VarStepVarsNotification = static_cast<ZV_Specification>(42115);
constexpr ZV_Specification ZV_VarStepVarsNotifyUser = static_cast<ZV_Specification>(42116);
constexpr ZV_Specification ZV_VarStepVarsOutputFile = static_cast<ZV_Specification>(42117);
constexpr ZV_Specification ZV_VarStepVarsUserPriority = static_cast<ZV_Specification>(42118);
constexpr ZV_Specification ZV_VarStepVarsDisk = static_cast<ZV_Specification>(42119);
constexpr ZV_Specification ZV_VarStepVarsMachineOrder = static_cast<ZV_Specification>(42120);
constexpr ZV_Specification ZV_VarStepVarsBlockingValue = static_cast<ZV_Specification>(42121);
// Value and type of the blocking are two attributes, 42121 and 42122, and a reader has to handle
// them as separate arrivals.
constexpr ZV_Specification ZV_VarStepVarsBlockingType = static_cast<ZV_Specification>(42122);
// The last number before the limits, which leave no room for another entry here.
constexpr ZV_Specification ZV_VarStepVarsTotalTasksRequested = static_cast<ZV_Specification>(42123);
// The fifteen limits, 42124 to 42138, in StepVars::LIMIT_FIELDS order.
constexpr ZV_Specification ZV_VarStepVarsFirstLimit = static_cast<ZV_Specification>(42124);
// The limit at index i has the number 42124 + i, so the fifteenth, index 14, has 42138. A
// sixteenth would collide with this entry.
constexpr ZV_Specification ZV_VarStepVarsHxNodeConfiguration = static_cast<ZV_Specification>(42139);
constexpr ZV_Specification ZV_VarStepVarsSmtRequired = static_cast<ZV_Specification>(42140);
// The highest number of the block; a further step variable can follow at 42142 without moving any
// other.
constexpr ZV_Specification ZV_VarStepVarsDstgDependency = static_cast<ZV_Specification>(42141);
