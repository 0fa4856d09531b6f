// Checkpoint and migration transactions.
#pragma once

#include "cm/Acknowledge.h"

// Declares three transaction types through one macro on one base, so they share its handling.
ZV_CM_ACK_TRANSACTION(CmCkptUpdateInboundTransaction, InboundTransAction);
ZV_CM_ACK_TRANSACTION(CmMigrateOrderInboundTransaction, InboundTransAction);
ZV_CM_ACK_TRANSACTION(CmMigrateUpdateInboundTransaction, InboundTransAction);
