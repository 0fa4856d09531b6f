// The public query interface (docs/query-interface.md): a query element,
// its selections, the objects the central manager returns and their fields
// by code, in this calling order:
//   zv_query, zv_set_request (once per selection), zv_get_objs,
//   zv_get_data and zv_next_obj while objects remain, zv_free_objs,
//   zv_deallocate; zv_error after a failed call.
// The calls of one query element belong to one thread at a time.
#pragma once

#include "lib/api/common/QueryFlags.h"

enum QueryType : int {
    JOBS = 0,
    MACHINES = 1,
    PERF = 2,
    CLUSTERS = 3,
    OSTRABSTAT = 4,
    UNUSED_MATRIX = 5,
    CLASSES = 6,
    RESERVATIONS = 7,
    MCLUSTERS = 8,
    HALVEX = 9,
    FAIRSHARE = 10,
    REGIONS = 11,
    REGISTERED_HOST_NAMES = 12,
    MACHINE_GROUP = 13,
    JOBQ_SUMMARY = 14,
    ACROSS_SUPERNODE = 15,
    SUPERNODE = 16,
    ENERGYTAG = 17,
};

enum DataFilter : int {
    ALL_DATA = 0,
    STATUS_LINE = 1,
    Q_LINE = 2,
};

enum ZV_Daemon : int {
    ZV_STARTD = 0,
    ZV_SCHEDD = 1,
    ZV_CM = 2,
    ZV_MASTER = 3,
    ZV_STARTER = 4,
    ZV_HISTORY_FILE = 5,
    ZV_RESOURCE_MANAGER = 6,
};

enum ZVAPI_Specification : int {
#define ZVAPI_SPEC(name, number) name = number,
#include "lib/sdo/ZVAPI_Specification.def"
#undef ZVAPI_SPEC
};

// The error values of zv_get_objs (and ZvQuery::getObjs). -6 and -17 say
// there is nothing to list; every other negative value is a failure to get
// an answer, whose reason zv_error prints.
enum ZvQueryError : int {
    ZV_QUERY_BAD_REQUEST = -1,      // a selection or daemon the query cannot take
    ZV_QUERY_NO_DAEMON = -2,        // no central manager could be reached
    ZV_QUERY_NO_CREDENTIAL = -3,    // no credential could be made for the request
    ZV_QUERY_SEND_FAILED = -4,      // the request could not be written
    ZV_QUERY_BAD_REPLY = -5,        // the reply broke a bound or ended early
    ZV_QUERY_NOTHING = -6,          // the answer holds no object
    ZV_QUERY_NOT_AUTHORISED = -17,  // the daemon did not take the requester
    ZV_QUERY_NO_FUNCTION = -39,
    ZV_QUERY_FAIR_SHARE_OFF = -40,
    ZV_QUERY_ADMIN_ONLY = -41,
};

extern "C" {
// A new query element of that kind; null for a kind that is not served.
void *zv_query(enum QueryType type);
// Adds one selection: QUERY_ALL with a null list, or one flag with a
// null-terminated list of names. 0 on success, negative otherwise.
int zv_set_request(void *query, int flags, char **names, enum DataFilter filter);
// Sends the request and keeps the answer's objects: the first object, or
// null with *err negative (0 when objects came) and *count their number.
void *zv_get_objs(void *query, enum ZV_Daemon daemon, char *host, int *count, int *err);
// The next object of the answer, null after the last.
void *zv_next_obj(void *query);
// Copies one field of an object into *out: an int, a heap text (char *)
// or a heap array of heap texts ending with null, which the caller frees,
// or a contained object (void *) walked with the first and next codes.
// 0 on success; any other value leaves *out untouched.
int zv_get_data(void *object, enum ZVAPI_Specification code, void *out);
// Frees the answer's objects; the element may query again.
int zv_free_objs(void *query);
// Frees the query element.
int zv_deallocate(void *query);
// Prints the reasons of this thread's last failed call on the default
// printer (level as ZvError::explain). With err not null, *err also takes
// them over (a ZvError *, null when no call failed), which the caller
// deletes.
void zv_error(void **err, int level);
}
