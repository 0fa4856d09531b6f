// zvq -w: the CPU and memory use of running job steps, per machine, as the
// execution daemon of each machine measures them.
#pragma once

class OstrabStat;
class ZvQuery;

// The statistics of the first step of step_list on the first host of
// host_list: 0, or -1 after a failed reception (the exit code is then 1).
int ProcessOstrabStat(char **host_list, char **step_list);

// The statistics of every running step of the jobs query (its request set)
// returns, on every machine of the step: 0, or -1 without a query (the exit
// code is then 1).
int ProcessJobsForOstrabStat(ZvQuery *query);

// One machine's block of figures: 0, or -1 without an object.
int DisplayOstrabStatInfo(const char *host, OstrabStat *stat);
