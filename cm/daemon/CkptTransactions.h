// Checkpoint and migration transactions.
#pragma once

#include "cm/core/NotServed.h"

ZV_CM_NOT_SERVED_TRANSACTION(CmCkptUpdateInboundTransaction, InboundTransAction);
ZV_CM_NOT_SERVED_TRANSACTION(CmMigrateOrderInboundTransaction, InboundTransAction);
ZV_CM_NOT_SERVED_TRANSACTION(CmMigrateUpdateInboundTransaction, InboundTransAction);
