#include "cm/Scheduler.h"

#include "cm/cm.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

// Merging needs the step queues; until they exist the jobs stay in the list
// for a later pass.
void Scheduler::processNewJobs(std::vector<cmJob *> *) {
    dprintfx(DBG_TRACE, "processNewJobs: Entered\n");
    cm *process = cm::thecm;
    ZV_LOCK_WRITE(process->new_jobs_lock, "new_jobs_list");
    int waiting = process->new_jobs_list.size();
    ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
    dprintfx(DBG_ALWAYS,
             "Scheduler::processNewJobs is not built yet; %d new jobs wait in new_jobs_list.\n",
             waiting);
    dprintfx(DBG_TRACE, "processNewJobs: Exiting(%d)\n", 0);
}
