// The job-control request handlers.
#pragma once

#include "cm/request/CleanMachCommand.h"
#include "cm/request/FairShareOrderCommand.h"
#include "cm/request/HoldCommand.h"
#include "cm/request/HxClearDrainedCommand.h"
#include "cm/request/MachineNotices.h"
#include "cm/request/ModifyJobCommand.h"
#include "cm/request/MoveJobCommand.h"
#include "cm/request/OrderCommands.h"
#include "cm/request/PreemptJobCommand.h"
#include "cm/request/PrioCommand.h"
#include "cm/request/RemoveCommand.h"
#include "cm/request/RunSchedulerCommand.h"
#include "cm/request/StartCommand.h"
#include "cm/request/UserCmd.h"
