#include "platform/zvapi/api/ZvQuery.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "platform/zvapi/api/QueryConfig.h"
#include "platform/zvapi/api/QueryFixture.h"
#include "platform/zvapi/api/QuerySender.h"

namespace {

thread_local std::unique_ptr<ZvError> last_error;

// The ending integers of a job answer that hold no object and tell why.
constexpr int ENDING_UNVERIFIED = 2;
constexpr int ENDING_ADMINISTRATORS_ONLY = 3;

// A selection's names: at most this many, each at most NAME_BYTES long.
constexpr int MAX_NAMES = 65536;
constexpr size_t NAME_BYTES = 4096;

// The list of the record a selection flag fills; null for a flag that
// takes no list.
Vector<string> *listOf(QueryParms &p, int flag) {
    switch (flag) {
        case QUERY_JOBID:
            return &p.job_list;
        case QUERY_STEPID:
        case QUERY_STEPID_WITH_VERIFY:
            return &p.step_list;
        case QUERY_USER:
            return &p.user_list;
        case QUERY_GROUP:
            return &p.group_list;
        case QUERY_CLASS:
            return &p.class_list;
        case QUERY_HOST:
            return &p.host_list;
        case QUERY_RESERVATION_ID:
            return &p.reservation_list;
        default:
            return nullptr;
    }
}

string ownName() {
    struct passwd pw {};
    struct passwd *found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr)
        return string();
    return string(pw.pw_name);
}

}  // namespace

ZvQuery::ZvQuery(QueryType type, int transaction)
    : transaction(transaction), queryParms(CmdParms::CMD_FROM_USER), type(type) {
    if (ZvError *e = QueryConfig::load()) throw e;
    QueryReply::registerTypes();
}

ZvQuery::~ZvQuery() {}

const ZvError *ZvQuery::lastError() {
    return last_error.get();
}

ZvError *ZvQuery::takeLastError() {
    return last_error.release();
}

void ZvQuery::setLastError(const string &reason) {
    last_error = std::make_unique<ZvError>(reason);
}

int ZvQuery::setRequest(int flags, char **names, DataFilter filter, CmdParms::CmdType cmd) {
    if (filter != ALL_DATA && filter != STATUS_LINE) {
        setLastError(string("The data filter ") + string(static_cast<int>(filter)) +
                     " is not one a query takes.");
        return ZV_QUERY_BAD_REQUEST;
    }
    if (flags == 0 || (flags & (flags - 1)) != 0 || (flags & acceptedFlags()) == 0) {
        setLastError(string("The selection flag ") + string(flags) +
                     " is not one this query takes.");
        return ZV_QUERY_BAD_REQUEST;
    }
    queryParms.cmd_type = cmd;
    if (flags == QUERY_ALL) {
        queryParms.flag |= QUERY_ALL;
        return 0;
    }
    Vector<string> *list = listOf(queryParms, flags);
    int n = 0;
    while (names != nullptr && n <= MAX_NAMES && names[n] != nullptr) {
        if (strnlen(names[n], NAME_BYTES + 1) > NAME_BYTES) break;
        n++;
    }
    if (list == nullptr || n == 0 || n > MAX_NAMES || names[n] != nullptr) {
        setLastError(string("The selection ") + string(flags) +
                     " of a query needs a list of 1 to 65536 names of at most 4096 bytes each.");
        return ZV_QUERY_BAD_REQUEST;
    }
    for (int i = 0; i < n; i++) list->insert(string(names[i]));
    queryParms.flag |= flags;
    return 0;
}

// The attribute restriction stays: it belongs to the caller, not to a
// selection.
void ZvQuery::resetRequest() {
    queryParms.flag = 0;
    for (int flag = QUERY_JOBID; flag <= QUERY_STEPID_WITH_VERIFY; flag <<= 1)
        if (Vector<string> *list = listOf(queryParms, flag)) list->clear();
}

QueryObject *ZvQuery::getObjs(ZV_Daemon daemon, const char *host, int &count, int &err) {
    last_error.reset();
    freeObjs();
    count = 0;
    userError = 0;
    if (!asks(daemon)) {
        setLastError(string("A query of kind ") + string(static_cast<int>(type)) +
                     " is not one daemon " + string(static_cast<int>(daemon)) + " answers.");
        err = ZV_QUERY_BAD_REQUEST;
        return nullptr;
    }
    if (type == JOBQ_SUMMARY) {
        dprintfx(DBG_ALWAYS, "The reading of job queue summaries is not built yet.\n");
        setLastError("The reading of job queue summaries is not built yet.");
        err = ZV_QUERY_NOT_BUILT;
        return nullptr;
    }
    if (queryParms.flag == 0) {
        setLastError("The query holds no selection.");
        err = ZV_QUERY_BAD_REQUEST;
        return nullptr;
    }
    int ending = -1;
    if (!answer(daemon, host, ending, err)) return nullptr;
    if (type == OSTRABSTAT) {
        if (!statisticsCode(ending, err)) return nullptr;
        count = static_cast<int>(objects.size());
        return count > 0 ? nextObj() : nullptr;
    }
    // A daemon answers a requester it did not verify with the ending
    // integer 2 alone, and a job-queue daemon a query only administrators
    // may make, asked by someone else, with 3 alone.
    if (type == JOBS && objects.empty() && ending == ENDING_UNVERIFIED) userError = 1;
    count = static_cast<int>(objects.size());
    if (count == 0) {
        err = userError                                              ? ZV_QUERY_NOT_AUTHORISED
              : type == JOBS && ending == ENDING_ADMINISTRATORS_ONLY ? ZV_QUERY_ADMIN_ONLY
                                                                     : ZV_QUERY_NOTHING;
        return nullptr;
    }
    err = 0;
    return nextObj();
}

