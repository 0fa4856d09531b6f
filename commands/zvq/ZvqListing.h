// The job display pass of the job queue tool: the returned jobs become
// records, their steps are counted by state and listed in the layout the
// command line chose, and the count line closes each batch.
#pragma once

class QueryObject;
class ZvQuery;

// One batch of a job query's answer: at most count jobs from first on, the
// next ones taken from query. formats and format_count are the custom and
// raw listings' codes (null and 0 otherwise); no_lists leaves the steps'
// machine and node lists out.
void DisplayJobInfo(ZvQuery *query, QueryObject *first, int count, const int *formats,
                    int format_count, int major, int minor, int no_lists);
