/*
 * Keeps the tables that tie control-system jobs to steps and blocks, the names of hardware held in
 * error, and two job counts. loadJobs() rebuilds both tables from one read, and blockToJob()
 * answers from them until the next successful read; userJobs() asks the control system on each
 * call and stores nothing. The tables and the in-error sets rely on the caller already holding
 * `lock`, while the counts have their own mutex and need no other lock.
 */
#include "cm/halvex/cmHxManager.h"

#include "lib/fwork/Debug.h"

cmHxManager::cmHxManager() : lock(1, 0, Semaphore::SEM_DEFAULT) {}

int cmHxManager::loadJobs(const std::vector<std::string> &step_ids, std::vector<int> &job_ids,
                          std::vector<int> &job_states) {
    HXVJobList jobs;
    int rc = hxvsched != nullptr ? hxvsched->getJobs(ZVHxJobFilter{}, jobs) : ZV_HX_NOT_ACTIVE;
    int result = 0;
    if (rc != ZV_HX_SUCCESS) {
        dprintfx(DBG_ALWAYS, "ZV: HX: ERROR reading Halvex jobs from the database (rc=%d)\n", rc);
        result = 1;
    } else {
        // Clearing waits until the read has succeeded, so after a failure blockToJob() keeps
        // answering from the previous load.
        job_to_db_job_hash.clear();
        block_to_job_hash.clear();
        for (const auto &job : jobs) {
            dprintfx(DBG_ALWAYS, "ZV: HX: DBJobID=\"%llu\" JobID=\"%s\" JobState=%d PT=\"%s\"\n",
                     static_cast<unsigned long long>(job->DBJobID), job->schedID.c_str(),
                     static_cast<int>(job->status), job->computeBlockName.c_str());
            // The job number's low 32 bits, as the step records keep it.
            int number = static_cast<int>(static_cast<uint32_t>(job->DBJobID));
            job_to_db_job_hash[job->schedID] = number;
            // The three vectors run in parallel and the shortest one bounds the search, so the
            // caller must size job_ids and job_states beforehand. Only the first index holding the
            // identifier is filled, and an index that matches no job keeps the value the caller
            // put there.
            for (size_t i = 0; i < step_ids.size() && i < job_ids.size() && i < job_states.size();
                 i++) {
                if (step_ids[i] != job->schedID) continue;
                job_ids[i] = number;
                job_states[i] = static_cast<int>(job->status);
                break;
            }
            // Finished and failed jobs stay in job_to_db_job_hash but do not claim a block here.
            // Any other status does, so a block can have an entry before its job really runs.
            if (!job->computeBlockName.empty() && job->status != HXV_JOB_TERMINATED &&
                job->status != HXV_JOB_ERROR) {
                dprintfx(DBG_DETAIL,
                         "ZV: HX: Inserting computeBlockName(%s) and schedulerData (%s) into the "
                         "block_to_job_hash\n",
                         job->computeBlockName.c_str(), job->schedID.c_str());
                block_to_job_hash[job->computeBlockName] = job->schedID;
            }
        }
        dprintfx(DBG_SCHEDULE, "ZV: HX: loadJobs() retrieved %d jobs total.\n",
                 static_cast<int>(jobs.size()));
    }
    dprintfx(DBG_ALWAYS, "job_to_db_job_hash (size=%d) block_to_job_hash (size=%d)\n",
             static_cast<int>(job_to_db_job_hash.size()),
             static_cast<int>(block_to_job_hash.size()));
    return result;
}

int cmHxManager::userJobs(const std::string &user,
                          std::vector<std::pair<uint64_t, std::string> > &jobs) {
    HXVJobList list;
    ZVHxJobFilter filter;
    filter.cmdUser = user;
    int rc = hxvsched != nullptr ? hxvsched->getJobs(filter, list) : ZV_HX_NOT_ACTIVE;
    if (rc != ZV_HX_SUCCESS) return rc;
    // Pairs are appended to whatever jobs already holds. The number is passed on in full, unlike
    // the 32-bit one loadJobs() stores: 4294967301 stays as it is here and becomes 5 there.
    for (const auto &job : list) jobs.emplace_back(job->DBJobID, job->schedID);
    return rc;
}

// The pointer leads into block_to_job_hash, which the next successful loadJobs() clears, so use or
// copy the string before giving up the lock.
const std::string *cmHxManager::blockToJob(const std::string &block) const {
    auto found = block_to_job_hash.find(block);
    return found != block_to_job_hash.end() ? &found->second : nullptr;
}

void cmHxManager::addMidplaneInError(const std::string &name) {
    midplanesInError.insert(name);
}

bool cmHxManager::isMidplaneInError(const std::string &name) const {
    return midplanesInError.count(name) != 0;
}

// Touches only the set: the model keeps its drained mark. One removal undoes any number of
// additions, and an unknown name is ignored.
void cmHxManager::removeMidplaneInError(const std::string &name) {
    midplanesInError.erase(name);
}

void cmHxManager::addNodeboardInError(const std::string &name) {
    nodeboardsInError.insert(name);
}

bool cmHxManager::isNodeboardInError(const std::string &name) const {
    return nodeboardsInError.count(name) != 0;
}

void cmHxManager::removeNodeboardInError(const std::string &name) {
    nodeboardsInError.erase(name);
}

// The counts stay right only if a step leaves with the state it was counted under. A step that
// starts running needs a decrement with its old state and an increment with STATE_RUNNING, which
// leaves the queue count as it was and raises the running count by 1.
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

// Calling the two single getters in turn could straddle a change(): the queue read as 0, a running
// step entering, then running read as 1.
void cmHxManager::getHxJobCounts(int &in_queue, int &running) {
    std::lock_guard<std::mutex> hold(job_count_mtx);
    in_queue = jobs_in_queue;
    running = jobs_running;
}