bool ZvQuery::statisticsCode(int ending, int &err) {
    switch (ending) {
        case ZvQueryOstrabStat::DATA:
        case ZvQueryOstrabStat::NOT_RUNNING:
        case ZvQueryOstrabStat::NOT_ENFORCED:
            err = ending;
            return true;
        case ZV_QUERY_NOTHING:
        case ZV_QUERY_NOT_AUTHORISED:
            if (!objects.empty()) break;
            userError = ending == ZV_QUERY_NOT_AUTHORISED;
            err = ending;
            return false;
        default:
            break;
    }
    freeObjs();
    setLastError(string("The statistics answer's code ") + string(ending) +
                 " is none an execution daemon answers with.");
    err = ZV_QUERY_BAD_REPLY;
    return false;
}

bool ZvQuery::asks(ZV_Daemon daemon) const {
    switch (daemon) {
        case ZV_CM:
            return type != OSTRABSTAT;
        case ZV_SCHEDD:
            return type == JOBS;
        case ZV_STARTD:
            return type == OSTRABSTAT;
        default:
            return false;
    }
}

bool ZvQuery::answer(ZV_Daemon daemon, const char *host, int &ending, int &err) {
    string why;
    const char *fixture = secure_getenv(ZV_QUERY_FIXTURE_ENV);
    if (fixture != nullptr && *fixture != '\0') {
        if (QueryFixture::read(fixture, type, objects, ending, why)) return true;
        setLastError(why);
        err = ZV_QUERY_BAD_REPLY;
        return false;
    }
    QueryTarget target;
    if (daemon != ZV_CM) {
        if (!QueryConfig::daemonOf(daemon, host, target, why)) {
            setLastError(string("The daemon cannot be found: ") + why + ".");
            err = ZV_QUERY_BAD_REQUEST;
            return false;
        }
    } else if (!QueryConfig::centralManager(host, target, why)) {
        setLastError(string("The central manager cannot be found: ") + why + ".");
        err = ZV_QUERY_NO_DAEMON;
        return false;
    }
    queryParms.name = ownName();
    queryParms.uid = static_cast<int>(geteuid());
    QuerySender::Failure failure = QuerySender::SENT;
    std::unique_ptr<ZvStream> s = QuerySender::send(target, transaction, queryParms, failure, why);
    if (s == nullptr) {
        setLastError(string("The query cannot be sent: ") + why + ".");
        err = failure == QuerySender::NO_CREDENTIAL   ? ZV_QUERY_NO_CREDENTIAL
              : failure == QuerySender::NO_CONNECTION ? ZV_QUERY_NO_DAEMON
                                                      : ZV_QUERY_SEND_FAILED;
        return false;
    }
    if (!QueryReply::decode(*s, type, objects, ending, why)) {
        if (daemon == ZV_CM)
            setLastError(string("The reply of the central manager at ") + target.host.c_str() +
                         " port " + string(target.port) + " is refused: " + why + ".");
        else
            setLastError(string("The reply of ") + target.daemon.c_str() + " is refused: " + why +
                         ".");
        err = ZV_QUERY_BAD_REPLY;
        return false;
    }
    return true;
}

QueryObject *ZvQuery::nextObj() {
    if (cursor >= objects.size()) return nullptr;
    return objects[cursor++].get();
}

void ZvQuery::freeObjs() {
    objects.clear();
    cursor = 0;
}

ZvQueryJobs::ZvQueryJobs() : ZvQuery(JOBS, QueryJobsCmd) {}

int ZvQueryJobs::acceptedFlags() const {
    return QUERY_ALL | QUERY_JOBID | QUERY_STEPID | QUERY_USER | QUERY_GROUP | QUERY_CLASS |
           QUERY_HOST | QUERY_RESERVATION_ID | QUERY_STEPID_WITH_VERIFY;
}

ZvQueryJobQueueSummary::ZvQueryJobQueueSummary() : ZvQuery(JOBQ_SUMMARY, QueryJobQueueSummaryCmd) {}

int ZvQueryJobQueueSummary::acceptedFlags() const {
    return QUERY_ALL | QUERY_USER | QUERY_CLASS | QUERY_GROUP;
}

ZvQueryMachines::ZvQueryMachines() : ZvQuery(MACHINES, QueryMachinesCmd) {}

int ZvQueryMachines::acceptedFlags() const {
    return QUERY_ALL | QUERY_HOST;
}

ZvQueryClusters::ZvQueryClusters() : ZvQuery(CLUSTERS, QueryClustersCmd) {}

int ZvQueryClusters::acceptedFlags() const {
    return QUERY_ALL;
}

ZvQueryOstrabStat::ZvQueryOstrabStat() : ZvQuery(OSTRABSTAT, QueryOstrabStatCmd) {}

int ZvQueryOstrabStat::acceptedFlags() const {
    return QUERY_STEPID;
}
