/*
 * Decides who sent a query, which jobs it selects, and writes the answer. The three entry points
 * are used in that order: verifyQueryRequester fills in the identity, selectQueriedJobs returns
 * indices into the job vector, and routeQueryAnswer writes the jobs at those indices, followed by
 * the ending integer. The indices are only good for the very vector they were chosen from, so the
 * caller must keep the two together.
 */
#include "standins/JobQueryAnswer.h"

#include <set>

#include "lib/api/common/QueryFlags.h"
#include "lib/config/CmdParms.h"
#include "lib/sdo/Element.h"

namespace {

// An exact comparison, upper and lower case apart. An empty list holds nothing, so a filter whose
// flag is set with no names selects no job.
bool holds(const Vector<string> &names, const std::string &name) {
    for (int i = 0; i < names.size(); i++)
        if (name == names[i].c_str()) return true;
    return false;
}

std::string jobId(const JobOwner &owner, int number) {
    return owner.host + "." + std::to_string(number);
}

// The filters are joined by "and": one that is set and does not match rules the job out, and one
// that is not set has no say.
bool filtersMatch(const QueryParms &p, const JobOwner &owner, const ListedJob &job) {
    if ((p.flag & QUERY_USER) && !holds(p.user_list, owner.user)) return false;
    if ((p.flag & QUERY_CLASS) && !holds(p.class_list, job.job_class)) return false;
    if ((p.flag & QUERY_GROUP) && !holds(p.group_list, owner.group)) return false;
    if ((p.flag & QUERY_HOST) && !holds(p.host_list, owner.host)) return false;
    // No job here is bound to a reservation.
    if (p.flag & QUERY_RESERVATION_ID) return false;
    return true;
}

}  // namespace

bool verifyQueryRequester(const QueryParms &p, const std::string &munge_socket, int route_word,
                          UserIdentity &id, std::string &why) {
    string reason;
    // The lookup comes second because it works from the uid that decoding puts into id. Whichever
    // of the two fails leaves its words in reason.
    if (!MungeCredential::decode(munge_socket.c_str(), p.encryption_data, route_word, id.uid,
                                 id.gid, reason) ||
        !id.lookup(reason)) {
        why = reason.c_str();
        return false;
    }
    const bool other_name = !p.name.empty() && p.name != id.name;
    // A negative uid means the record names none. The sign is tested before the cast, as -1 made
    // unsigned would be a huge uid that differs from the real one.
    const bool other_uid = p.uid >= 0 && static_cast<uid_t>(p.uid) != id.uid;
    if (other_name || other_uid) {
        why = std::string(id.name.c_str()) + " sent a request naming another requester";
        return false;
    }
    return true;
}

std::vector<size_t> selectQueriedJobs(const QueryParms &p, const JobOwner &owner,
                                      const std::vector<ListedJob> &jobs) {
    std::vector<size_t> chosen;
    // The lists themselves decide, not the flags that go with them.
    const bool listed = p.job_list.size() > 0 || p.step_list.size() > 0;
    for (size_t i = 0; i < jobs.size(); i++) {
        const ListedJob &job = jobs[i];
        // QUERY_ALL wins over lists, and lists win over filters. With no flag and no list the step
        // stays unselected.
        bool take = false;
        if (p.flag & QUERY_ALL)
            take = true;
        else if (listed)
            take = holds(p.job_list, jobId(owner, job.number)) ||
                   holds(p.step_list, listedStepId(owner.host, job.number, job.step));
        else
            take = p.flag != 0 && filtersMatch(p, owner, job);
        if (take) chosen.push_back(i);
    }
    // Filters choose step by step, so a class filter can pick some steps of a job and leave the
    // others. Only a list goes on to the widening below.
    if (!listed || (p.flag & QUERY_ALL)) return chosen;
    // A job holding a step named goes whole, with every step.
    std::set<int> numbers;
    // Take the steps 5.0, 5.1 and 6.0 with a list naming 5.1: chosen holds index 1, numbers
    // becomes {5}, and the second pass gives the indices 0 and 1.
    for (size_t i : chosen) numbers.insert(jobs[i].number);
    chosen.clear();
    for (size_t i = 0; i < jobs.size(); i++)
        if (numbers.count(jobs[i].number)) chosen.push_back(i);
    return chosen;
}

bool routeQueryAnswer(NetStream &s, const JobOwner &owner, const std::vector<ListedJob> &jobs,
                      const std::vector<size_t> &selected, time_t queued, int ending) {
    std::vector<ListedJob> chosen;
    chosen.reserve(selected.size());
    // Each index must lie within jobs. Their rising order matters too: routeJobs groups the
    // entries of one number only while they follow each other.
    for (size_t i : selected) chosen.push_back(jobs[i]);
    if (!routeJobs(s, owner, chosen, queued)) return false;
    Element *end = Element::allocate_int(ending);
    const bool ok = Element::route(s, end) > 0;
    // The element is given back whether or not the stream took it.
    end->deallocate();
    return ok;
}
