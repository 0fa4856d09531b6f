// Transactions from the job-queue daemons about their jobs and steps.
#pragma once

#include "cm/daemon/CollectorCmdSpool.h"
#include "cm/daemon/InboundScheddTransAction.h"
#include "cm/daemon/JobNewTransactions.h"
#include "cm/daemon/NegotiatorCmd.h"
