// Transactions from the job-queue daemons about their jobs and steps.
#pragma once

#include "cm/InboundScheddTransAction.h"
#include "cm/JobNewTransactions.h"
#include "cm/NotServed.h"

// Feeds eight reports about jobs and steps to the NO_CONTROL form of the not-served macro, with
// InboundScheddTransAction as their base. The refusal in cm/NotServed.cpp reads a request to the
// end of its record before it answers -1, and logs each code once.
ZV_CM_NOT_SERVED_TRANSACTION_NO_CONTROL(JobRemovedCommand, InboundScheddTransAction);
ZV_CM_NOT_SERVED_TRANSACTION_NO_CONTROL(JobStartedCommand, InboundScheddTransAction);
ZV_CM_NOT_SERVED_TRANSACTION_NO_CONTROL(JobCompletedCommand, InboundScheddTransAction);
ZV_CM_NOT_SERVED_TRANSACTION_NO_CONTROL(JobRejectedCommand, InboundScheddTransAction);
ZV_CM_NOT_SERVED_TRANSACTION_NO_CONTROL(JobVacatedCommand, InboundScheddTransAction);
ZV_CM_NOT_SERVED_TRANSACTION_NO_CONTROL(JobPreemptedInboundTransaction, InboundScheddTransAction);
ZV_CM_NOT_SERVED_TRANSACTION_NO_CONTROL(JobResumedInboundTransaction, InboundScheddTransAction);
ZV_CM_NOT_SERVED_TRANSACTION_NO_CONTROL(JobStartingInboundTransaction, InboundScheddTransAction);
#include "cm/CollectorCmdSpool.h"
