// The query classes of the public query interface (lib/api/zvapi.h): one
// query kind each, its selections in queryParms, and the objects of its last
// answer. Two back-ends answer a query: the daemon asked (the central
// manager, a job-queue daemon or an execution daemon), over the transaction
// its kind is registered under, or, when the environment variable
// ZV_TEST_ONLY_QUERY_FIXTURE names a file, that file, read as an answer
// recorded from a daemon (for tests without one).
// A query object belongs to one thread at a time.
#pragma once

#include <memory>

#include "lib/api/zvapi.h"
#include "lib/config/CmdParms.h"
#include "lib/fwork/ZvError.h"
#include "platform/zvapi/api/QueryReply.h"

class ZvQuery {
public:
    // The first query of a process loads the configuration; throws a new
    // ZvError (the caller's) when it cannot.
    ZvQuery(QueryType type, int transaction);
    virtual ~ZvQuery();
    ZvQuery(const ZvQuery &) = delete;
    ZvQuery &operator=(const ZvQuery &) = delete;

    QueryType queryType() const { return type; }

    // Adds one selection: QUERY_ALL with null names, or one flag with a
    // null-terminated list of names. 0, or negative for a flag, list or
    // filter the kind does not take.
    int setRequest(int flags, char **names, DataFilter filter, CmdParms::CmdType cmd);
    // Drops every selection.
    void resetRequest();
    // Sends the request to the daemon and keeps the answer: the first
    // object, or null with err negative (docs/query-interface.md, "Error
    // values") and the reason kept as the thread's last error (zv_error).
    // ZV_CM asks the central manager (host null or empty: the active one),
    // ZV_SCHEDD the job-queue daemon of host (job queries), ZV_STARTD the
    // execution daemon of host (resource statistics).
    QueryObject *getObjs(ZV_Daemon daemon, const char *host, int &count, int &err);
    // The next object of the answer, null after the last.
    QueryObject *nextObj();
    // Frees the answer's objects.
    void freeObjs();

    // The transaction code the request goes under.
    int transaction;
    // Set when the daemon did not take the requester.
    int userError = 0;
    // The request record. Its user name is filled for the record only: the
    // central manager takes the requester the credential proves. A caller
    // may add ZV_Specification identifiers to enum_vector to restrict the
    // attributes of the answer.
    QueryParms queryParms;

    // This thread's last failure, or null; the caller of take owns it.
    static const ZvError *lastError();
    static ZvError *takeLastError();
    static void setLastError(const string &reason);

private:
    // Whether the daemon answers a query of this kind.
    bool asks(ZV_Daemon daemon) const;
    // The answer code of a statistics answer as err; false, nothing kept,
    // for a code no execution daemon answers with.
    bool statisticsCode(int ending, int &err);
    // Fills objects from the back-end; false with err and the last error set.
    bool answer(ZV_Daemon daemon, const char *host, int &ending, int &err);
    // Which flags the kind takes.
    virtual int acceptedFlags() const = 0;

    QueryType type;
    QueryReply::Objects objects;
    size_t cursor = 0;
};

class ZvQueryJobs : public ZvQuery {
public:
    ZvQueryJobs();

private:
    int acceptedFlags() const override;
};

// The job queue's summaries (type 250): the whole queue with QUERY_ALL, or
// per user, class or group. Reading their answer is not built yet: getObjs
// refuses.
class ZvQueryJobQueueSummary : public ZvQuery {
public:
    ZvQueryJobQueueSummary();

private:
    int acceptedFlags() const override;
};

// Machines (type 6) and machine groups with their machines: every group
// with QUERY_ALL, the machines or groups QUERY_HOST names.
class ZvQueryMachines : public ZvQuery {
public:
    ZvQueryMachines();

private:
    int acceptedFlags() const override;
};

// The cluster (type 245), with QUERY_ALL.
class ZvQueryClusters : public ZvQuery {
public:
    ZvQueryClusters();

private:
    int acceptedFlags() const override;
};

// The resource statistics of one step on one machine (type 262), asked of
// the machine's execution daemon (ZV_STARTD) with QUERY_STEPID. Its answer
// code is getObjs's err: 0 the figures came, 2 the step does not run there,
// 3 the machine does not enforce consumable resources, each with the
// machine's object; -6 nothing is known of the step there.
class ZvQueryOstrabStat : public ZvQuery {
public:
    ZvQueryOstrabStat();

    static constexpr int DATA = 0;
    static constexpr int NOT_RUNNING = 2;
    static constexpr int NOT_ENFORCED = 3;

private:
    int acceptedFlags() const override;
};

// The environment variable of the fixture back-end.
constexpr const char *ZV_QUERY_FIXTURE_ENV = "ZV_TEST_ONLY_QUERY_FIXTURE";
