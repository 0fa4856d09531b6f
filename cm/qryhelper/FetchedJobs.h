// The jobs of one fetch, handed from the thread that decodes the answer to
// the refresh thread as they are decoded, so that the mirror's new indexes
// fill while the rest of the answer is still read. The decoding side is
// the slower one: the refresh thread is woken for a batch, not each job.
//
// Locks: mtx, a leaf (nothing is taken under it), guards jobs and ended.
#pragma once

#include <condition_variable>
#include <vector>

#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"

class Job;

class FetchedJobs {
public:
    FetchedJobs() = default;
    FetchedJobs(const FetchedJobs &) = delete;
    FetchedJobs &operator=(const FetchedJobs &) = delete;

    // The decoding thread: job, with the fetch's reference and each of its
    // steps' on it, comes after every job added before.
    void add(Job *job) EXCLUDES(mtx);
    // The decoding thread, once, last: no job follows.
    void end() EXCLUDES(mtx);
    // Waits for a batch of jobs or the end, then appends the jobs added and
    // not yet taken to out, in the order added. False once the end came and
    // every job was taken.
    bool take(std::vector<Job *> &out) EXCLUDES(mtx);

private:
    StdMutex mtx;
    std::condition_variable ready;  // a batch was added, or the end came
    std::vector<Job *> jobs GUARDED_BY(mtx);
    bool ended GUARDED_BY(mtx) = false;
};
