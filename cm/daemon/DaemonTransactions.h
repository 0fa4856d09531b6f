// Transactions from the master, the resource and region managers, the
// Halvex event listener, the other clusters' central managers and the
// job-queue daemons' reservation exchange.
#pragma once

#include "cm/daemon/ClusterTransactions.h"
#include "cm/daemon/CollectorCmdMaster.h"
#include "cm/daemon/CollectorCmdRoles.h"
#include "cm/daemon/CollectorCmdStepLimit.h"
#include "cm/daemon/DaemonsRunsHereTransaction.h"
#include "cm/daemon/DistributeFail.h"
#include "cm/daemon/HxBlockTransactions.h"
#include "cm/daemon/MetaInboundTransaction.h"
#include "cm/daemon/ReservationSyncTransaction.h"
#include "cm/daemon/SendFairShareData.h"
