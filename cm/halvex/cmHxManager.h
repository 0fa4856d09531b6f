// The central manager's one entry to the Halvex control system: the loads
// that keep the machine model (cmHxMachine) in step with it, the maps from
// control-system jobs to steps and blocks, the hardware held in error, and
// the counts of Halvex jobs in the queues and running, which the step
// queues keep by state.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/hxv/HxManager.h"
#include "lib/job/Step.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/String.h"

class cmHxBlockManager;
class cmHxMachine;

class cmHxManager : public HxManager {
public:
    cmHxManager();
    cmHxManager(const cmHxManager &) = delete;
    cmHxManager &operator=(const cmHxManager &) = delete;

    // Load types.
    static constexpr int LOAD_CYCLE = 1;
    static constexpr int LOAD_QUERY = 2;

    // The whole load; the caller holds the machine's lock for write. First
    // connects when Halvex is not active (ZV_HX_NOT_ACTIVE when that fails),
    // then builds the model or refreshes it (a rebuild in the same call when
    // the hardware changed). ZV_HX_NOT_SUPPORTED without HX_ENABLED. On any
    // other failure Halvex is marked not active and the model wiped. After
    // success the hardware in error is marked drained. Takes `lock` for
    // write around the in-error sets only.
    int loadResources(cmHxMachine *machine, int load_type) EXCLUDES(lock);
    // Build, then refresh once.
    int initResources(cmHxMachine *machine, int load_type) EXCLUDES(lock);
    int updateResources(cmHxMachine *machine, int load_type) EXCLUDES(lock);
    // Always 0.
    int wipeResources(cmHxMachine *machine);
    // The machine's per-cycle block data cleared; the machine's result.
    int cleanBlockData(cmHxMachine *machine);
    // The block manager's set-up of the blocks' real use with this manager;
    // res_id (null or empty: none) names the reservation whose steps' blocks
    // are left out. The caller holds `lock` for read and the block
    // manager's for write.
    int setupBlockData(cmHxBlockManager *blocks, const std::string *res_id) REQUIRES_SHARED(lock);

    // Reads the active control-system jobs: 1 (maps and vectors untouched)
    // when the control system refuses, else 0 after the maps are rebuilt and,
    // for each job whose step identifier is in step_ids, its job number and
    // status written at that index of job_ids and job_states.
    int loadJobs(const std::vector<std::string> &step_ids, std::vector<int> &job_ids,
                 std::vector<int> &job_states) REQUIRES(lock);
    // The control system's active jobs of the user, as pairs of its job
    // number and the job's step identifier; the control system's return
    // code (ZV_HX_NOT_ACTIVE without a connection).
    int userJobs(const std::string &user, std::vector<std::pair<uint64_t, std::string> > &jobs)
        REQUIRES(lock);
    // The step identifier of the job running on the block, or null.
    const std::string *blockToJob(const std::string &block) const REQUIRES_SHARED(lock);

    // Drains the midplanes whose locations match a pattern of the file
    // ZV_HX_DRAIN_FILE (ZV_BP_DRAIN_FILE when that is unset); 0 after a read,
    // -1 without a file. The caller holds the machine's lock for write.
    int readHXDrainFile(cmHxMachine *machine) const;

    // The midplanes and node boards held in error marked drained in the
    // machine; names the machine lacks are skipped. The caller holds the
    // machine's lock for write.
    void setHalvexHardwareInError(cmHxMachine *machine) REQUIRES_SHARED(lock);
    // The midplanes and node boards held in error returned to the available
    // state in the machine and both in-error sets emptied; names the machine
    // lacks are skipped. The caller holds the machine's lock for write;
    // takes `lock` for write.
    void clearHxDrainedList(cmHxMachine *machine) EXCLUDES(lock);
    // Hardware held in error, by name; marked drained after every load.
    void addMidplaneInError(const std::string &name) REQUIRES(lock);
    bool isMidplaneInError(const std::string &name) const REQUIRES_SHARED(lock);
    void removeMidplaneInError(const std::string &name) REQUIRES(lock);
    void addNodeboardInError(const std::string &name) REQUIRES(lock);
    bool isNodeboardInError(const std::string &name) const REQUIRES_SHARED(lock);
    void removeNodeboardInError(const std::string &name) REQUIRES(lock);

    // A Halvex step entering (leaving) the queues in the state: counted in
    // the queue unless terminated, and running for STATE_RUNNING or
    // STATE_VACATE_PENDING. Each takes the job-count lock alone.
    void incrementHxJobCounts(Step::state_code state);
    void decrementHxJobCounts(Step::state_code state);
    int hxJobsInQueue();
    int hxJobsRunning();
    // Both counts at one moment, under the job-count lock.
    void getHxJobCounts(int &in_queue, int &running);

    // "hx_manager.lock" (also traced as "cmHxManager.lock"): the job maps
    // and the in-error sets.
    Semaphore lock;

private:
    // The loaded interface object, or null; set once, kept for the
    // manager's life. Takes `lock` for read.
    ZvHxvLibPlugin *plugin() EXCLUDES(lock);
    // Names a load reports failing, held in error (logged); takes `lock`
    // for write.
    void holdInError(const std::vector<std::string> &midplanes,
                     const std::vector<std::string> &boards) EXCLUDES(lock);
    void change(Step::state_code state, int by);

    // Step identifier to control-system job number (low 32 bits).
    std::unordered_map<std::string, int> job_to_db_job_hash GUARDED_BY(lock);
    // Block name to the step identifier of the job running on it.
    std::unordered_map<std::string, std::string> block_to_job_hash GUARDED_BY(lock);
    std::unordered_set<std::string> midplanesInError GUARDED_BY(lock);
    std::unordered_set<std::string> nodeboardsInError GUARDED_BY(lock);

    std::mutex job_count_mtx;
    int jobs_in_queue = 0;  // guarded by job_count_mtx
    int jobs_running = 0;   // guarded by job_count_mtx
};
