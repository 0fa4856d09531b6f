// Base of every user-request handler: the request's name lists, the
// selection scans that turn them into steps (asking the handler's
// check_step for each), the reply rules and the routing of selected jobs
// back to a tool. The requester (CmdUser) is the one ZvUserCommand verified
// from the connection.
//
// A handler lives for one request, on the listener thread that accepted
// its connection. Every step vector a scan fills holds one reference on each
// step (taken with the scan's name as label), which the receiver gives back,
// as a rule with release_refs.
//
// Locks: the scans take only read locks, global_steppath before jobpath
// before a job's step-list lock ("Lock Step list lock for Job %s"); none is
// held when they return. check_step runs with no lock of the scan's held in
// scan_userlist and scan_hostlist, inside the job's step-list lock in
// scan_cmdjoblist. route_joblist holds one job's step-list lock (read) at a
// time, route_steplist one step's lock (read).
#pragma once

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "cm/queue/ScanSteps.h"
#include "lib/fwork/ZvUserCommand.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class Element;
class Machine;
class ZvStream;
class cmStep;

class UserCommand : public ZvUserCommand, public ScanSteps {
public:
    UserCommand(ZvStream &s, Machine *m);
    ~UserCommand() override;

    // ---- selection scans: each appends to v, with a reference per entry ----
    // Every step of global_steppath whose job's owner is a name of
    // CmdUserList and that check_step accepts, once per matching name.
    void scan_userlist(SimpleVector<cmStep *> *v);
    // The steps check_step accepts of each job of CmdJobList; "Job %s does
    // not exist" when check_step examined none of a job's steps.
    void scan_cmdjoblist(SimpleVector<cmStep *> *v);
    // The step of each identifier of CmdStepList that check_step accepts.
    void scan_cmdsteplist(SimpleVector<cmStep *> *v);
    // The steps check_step accepts of the job-queue daemons of CmdHostList's
    // machines, up to its first empty name.
    void scan_hostlist(SimpleVector<cmStep *> *v);
    // Every step whose class, respectively group, is a name of the list (up
    // to its first empty name), once per matching name; no check_step.
    void scan_classlist(SimpleVector<cmStep *> *v);
    void scan_grouplist(SimpleVector<cmStep *> *v);
    // Every step of every job of jobpath, without references.
    void scan_joblist(SimpleVector<cmStep *> *v);
    // The selection of a request that changes steps: by its users (limited
    // to CmdHostList's job-queue daemons when it names hosts), else by its
    // jobs and steps (limited likewise), else by its hosts. Sets
    // check_host; false, selecting nothing, when the request names none.
    bool scan_named_steps(SimpleVector<cmStep *> *v);

    // ---- replies ----
    // Sends each job of the steps once, in the order of its first step,
    // under the reply word of code; 1, or 0 once a job failed to go.
    // step_ids_list holds the steps' identifiers meanwhile, for enableRoute.
    int route_joblist(SimpleVector<cmStep *> *steps, int code);
    // Sends each step's job under route word 0; 1, or 0 once one failed.
    int route_steplist(SimpleVector<cmStep *> *steps);
    // Gives back every entry's reference; the entries stay.
    static void release_refs(SimpleVector<cmStep *> *steps);
    // Ends a query reply: the integer 2 when no requester is known, 1 for an
    // administrator, 0 otherwise, then the end of the record.
    void send_ending_integer();

    // ---- the request, set by the handler from its record ----
    Vector<string> CmdUserList;
    Vector<string> CmdHostList;
    Vector<string> CmdStepList;
    Vector<string> CmdJobList;
    Vector<string> CmdGroupList;
    Vector<string> CmdClassList;
    Vector<string> CmdReservationList;
    Vector<string> CmdBlockList;
    Vector<string> CmdMidplaneList;
    // The identifiers of the steps a reply may carry; filled and emptied by
    // route_joblist. Hashed: enableRoute asks it for every step it sends.
    std::unordered_set<std::string> step_ids_list;
    Vector<string> CmdDataList;
    Vector<int> CmdOpList;
    // Not set here: each handler sets those it reads first.
    int CmdT;
    int CmdValue;
    // Set to 1 by a handler's check_step for each step it examines.
    int CmdStepFound;
    // Non-zero: check_step accepts only steps whose job's job-queue daemon
    // host is a name of CmdHostList.
    int check_host;
    Vector<Element *> CmdElemList;
};

// Keeps the first of each job, in order, and the entries of along (null, or
// one for each job) at the same places. Looked up in a sorted copy, not a
// hashed set: a whole queue's answer lists 10^5 jobs, mostly without a
// repeat, and a node per job cost more than the sort.
template <class J, class A = J *>
void first_of_each_job(std::vector<J *> &jobs, std::vector<A> *along = nullptr) {
    std::vector<J *> sorted(jobs);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return;
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<bool> sent(sorted.size(), false);
    size_t kept = 0;
    for (size_t i = 0; i < jobs.size(); i++) {
        J *job = jobs[i];
        size_t at = static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), job) -
                                        sorted.begin());
        if (sent[at]) continue;
        sent[at] = true;
        if (along != nullptr) (*along)[kept] = (*along)[i];
        jobs[kept++] = job;
    }
    jobs.resize(kept);
    if (along != nullptr) along->resize(kept);
}
