// The selection bits of a query's flag word (QueryParms::flag, and the flags
// of zv_set_request): single bits from 1 upward.
#pragma once

enum QueryFlags : int {
    QUERY_ALL = 1,
    QUERY_JOBID = 2,
    QUERY_STEPID = 4,
    QUERY_USER = 8,
    QUERY_GROUP = 16,
    QUERY_CLASS = 32,
    QUERY_HOST = 64,
    QUERY_PERF = 128,
    QUERY_STARTDATE = 256,
    QUERY_ENDDATE = 512,
    QUERY_PROCID = 1024,
    QUERY_RESERVATION_ID = 2048,
    QUERY_LOCAL = 4096,
    QUERY_HX_JOB = 8192,
    QUERY_HX_MIDPLANE = 16384,
    QUERY_HX_BLOCK = 32768,
    QUERY_TOP_DOG = 65536,
    QUERY_CLUSTER = 131072,
    QUERY_MEDIUM = 262144,
    QUERY_TOPOLOGY = 524288,
    QUERY_ENERGY = 1048576,
    QUERY_ETAGNAME = 2097152,
    QUERY_HX_DRAINLIST = 4194304,
    QUERY_STEPID_WITH_VERIFY = 8388608,
};
