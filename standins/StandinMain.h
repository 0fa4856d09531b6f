// What both stand-in programs do around their work: the configuration they
// take their ports from (the file ZORVA_MASTER_CONFIG names, as every
// daemon), and waiting for SIGTERM or SIGINT.
#pragma once

#include "lib/config/ZvCluster.h"

// The cluster statements, or null with the reason logged.
ZvCluster *readStandinConfig();

// Blocks SIGTERM and SIGINT in the calling thread and every thread made
// after it, and ignores SIGPIPE.
void blockStopSignals();

// Waits for SIGTERM or SIGINT and returns it.
int waitStopSignal();
