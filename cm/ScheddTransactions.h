// Transactions from the job-queue daemons about their jobs and steps.
#pragma once

#include "cm/InboundScheddTransAction.h"
#include "cm/JobNewTransactions.h"
#include "cm/NegotiatorCmd.h"
#include "cm/NotServed.h"

ZV_CM_NOT_SERVED_TRANSACTION(MoveSpoolJobsInboundTransaction, InboundScheddTransAction);
