// Status transactions received on the collector side.
#pragma once

#include "cm/EnergyTransactions.h"
#include "cm/ForwardStartdInfo.h"
#include "cm/InboundColTransAction.h"
#include "cm/NotServed.h"

// Declares the collector-side status transactions, all on InboundColTransAction, through two
// macros that differ in how thread control is treated. The macro chosen for a type is therefore
// part of its behaviour.
ZV_CM_NOT_SERVED_TRANSACTION_NO_CONTROL(ScheddInfoInboundTransaction, InboundColTransAction);
ZV_CM_NOT_SERVED_TRANSACTION(ScheddResetCommand, InboundColTransAction);
ZV_CM_NOT_SERVED_TRANSACTION(ScheddInfoCommand, InboundColTransAction);
ZV_CM_NOT_SERVED_TRANSACTION(ScheddShutdownCommand, InboundColTransAction);
ZV_CM_NOT_SERVED_TRANSACTION_NO_CONTROL(HeartbeatStatusInboundTransaction, InboundColTransAction);
