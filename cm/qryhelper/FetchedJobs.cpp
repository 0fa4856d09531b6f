#include "cm/qryhelper/FetchedJobs.h"

namespace {
// Jobs a wake of the refresh thread hands over: each wake is a system
// call on the decoding thread, and filing a batch is far quicker than
// decoding it.
constexpr size_t BATCH = 64;
}  // namespace

void FetchedJobs::add(Job *job) {
    StdMutexLock hold(mtx);
    jobs.push_back(job);
    if (jobs.size() == BATCH) ready.notify_one();
}

void FetchedJobs::end() {
    StdMutexLock hold(mtx);
    ended = true;
    ready.notify_one();
}

bool FetchedJobs::take(std::vector<Job *> &out) {
    StdMutexLock hold(mtx);
    ready.wait(hold.unique(), [this]() REQUIRES(mtx) { return ended || jobs.size() >= BATCH; });
    if (jobs.empty()) return false;
    out.insert(out.end(), jobs.begin(), jobs.end());
    jobs.clear();
    return true;
}
