// What the cancel and hold tools collect from their command lines: job
// records, or user and host lists that select steps, the cluster of -X and
// -q. A user list only selects steps: the request always proves the
// caller's own real uid, and the central manager decides on that.
#pragma once

#include <string>

#include "lib/api/ProcId.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

struct JobSelection {
    JobSelection() = default;
    ~JobSelection();
    JobSelection(const JobSelection &) = delete;
    JobSelection &operator=(const JobSelection &) = delete;

    // How reading one option ended.
    enum Read : int {
        TAKEN,       // the option was one of the shared ones and is kept
        NOT_SHARED,  // the tool reads the option itself
        REFUSED,     // a message was printed; the tool exits 1
        USAGE,       // the tool prints its usage and exits 1
    };
    // Reads the shared option opt: '@' (job identifiers), 'X', 'h', 'u', 'q'.
    // list is the option's word list (ZvGetOpt::list), value its value.
    Read read(char opt, char **list, const char *value);

    // The user and host words as the request carries them; with -X the
    // hosts as given, else their configured names. Empty when absent.
    Vector<string> userList() const;
    Vector<string> hostList() const;
    // The "host.job.step" and "host.job" words of the job records.
    bool stepsAndJobs(Vector<string> &steps, Vector<string> &jobs) const;
    // The words that selected the steps, for a line saying none matched:
    // the identifiers, else the request's users and hosts.
    std::string described(const Vector<string> &users, const Vector<string> &hosts) const;

    PROC_ID *records = nullptr;
    char **users = nullptr;
    char **hosts = nullptr;        // configured names
    char **plain_hosts = nullptr;  // as given, used with -X
    bool names_given = false;
    std::string cluster;
    bool remote = false;
    bool quiet = false;
};

// The words of list as a vector; empty for a null list.
Vector<string> wordVector(char **list);

// The local host's configured name into OfficialHostname (gethostname,
// then adjustHostName).
void copyOfficialHostname();
