// The C calls of the public query interface (lib/api/zvapi.h) over the
// query classes. A query element is a ZvQuery; an object is a QueryObject.
#include <new>

#include "lib/api/zvapi.h"
#include "lib/fwork/Debug.h"
#include "platform/zvapi/api/ZvQuery.h"

namespace {

ZvQuery *asQuery(void *query) {
    return static_cast<ZvQuery *>(query);
}

}  // namespace

extern "C" void *zv_query(enum QueryType type) {
    try {
        switch (type) {
            case JOBS:
                return new ZvQueryJobs;
            case MACHINES:
                return new ZvQueryMachines;
            case CLUSTERS:
                return new ZvQueryClusters;
            case OSTRABSTAT:
                return new ZvQueryOstrabStat;
            default:
                dprintfx(DBG_ALWAYS, "The query of kind %d is not built yet.\n",
                         static_cast<int>(type));
                ZvQuery::setLastError(string("The query of kind ") +
                                      string(static_cast<int>(type)) + " is not built yet.");
                return nullptr;
        }
    } catch (ZvError *e) {
        ZvQuery::setLastError(e->text());
        delete e;
        return nullptr;
    } catch (const std::bad_alloc &) {
        ZvQuery::setLastError("No memory for a query.");
        return nullptr;
    }
}

extern "C" int zv_set_request(void *query, int flags, char **names, enum DataFilter filter) {
    if (query == nullptr) return ZV_QUERY_BAD_REQUEST;
    return asQuery(query)->setRequest(flags, names, filter, CmdParms::CMD_FROM_USER);
}

extern "C" void *zv_get_objs(void *query, enum ZV_Daemon daemon, char *host, int *count, int *err) {
    int n = 0, e = ZV_QUERY_BAD_REQUEST;
    void *first = nullptr;
    if (query == nullptr)
        ZvQuery::setLastError("No query element was given.");
    else
        first = asQuery(query)->getObjs(daemon, host, n, e);
    if (count != nullptr) *count = n;
    if (err != nullptr) *err = e;
    return first;
}

extern "C" void *zv_next_obj(void *query) {
    return query != nullptr ? asQuery(query)->nextObj() : nullptr;
}

extern "C" int zv_get_data(void *object, enum ZVAPI_Specification code, void *out) {
    if (object == nullptr) return -1;
    return static_cast<QueryObject *>(object)->getData(code, out);
}

extern "C" int zv_free_objs(void *query) {
    if (query == nullptr) return -1;
    asQuery(query)->freeObjs();
    return 0;
}

extern "C" int zv_deallocate(void *query) {
    if (query == nullptr) return -1;
    delete asQuery(query);
    return 0;
}

extern "C" void zv_error(void **err, int level) {
    const ZvError *last = ZvQuery::lastError();
    if (last != nullptr) last->explain(level);
    if (err != nullptr) *err = ZvQuery::takeLastError();
}
