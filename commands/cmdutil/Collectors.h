// The collectors that turn runs of command-line words into lists. A cursor
// points into a null-terminated array of words (argv, or a ZvGetOpt list);
// the collectors advance it. Word lists are null-terminated arrays of texts,
// the array and each text separate C heap blocks that the caller frees
// (freeWordList); PROC_ID lists end with a record whose cluster is 0
// (freeProcIds).
#pragma once

#include "lib/api/ProcId.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class ZvCluster;

// The words up to a null word or one beginning with '-'. Null for a null
// word at the cursor; an empty list, the cursor left, for a word beginning
// with '-'. Null too when memory runs out (7315-010 printed).
char **GetStrings(char **&cursor);
char **GetStrings2(char **&cursor, int &count);
// As GetStrings; with append_domain 1 each name becomes the configured
// machine's name (adjustHostName). GetHosts2 always does so.
char **GetHosts(char **&cursor, int append_domain);
char **GetHosts2(char **&cursor, int &count);

// Every word from the cursor to the end of the array as job or step
// identifiers (GetProcs2 stops before a word beginning with '-' and reads
// each word up to its first '@'). 1 with records set, or 0 after printing
// 7315-232 for the word that is not an identifier (records null).
int GetProcs(char **&cursor, PROC_ID *&records);
int GetProcs2(char **&cursor, PROC_ID *&records, int &count);

// Splits records into "host.job" words (proc -1) and "host.job.step" words
// (proc 0 and above), skipping records with a negative job, no host, a
// host longer than 255 characters or a step below -1. 1 with both lists
// (either may be empty); 0, both null, for no records or no memory.
int CreateSteplistJoblist(char **&steps, char **&jobs, PROC_ID *records);
int CreateSteplistJoblist2(char **&steps, char **&jobs, PROC_ID *records, int &step_count,
                           int &job_count);

// Adds the cluster names from the cursor (trimmed, first appearance kept,
// duplicates dropped) to clusters. "all" without cluster replaces the list
// by "all"; with the local cluster's multicluster record it adds that
// cluster and every remote cluster it can reach. "any" prints the
// reserved-word line and ends the process with 1.
void GetClusters(char **&cursor, ZvCluster *cluster, SimpleVector<string> &clusters);

// 0 when the texts are equal without regard to case; the comparator of
// SimpleVector<string>::find.
int CmpNoCase(const string &a, const string &b);

void freeWordList(char **&list);
void freeProcIds(PROC_ID *&records);
