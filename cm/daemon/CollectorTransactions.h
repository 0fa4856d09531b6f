// Status transactions received on the collector side.
#pragma once

#include "cm/CollectorCmdHeartbeat.h"
#include "cm/EnergyTransactions.h"
#include "cm/ForwardStartdInfo.h"
#include "cm/InboundColTransAction.h"
#include "cm/NotServed.h"
#include "cm/ScheddStateTransactions.h"
