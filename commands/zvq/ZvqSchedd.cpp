/*
 * Builds null-terminated arrays of per-host records, and separately lists the hosts whose machine
 * object does not report the down state. CreateScheddRecords either takes host names as they are,
 * or asks the central manager once through placements and then hands each identifier to place,
 * which finds or opens the record of its host. Records, lists and texts all come from the C heap,
 * so FreeScheddRecords can release the whole result with free. A failed receive ends the process,
 * so callers get no error value for it.
 */
#include "commands/zvq/ZvqSchedd.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvq/ZvqHelpers.h"
#include "commands/zvq/ZvqQuery.h"
#include "commands/zvq/ZvqState.h"
#include "lib/api/ProcId.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Job.h"
#include "platform/zvapi/api/ZvQuery.h"

namespace {

// 7315-301 for the central manager, exit 1.
[[noreturn]] void cannotReceive() {
    dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 17, 113,
             "%1$s: 7315-301 An error occurred while receiving data from the %2$s daemon on "
             "host %3$s.\n",
             MyName, "Zorva_negotiator", activeCM.c_str());
    std::exit(1);
}

char *copyText(const char *text) {
    char *copy = strdup(text);
    if (copy == nullptr) OutOfMemory();
    return copy;
}

// Appends a copy of text to the null-terminated list, made when null.
void append(char ***list, const char *text) {
    const int n = size_of_list(*list);
    // Two slots beyond the n texts: a list of 3 grows to 5 pointers, indexes 0 to 2 kept, 3 for
    // the new text and 4 for the null. realloc may move the block, so the caller's pointer must be
    // replaced below.
    auto **bigger = static_cast<char **>(std::realloc(*list, (n + 2) * sizeof(char *)));
    if (bigger == nullptr) OutOfMemory();
    bigger[n] = copyText(text);
    bigger[n + 1] = nullptr;
    *list = bigger;
}

ZVQ_SCHEDD_RECORD *newRecord(const char *host) {
    // Zeroed memory leaves the three lists null, which append takes as a list to start and
    // FreeScheddRecords as one to skip.
    auto *r = static_cast<ZVQ_SCHEDD_RECORD *>(std::calloc(1, sizeof(ZVQ_SCHEDD_RECORD)));
    if (r == nullptr) OutOfMemory();
    r->schedd_host = copyText(host);
    return r;
}

ZVQ_SCHEDD_RECORD **newRecords(size_t room) {
    // The extra zeroed slot keeps the array null-terminated even when full, as long as records are
    // filled from the front without gaps.
    auto **records = static_cast<ZVQ_SCHEDD_RECORD **>(std::calloc(room + 1, sizeof(void *)));
    if (records == nullptr) OutOfMemory();
    return records;
}

typedef std::vector<std::pair<std::string, std::string> > Placements;

// Where the central manager says the jobs and steps live: each job's
// identifier with its job-queue daemon's host, in the answer's order.
Placements placements(char **job_list, char **step_list) {
    Placements found;
    std::unique_ptr<ZvQueryJobs> q = makeQuery<ZvQueryJobs>();
    q->transaction = QueryJobScheddCmd;
    int asked = 0;
    if (size_of_list(job_list) > 0)
        asked += q->setRequest(QUERY_JOBID, job_list, ALL_DATA, CmdParms::CMD_FROM_USER) == 0;
    if (size_of_list(step_list) > 0)
        asked += q->setRequest(QUERY_STEPID, step_list, ALL_DATA, CmdParms::CMD_FROM_USER) == 0;
    // With no request accepted there is nothing to send, and the empty result makes place drop
    // every identifier.
    if (asked == 0) return found;
    int count = 0, err = 0;
    QueryObject *o = q->getObjs(ZV_CM, nullptr, count, err);
    if (o == nullptr && err < 0 && err != ZV_QUERY_NOTHING) cannotReceive();
    for (; o != nullptr; o = q->nextObj())
        if (Job *job = o->job()) found.emplace_back(job->id(), job->scheddHost().c_str());
    return found;
}

