// The central manager's job: every job the library builds in the central
// manager is one (cm::allocJob).
#pragma once

#include "lib/job/Job.h"

class cmJob : public Job {
public:
    cmJob() {}
    ~cmJob() override {}
};

// Order of jobpath: the job in the tree first, the searched identifier
// (a string) second; -1, 0 or 1.
int job_id_compare(void *in_tree, void *id);
// Time order of the inactive queue: queued time, then identifier.
int job_date_compare(void *in_tree, void *other);
