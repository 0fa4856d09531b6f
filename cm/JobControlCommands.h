// The job-control request handlers.
#pragma once

#include "cm/Acknowledge.h"
#include "cm/UserCmd.h"

// Declares the job-control request types on two bases. Two machine-level requests sit directly on
// InboundTransAction, while the others go through UserCommand. The base chosen decides which
// shared request handling a type inherits.
ZV_CM_ACK_TRANSACTION(CleanMachCommand, InboundTransAction);
ZV_CM_ACK_TRANSACTION(HxClearDrainedCommand, InboundTransAction);
// From here on the base is UserCommand; moving a type to the other base would drop whatever that
// class adds for requests.
ZV_CM_ACK_TRANSACTION(ModifyJobInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(PrioCommand, UserCommand);
ZV_CM_ACK_TRANSACTION(RemoveCommand, UserCommand);
ZV_CM_ACK_TRANSACTION(HoldCommand, UserCommand);
ZV_CM_ACK_TRANSACTION(OrderUserCommand, UserCommand);
ZV_CM_ACK_TRANSACTION(OrderJobCommand, UserCommand);
ZV_CM_ACK_TRANSACTION(DrainInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(ResumeInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(FlushInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(StartCommand, UserCommand);
ZV_CM_ACK_TRANSACTION(DrainClassInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(ResumeClassInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(PreemptJobInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(RunSchedulerInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(MoveJobInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(FairShareOrderInboundTransaction, UserCommand);
