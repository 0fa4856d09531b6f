// The job-queue stand-in's answer to a tool's job query (QueryJobsCmd 31 at
// SCHEDD_STREAM_PORT): the requester is the one the record's MUNGE
// credential proves, never the record's own words; the jobs the record
// selects are routed as the central manager routes a job answer, then the
// ending integer (docs/wire-protocol.md, "What a job-queue daemon answers").
#pragma once

#include <string>
#include <vector>

#include "lib/fwork/UserIdentity.h"
#include "standins/JobList.h"

class QueryParms;

// The ending integers of the answer.
enum JobQueryEnding : int {
    ENDING_USER = 0,
    ENDING_ADMINISTRATOR = 1,
    ENDING_UNVERIFIED = 2,
    ENDING_ADMINISTRATORS_ONLY = 3,
};

// The requester of a query record (a job query, or an execution daemon's
// statistics query), read under route_word, into id: the uid and
// gid its credential carries (decoded by the munged at munge_socket), then
// the name and groups of the local user database. False, with why, for a
// missing or bad credential or a record that names another requester.
bool verifyQueryRequester(const QueryParms &p, const std::string &munge_socket, int route_word,
                          UserIdentity &id, std::string &why);

// The indices of the jobs the record selects, in the jobs' order: with
// QUERY_ALL every job; with a job or step list (QUERY_JOBID, QUERY_STEPID,
// QUERY_STEPID_WITH_VERIFY) the jobs named or holding a step named; else
// the jobs matching every filter set (QUERY_USER the owner, QUERY_CLASS the
// step's class, QUERY_GROUP its group, QUERY_HOST the job-queue host,
// QUERY_RESERVATION_ID a reservation, which no job here is bound to).
std::vector<size_t> selectQueriedJobs(const QueryParms &p, const JobOwner &owner,
                                      const std::vector<ListedJob> &jobs);

// Writes the selected jobs and the ending integer; false when the stream
// refuses a value.
bool routeQueryAnswer(NetStream &s, const JobOwner &owner, const std::vector<ListedJob> &jobs,
                      const std::vector<size_t> &selected, time_t queued, int ending);
