// What both stand-in programs do around their work: reading their options,
// the configuration they take their ports from (the file ZORVA_MASTER_CONFIG
// names, as every daemon), and waiting for SIGTERM or SIGINT.
#pragma once

#include "lib/config/ZvCluster.h"

// Whether the text is a whole decimal number within low..high; if so, out
// takes it.
bool standinNumber(const char *text, int low, int high, int &out);

// The exit status after the option getopt returned, or -1 to go on: -h
// prints the usage to stdout (0), a refused option ('?') to stderr (2).
int usageStatus(int opt, const char *usage);

// The cluster statements, or null with the reason logged.
ZvCluster *readStandinConfig();

// Blocks SIGTERM and SIGINT in the calling thread and every thread made
// after it, and ignores SIGPIPE.
void blockStopSignals();

// Waits for SIGTERM or SIGINT and returns it.
int waitStopSignal();
