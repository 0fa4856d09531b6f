// The read-only query handlers.
#pragma once

#include "cm/Acknowledge.h"
#include "cm/UserCmd.h"

// Names the read-only queries to the acknowledge macros, with UserCommand as the base of each; the
// queries on jobs, machines, machine groups and the queue summary take the NO_CONTROL form.
ZV_CM_ACK_TRANSACTION(QueryClusters, UserCommand);
ZV_CM_ACK_TRANSACTION_NO_CONTROL(QueryJobs, UserCommand);
ZV_CM_ACK_TRANSACTION_NO_CONTROL(QueryMachines, UserCommand);
ZV_CM_ACK_TRANSACTION(DaemonInfoInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(QueryClassesInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION(QueryHalvex, UserCommand);
ZV_CM_ACK_TRANSACTION(QueryFairShareInboundTransaction, UserCommand);
ZV_CM_ACK_TRANSACTION_NO_CONTROL(QueryMachineGroup, UserCommand);
ZV_CM_ACK_TRANSACTION_NO_CONTROL(QueryJobQueueSummary, UserCommand);
