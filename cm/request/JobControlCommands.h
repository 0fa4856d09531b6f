// The job-control request handlers.
#pragma once

#include "cm/core/NotServed.h"
#include "cm/request/HoldCommand.h"
#include "cm/request/MachineNotices.h"
#include "cm/request/ModifyJobCommand.h"
#include "cm/request/MoveJobCommand.h"
#include "cm/request/OrderCommands.h"
#include "cm/request/PreemptJobCommand.h"
#include "cm/request/PrioCommand.h"
#include "cm/request/RemoveCommand.h"
#include "cm/request/RunSchedulerCommand.h"
#include "cm/request/UserCmd.h"

ZV_CM_NOT_SERVED_TRANSACTION(CleanMachCommand, InboundTransAction);
ZV_CM_NOT_SERVED_TRANSACTION(HxClearDrainedCommand, InboundTransAction);
ZV_CM_NOT_SERVED_TRANSACTION(StartCommand, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(FairShareOrderInboundTransaction, UserCommand);
