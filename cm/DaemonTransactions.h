// Transactions from the master, the resource and region managers, the
// Halvex event listener and the other clusters' central managers.
#pragma once

#include "cm/Acknowledge.h"

// Declares the transactions that arrive from other daemons and clusters, all on InboundTransAction
// and without a handler body of their own here. What they do on arrival comes from the macro, so a
// type that needs real work has to leave this list.
ZV_CM_ACK_TRANSACTION(StepLimitInboundTransaction, InboundTransAction);
ZV_CM_ACK_TRANSACTION(ReservationSyncInboundTransaction, InboundTransAction);
ZV_CM_ACK_TRANSACTION(SendFairShareDataInboundTransaction, InboundTransAction);
ZV_CM_ACK_TRANSACTION(SendCMDaemonsRunsHereInboundTransaction, InboundTransAction);
ZV_CM_ACK_TRANSACTION(MetaInboundTransaction, InboundTransAction);
ZV_CM_ACK_TRANSACTION(DistributeFailInboundTransaction, InboundTransAction);
ZV_CM_ACK_TRANSACTION(PollingLocalCMInboundTransaction, InboundTransAction);
ZV_CM_ACK_TRANSACTION(LocalCMResetInboundTransaction, InboundTransAction);
ZV_CM_ACK_TRANSACTION(LocalCMShutdownInboundTransaction, InboundTransAction);
ZV_CM_ACK_TRANSACTION(RESDnotifyInboundTransaction, InboundTransAction);
ZV_CM_ACK_TRANSACTION(HxBlockEventListenerInboundTransaction, InboundTransAction);
// This one takes the no-control form of the macro, unlike the rest of the list.
ZV_CM_ACK_TRANSACTION_NO_CONTROL(HxBlockFreeInboundTransaction, InboundTransAction);
