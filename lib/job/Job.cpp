// The job's own operations: its distribution mark and its reference log.
#include "lib/job/Job.h"

#include <cstdio>

#include "lib/config/ClusterInfo.h"

bool Job::isDistribute() {
    step_cursor_t link = nullptr;
    JobStep *first = getFirstJobStep(link);
    return first != nullptr && first->stepVars().isDistribute();
}

JobStep *Job::getFirstCoscheduleStep(step_cursor_t &link) {
    // This resets the cursor, so getNextCoscheduleStep must be given the same link to continue the
    // walk.
    JobStep *step = getFirstJobStep(link);
    while (step != nullptr && !step->stepVars().coschedule()) step = getNextJobStep(link);
    return step;
}

JobStep *Job::getNextCoscheduleStep(step_cursor_t &link) {
    JobStep *step = getNextJobStep(link);
    while (step != nullptr && !step->stepVars().coschedule()) step = getNextJobStep(link);
    return step;
}

void Job::clusterInfo(ClusterInfo *info) {
    // Setting the object already held must do nothing: the delete below would otherwise free it
    // and leave the job pointing at freed memory.
    if (info == _cluster_info) return;
    delete _cluster_info;
    _cluster_info = info;
}

string Job::refIdentity() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void *>(this));
    return _id + "(" + address + ")";
}

int Job::get_ref(const char *label) {
    auto count = [this] { return ref_count_change(ref_count, 1); };
    // With tracing off the identity text is never built, and the count changes directly.
    if (!REF_TRACE.enabled()) return count();
    string identity = refIdentity();
    return REF_TRACE.up(identity.c_str(), label, count);
}

int Job::rel_ref(const char *label) {
    auto count = [this] {
        int n = ref_count_change(ref_count, -1);
        // The job may be gone after this, so the result is kept in the local n and no member is
        // touched.
        if (n == 0) delete this;
        return n;
    };
    if (!REF_TRACE.enabled()) return count();
    // The identity is copied out before the count runs, because the last release deletes the job
    // and its _id with it.
    string identity = refIdentity();
    return REF_TRACE.down(identity.c_str(), label, count);
}
