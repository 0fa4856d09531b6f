#include "cm/halvex/cmHxManager.h"

void cmHxManager::change(Step::state_code state, int by) {
    if (state == STATE_TERMINATED) return;
    std::lock_guard<std::mutex> hold(job_count_mtx);
    jobs_in_queue += by;
    if (state == STATE_RUNNING || state == STATE_VACATE_PENDING) jobs_running += by;
}

void cmHxManager::incrementHxJobCounts(Step::state_code state) {
    change(state, 1);
}

void cmHxManager::decrementHxJobCounts(Step::state_code state) {
    change(state, -1);
}

int cmHxManager::hxJobsInQueue() {
    std::lock_guard<std::mutex> hold(job_count_mtx);
    return jobs_in_queue;
}

int cmHxManager::hxJobsRunning() {
    std::lock_guard<std::mutex> hold(job_count_mtx);
    return jobs_running;
}
