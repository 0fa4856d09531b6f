// The job-control request handlers.
#pragma once

#include "cm/core/NotServed.h"
#include "cm/request/HoldCommand.h"
#include "cm/request/OrderCommands.h"
#include "cm/request/PrioCommand.h"
#include "cm/request/RemoveCommand.h"
#include "cm/request/UserCmd.h"

ZV_CM_NOT_SERVED_TRANSACTION(CleanMachCommand, InboundTransAction);
ZV_CM_NOT_SERVED_TRANSACTION(HxClearDrainedCommand, InboundTransAction);
ZV_CM_NOT_SERVED_TRANSACTION(ModifyJobInboundTransaction, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(DrainInboundTransaction, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(ResumeInboundTransaction, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(FlushInboundTransaction, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(StartCommand, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(DrainClassInboundTransaction, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(ResumeClassInboundTransaction, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(PreemptJobInboundTransaction, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(RunSchedulerInboundTransaction, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(MoveJobInboundTransaction, UserCommand);
ZV_CM_NOT_SERVED_TRANSACTION(FairShareOrderInboundTransaction, UserCommand);
