// The job display pass of the job queue tool: the returned jobs become
// records, their steps are counted by state and listed in the layout the
// command line chose, and the count line closes each batch. The standard
// listing has three column sets: standard, extended (-x) and Halvex (-b).
// Runs on the tool's one thread; the column widths it grows are dispRecs'.
#pragma once

#include "commands/zvq/ZvqRecords.h"

class QueryObject;
class ZvQuery;

// What a call of a tabular listing does.
enum ShowTypes : int {
    SHOW_HEADER = 1,
    SHOW_SEPARATOR = 2,
    SHOW_INFO = 4,
    SHOW_SIZING = 8,
};

// One batch of a job query's answer: at most count jobs from first on, the
// next ones taken from query. formats and format_count are the custom and
// raw listings' codes (null and 0 otherwise); no_lists leaves the steps'
// machine and node lists out.
void DisplayJobInfo(ZvQuery *query, QueryObject *first, int count, const int *formats,
                    int format_count, int major, int minor, int no_lists);

// The header, the separator, a step's sizing or a step's line (queued as a
// status line unless minor holds QRY_EXTENDED) of the standard listing;
// step is null for the header and the separator.
void DisplayStepStandard(int mode, ZVQ_STEP *step, int minor);
