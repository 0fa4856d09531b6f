/*
 * Prints the CPU and memory use of running job steps as the execution daemon of each machine
 * reports it. One entry point asks a single host about a single step; the other walks the jobs a
 * prepared query returns and asks every machine of each running step in turn. Both read the code
 * handed back by getObjs to choose between a block of figures, a one-line explanation and an
 * error, and both print the figures through the same display function. Only a failed reception or
 * an absent job query sets the exit code to 1.
 */
#include "commands/zvq/ZvqOstrabStat.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvq/ZvqHelpers.h"
#include "commands/zvq/ZvqQuery.h"
#include "commands/zvq/ZvqState.h"
#include "lib/api/OstrabStat.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "platform/zvapi/api/ZvQuery.h"

namespace {

constexpr uint64_t LINE = DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG;

void noStatus() {
    dprintfx(LINE, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
}

// 7315-301 for a daemon; the exit code becomes 1.
void cannotReceive(const char *daemon, const char *host) {
    dprintfx(LINE, 17, 113,
             "%1$s: 7315-301 An error occurred while receiving data from the %2$s daemon on "
             "host %3$s.\n",
             MyName, daemon, host);
    set_rc(1);
}

void heading(const char *host) {
    dprintfx(LINE, 14, 410, "%1$s", host);
    dprintfx(DBG_ALWAYS | DBG_NOHEADER, ":\n");
}

void notEnforced(const char *host) {
    heading(host);
    dprintfx(LINE, 14, 444, "\tConsumable Resources are not being enforced.\n");
}

void stepHeading(const char *step_id) {
    dprintfx(LINE, 14, 446, "===== Job Step %1$s =====\n", step_id);
}

}  // namespace

// The null test comes before the heading, so a missing object prints nothing at all and only the
// return value tells the caller.
int DisplayOstrabStatInfo(const char *host, OstrabStat *stat) {
    if (stat == nullptr) return -1;
    heading(host);
    dprintfx(LINE, 14, 447, "\tResource: CPU\n");
    dprintfx(LINE, 14, 448, "\t\tsnapshot: %1$d\n", stat->cpu_snapshot);
    dprintfx(LINE, 14, 449, "\t\ttotal: %1$lld\n", static_cast<long long>(stat->cpu_total));
    dprintfx(LINE, 14, 450, "\tResource: Real Memory\n");
    dprintfx(LINE, 14, 448, "\t\tsnapshot: %1$d\n", stat->real_memory_snapshot);
    dprintfx(LINE, 14, 451, "\t\thigh water: %1$lld\n",
             static_cast<long long>(stat->real_memory_high_water));
    dprintfx(LINE, 14, 805, "\tResource: Virtual Memory\n");
    dprintfx(LINE, 14, 806, "\t\tsnapshot: %1$lld\n",
             static_cast<long long>(stat->virtual_memory_snapshot));
    dprintfx(LINE, 14, 451, "\t\thigh water: %1$lld\n",
             static_cast<long long>(stat->virtual_memory_high_water));
    dprintfx(LINE, 14, 808, "\tResource: Large Page Memory\n");
    dprintfx(LINE, 14, 448, "\t\tsnapshot: %1$d\n", stat->large_page_snapshot);
    return 0;
}

int ProcessOstrabStat(char **host_list, char **step_list) {
    // makeQuery ends the tool when the object cannot be made, so q is not tested here.
    std::unique_ptr<ZvQueryOstrabStat> q = makeQuery<ZvQueryOstrabStat>();
    const char *host = host_list != nullptr && host_list[0] != nullptr ? host_list[0] : "";
    const char *step = step_list != nullptr && step_list[0] != nullptr ? step_list[0] : "";
    int count = 0, err = 0;
    QueryObject *o = nullptr;
    if (q->setRequest(QUERY_STEPID, step_list, ALL_DATA, CmdParms::CMD_FROM_USER) == 0)
        o = q->getObjs(ZV_STARTD, host, count, err);
    else
        err = ZV_QUERY_BAD_REQUEST;
    // Without an object a negative code other than ZV_QUERY_NOTHING is a failure, which includes
    // the ZV_QUERY_BAD_REQUEST set above. Any other code only means that there is nothing to show,
    // and the result is 0.
    if (o == nullptr) {
        if (err < 0 && err != ZV_QUERY_NOTHING) {
            cannotReceive("Zorva_startd", host);
            return -1;
        }
        noStatus();
        return 0;
    }
    // With an object at hand, err no longer reports an error but says which kind of answer came
    // back.
    switch (err) {
        case ZvQueryOstrabStat::NOT_ENFORCED:
            notEnforced(host);
            break;
        case ZvQueryOstrabStat::NOT_RUNNING:
            heading(host);
            dprintfx(LINE, 14, 445, "\tStep %1$s is not currently running.\n", step);
            break;
        case ZvQueryOstrabStat::DATA:
            stepHeading(step);
            DisplayOstrabStatInfo(host, o->ostrabStat());
            break;
        default:
            break;
    }
    q->freeObjs();
    return 0;
}

int ProcessJobsForOstrabStat(ZvQuery *query) {
    if (query == nullptr) {
        set_rc(1);
        return -1;
    }
    // One statistics query serves all steps and machines: its objects are freed after each machine
    // and its request is reset after each step, so that neither carries over into the next round.
    std::unique_ptr<ZvQueryOstrabStat> stats = makeQuery<ZvQueryOstrabStat>();
    int jobs = 0, err = 0;
    QueryObject *o = query->getObjs(ZV_CM, nullptr, jobs, err);
    // A central manager out of reach is no empty queue.
    if (o == nullptr && err < 0 && err != ZV_QUERY_NOTHING && err != ZV_QUERY_NOT_AUTHORISED) {
        // The return value is 0 although the reception failed; cannotReceive has already set the
        // exit code to 1.
        cannotReceive("Zorva_negotiator", activeCM.c_str());
        return 0;
    }
    bool any_running = false;
    for (; o != nullptr; o = query->nextObj()) {
        Job *job = o->job();
        if (job == nullptr) continue;
        Job::step_cursor_t at = nullptr;
        for (JobStep *js = job->getFirstJobStep(at); js != nullptr; js = job->getNextJobStep(at)) {
            auto *step = dynamic_cast<Step *>(js);
            // Steps that are not running have no daemon to ask, and a JobStep that is no Step has
            // no state to test; both are passed over without a message.
            if (step == nullptr || step->state() != STATE_RUNNING) continue;
            any_running = true;
            // setRequest takes a null-terminated array of writable char pointers, so the id is
            // copied into a string that outlives the requests made for this step.
            std::string id = step->id();
            stepHeading(id.c_str());
            char *one[] = {id.data(), nullptr};
            if (stats->setRequest(QUERY_STEPID, one, ALL_DATA, CmdParms::CMD_FROM_USER) != 0)
                InternalErrors();
            const Vector<string> machines = step->runningOnNames();
            for (int i = 0; i < machines.size(); i++) {
                const char *machine = machines[i].c_str();
                int count = 0, code = 0;
                QueryObject *stat = stats->getObjs(ZV_STARTD, machine, count, code);
                // The order of the tests matters. A null object with ZV_QUERY_NOTHING is an empty
                // answer, and the last branch takes whatever the others leave, such as a null
                // object with another error. That branch sets the exit code to 1, but the loop
                // still goes on to the next machine.
                if (stat == nullptr && count == 0 && code == ZV_QUERY_NOTHING)
                    noStatus();
                else if (code == ZvQueryOstrabStat::DATA && stat != nullptr)
                    DisplayOstrabStatInfo(machine, stat->ostrabStat());
                else if (code == ZvQueryOstrabStat::NOT_ENFORCED)
                    notEnforced(machine);
                else
                    cannotReceive("Zorva_startd", machine);
                stats->freeObjs();
            }
            stats->resetRequest();
        }
    }
    // Printed once after all jobs, and also when the query returned no job or was not authorised,
    // since the flag is then still false.
    if (!any_running) noStatus();
    return 0;
}
