// Whom the execution stand-in runs a job as. Not root, it runs only jobs of
// its own user; as root it takes the job's user with that user's groups,
// and never runs a job as root.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct RunUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::vector<gid_t> groups;  // the user's groups, its own group first
};

// The user a job of the user name runs as, for a stand-in running as self;
// false with the reason when it may not run.
bool resolveRunUser(const std::string &name, uid_t self, RunUser &user, std::string &why);

// The name of the user the process runs as; empty when it has none.
std::string ownUserName();

// Whether a step id may name a folder: letters, digits, '.', '_' and '-',
// neither empty nor beginning with a dot.
bool safeStepName(const std::string &step_id);
