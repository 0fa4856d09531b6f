// The job queue tool's query passes: one per cluster of -X, else one for the
// local cluster. A pass builds the request by the query kind, asks the
// central manager, hands the answer to a listing and sets the exit code.
// The tool is one thread: only the passes and the listings they call read
// and write this state.
#pragma once

#include "commands/zvq/ZvqPrinters.h"

// Who a pass asks.
enum QueryDaemonType : int {
    ZVQ_QRY_CM = 1,
    ZVQ_QRY_STARTD = 2,
    ZVQ_QRY_SCHEDD = 4,
};

// Another pass follows.
extern int keep_looping;
// The next name of cluster_list a pass takes.
extern int cluster_index;
// Set at the start of each pass: the listing has not printed its heading.
extern int first_trip;
// The daemon type of the current pass; -1 before the first.
extern int query_daemon_type;

// Runs every pass on the tool's query object and returns the exit code.
int RunQueryPasses(ZvqPrinters &printers);
