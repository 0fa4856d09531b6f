// Status transactions received on the collector side.
#pragma once

#include "cm/core/NotServed.h"
#include "cm/daemon/CollectorCmdHeartbeat.h"
#include "cm/daemon/EnergyTransactions.h"
#include "cm/daemon/ForwardStartdInfo.h"
#include "cm/daemon/InboundColTransAction.h"
#include "cm/daemon/ScheddStateTransactions.h"