// Files the identifier under the host of its job, when the central manager
// knows the job; the step list when step is set.
void place(ZVQ_SCHEDD_RECORD **records, const Placements &found, const std::string &job_id,
           const char *id, bool step) {
    const std::string *host = nullptr;
    for (const auto &[known, where] : found)
        if (known == job_id) {
            host = &where;
            break;
        }
    // An identifier without a known host gets no record, so the final array can have fewer records
    // than there are identifiers, or none.
    if (host == nullptr) return;
    // Each call opens at most one record, so room for one per identifier is enough and the search
    // stops at a null slot.
    int i = 0;
    while (records[i] != nullptr && std::strcmp(records[i]->schedd_host, host->c_str()) != 0) i++;
    if (records[i] == nullptr) records[i] = newRecord(host->c_str());
    append(step ? &records[i]->step_list : &records[i]->job_list, id);
}

}  // namespace

int getActiveScheddList(SimpleVector<string> &schedds) {
    std::unique_ptr<ZvQueryMachines> q = makeQuery<ZvQueryMachines>();
    int rc = q->setRequest(QUERY_ALL, nullptr, ALL_DATA, CmdParms::CMD_FROM_USER);
    if (rc < 0) {
        if (Cmd_Debug != 0)
            dprintfx(DBG_ALWAYS | DBG_NOHEADER,
                     "ZvQueryMachines::setRequest() failed. error code = %d\n", rc);
        InternalErrors();
    }
    int count = 0, err = 0;
    QueryObject *o = q->getObjs(ZV_CM, activeCM.c_str(), count, err);
    if (o == nullptr) {
        if (err < 0 && err != ZV_QUERY_NOTHING) cannotReceive();
        return err == ZV_QUERY_NOTHING ? -1 : 0;
    }
    auto take = [&schedds](ZvMachine *m) {
        if (m != nullptr && m->get_schedd_state() != SCHEDD_STATE_DOWN)
            schedds.insert(string(m->name()));
    };
    // A group carries its machines.
    for (int seen = 0; o != nullptr && seen < count; o = q->nextObj(), seen++) {
        if (o->kind() == QueryObject::MACHINE_GROUP)
            for (const auto &member : o->members()) take(member->machine());
        else
            take(o->machine());
    }
    q->freeObjs();
    return schedds.size();
}

ZVQ_SCHEDD_RECORD **CreateScheddRecords(char **job_list, char **step_list, char **host_list,
                                        char **) {
    // Only null pointers select this branch; lists that are present but empty go on to the query
    // branch and yield an empty array.
    if (job_list == nullptr && step_list == nullptr) {
        char local[256] = {};
        // One byte is held back because gethostname need not terminate a name it cuts short; the
        // zeroed buffer then ends it.
        if (OfficialHostname[0] == '\0' && gethostname(local, sizeof local - 1) != 0) local[0] = 0;
        const char *here = OfficialHostname[0] != '\0' ? OfficialHostname : local;
        const int n = size_of_list(host_list);
        ZVQ_SCHEDD_RECORD **records = newRecords(n > 0 ? n : 1);
        if (n == 0)
            records[0] = newRecord(here);
        else
            for (int i = 0; i < n; i++) records[i] = newRecord(host_list[i]);
        return records;
    }
    const Placements found = placements(job_list, step_list);
    const int jobs = size_of_list(job_list), steps = size_of_list(step_list);
    // In the worst case each identifier lives on a host of its own: 2 jobs and 3 steps need 5
    // slots.
    ZVQ_SCHEDD_RECORD **records = newRecords(static_cast<size_t>(jobs) + steps);
    for (int i = 0; i < jobs; i++) place(records, found, job_list[i], job_list[i], false);
    for (int i = 0; i < steps; i++) {
        const std::string id = step_list[i];
        // The job part ends at the last dot, since the host part can hold dots too:
        // nodea.site.12.3 is looked up as nodea.site.12, while the list keeps the full step
        // identifier.
        const size_t dot = id.rfind('.');
        place(records, found, dot == std::string::npos ? id : id.substr(0, dot), step_list[i],
              true);
    }
    return records;
}

void FreeScheddRecords(ZVQ_SCHEDD_RECORD **records) {
    if (records == nullptr) return;
    for (int i = 0; records[i] != nullptr; i++) {
        ZVQ_SCHEDD_RECORD *r = records[i];
        std::free(r->schedd_host);
        for (char **list : {r->job_list, r->step_list, r->user_list}) {
            for (int k = 0; list != nullptr && list[k] != nullptr; k++) std::free(list[k]);
            std::free(list);
        }
        std::free(r);
    }
    std::free(records);
}
