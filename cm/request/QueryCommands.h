// The read-only query handlers.
#pragma once

#include "cm/core/NotServed.h"
#include "cm/request/DaemonInfo.h"
#include "cm/request/QueryClasses.h"
#include "cm/request/QueryClusters.h"
#include "cm/request/QueryFairShare.h"
#include "cm/request/QueryHalvex.h"
#include "cm/request/QueryJobQueueSummary.h"
#include "cm/request/QueryJobs.h"
#include "cm/request/QueryMachineGroup.h"
#include "cm/request/QueryMachines.h"
#include "cm/request/UserCmd.h"
