// Transactions from the job-queue daemons about their jobs and steps.
#pragma once

#include "cm/CollectorCmdSpool.h"
#include "cm/InboundScheddTransAction.h"
#include "cm/JobNewTransactions.h"
#include "cm/NegotiatorCmd.h"
