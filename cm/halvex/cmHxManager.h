// The central manager's Halvex manager; so far only the counts of Halvex
// jobs in the queues and running, which the step queues keep by state.
#pragma once

#include <mutex>

#include "lib/hxv/HxManager.h"
#include "lib/job/Step.h"

class cmHxManager : public HxManager {
public:
    // A Halvex step entering (leaving) the queues in the state: counted in
    // the queue unless terminated, and running for STATE_RUNNING or
    // STATE_VACATE_PENDING. Each takes the job-count lock alone.
    void incrementHxJobCounts(Step::state_code state);
    void decrementHxJobCounts(Step::state_code state);
    int hxJobsInQueue();
    int hxJobsRunning();

private:
    void change(Step::state_code state, int by);

    std::mutex job_count_mtx;
    int jobs_in_queue = 0;  // guarded by job_count_mtx
    int jobs_running = 0;   // guarded by job_count_mtx
};
