// Status transactions received on the collector side.
#pragma once

#include "cm/EnergyTransactions.h"
#include "cm/ForwardStartdInfo.h"
#include "cm/InboundColTransAction.h"
#include "cm/NotServed.h"
#include "cm/ScheddStateTransactions.h"

ZV_CM_NOT_SERVED_TRANSACTION_NO_CONTROL(HeartbeatStatusInboundTransaction, InboundColTransAction);
