/*
 * Keeps the selection options a tool reads and turns them into the vectors its request needs. read
 * stores raw heap lists and records through the collectors, and the const methods later copy them
 * into vectors without changing them. The object owns these lists until its destructor frees them,
 * which is why it cannot be copied.
 */
#include "commands/cmdutil/JobSelection.h"

#include <unistd.h>

#include <cstring>

#include "commands/cmdutil/Collectors.h"
#include "commands/cmdutil/ToolFrame.h"
#include "lib/fwork/Debug.h"

JobSelection::~JobSelection() {
    freeProcIds(records);
    freeWordList(users);
    freeWordList(hosts);
    freeWordList(plain_hosts);
}

namespace {

// Replaces list by the words at the cursor, collected by collect.
template <class Collect>
void collectInto(char **&list, char **words, Collect collect) {
    freeWordList(list);
    char **cursor = words;
    list = collect(cursor);
}

}  // namespace

JobSelection::Read JobSelection::read(char opt, char **list, const char *value) {
    switch (opt) {
        case '@': {
            if (names_given) {
                dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 1, 14,
                         "%1$s: 7315-019 Job ids must not be specified when host or user names "
                         "are also specified.\n",
                         MyName);
                return REFUSED;
            }
            // GetProcs overwrites the pointer without freeing it, so records of an earlier call
            // have to go first.
            freeProcIds(records);
            char **cursor = list;
            return GetProcs(cursor, records) == 1 ? TAKEN : REFUSED;
        }
        case 'X':
            if (checkRemoteCluster(value) != 0) return USAGE;
            // The check above has refused null, so the assignment to std::string is valid.
            cluster = value;
            remote = true;
            return TAKEN;
        case 'h':
            // Both forms are kept because -X may still follow; hostList chooses between them once
            // all options are read.
            collectInto(hosts, list, [](char **&c) { return GetHosts(c, 1); });
            collectInto(plain_hosts, list, [](char **&c) { return GetStrings(c); });
            names_given = true;
            return TAKEN;
        case 'u':
            collectInto(users, list, [](char **&c) { return GetStrings(c); });
            names_given = true;
            return TAKEN;
        case 'q':
            quiet = true;
            return TAKEN;
        default:
            return NOT_SHARED;
    }
}

Vector<string> wordVector(char **list) {
    Vector<string> words(0, 5);
    for (char **w = list; w != nullptr && *w != nullptr; w++) words.insert(string(*w));
    return words;
}

Vector<string> JobSelection::userList() const {
    return wordVector(users);
}

Vector<string> JobSelection::hostList() const {
    return wordVector(remote ? plain_hosts : hosts);
}

// Returns false without touching the vectors when there are no records or memory runs out. The
// word lists are only a stage on the way and are freed after their texts have been copied into the
// vectors.
bool JobSelection::stepsAndJobs(Vector<string> &steps, Vector<string> &jobs) const {
    char **step_words = nullptr, **job_words = nullptr;
    if (CreateSteplistJoblist(step_words, job_words, records) == 0) return false;
    steps = wordVector(step_words);
    jobs = wordVector(job_words);
    freeWordList(step_words);
    freeWordList(job_words);
    return true;
}

// Puts steps before jobs, whatever their order on the command line, and looks at users and hosts
// only when stepsAndJobs gives false. Users "a" and "b" with host "m" read "-u a b -h m".
std::string JobSelection::described(const Vector<string> &users,
                                    const Vector<string> &hosts) const {
    std::string text;
    auto add = [&](const char *word) {
        if (!text.empty()) text += ' ';
        text += word;
    };
    auto addList = [&](const char *option, const Vector<string> &list) {
        if (list.size() == 0) return;
        add(option);
        for (int i = 0; i < list.size(); i++) add(const_cast<Vector<string> &>(list)[i].c_str());
    };
    Vector<string> steps(0, 5), jobs(0, 5);
    if (stepsAndJobs(steps, jobs)) {
        for (int i = 0; i < steps.size(); i++) add(steps[i].c_str());
        for (int i = 0; i < jobs.size(); i++) add(jobs[i].c_str());
        return text;
    }
    addList("-u", users);
    addList("-h", hosts);
    return text;
}

void copyOfficialHostname() {
    char name[256];
    // On failure OfficialHostname keeps the value it had.
    if (gethostname(name, sizeof name) != 0) return;
    // gethostname need not terminate a name it had to cut, and neither does strncpy below, so both
    // buffers are ended by hand.
    name[sizeof name - 1] = '\0';
    string adjusted(name);
    adjustHostName(adjusted);
    std::strncpy(OfficialHostname, adjusted.c_str(), sizeof OfficialHostname - 1);
    OfficialHostname[sizeof OfficialHostname - 1] = '\0';
}
