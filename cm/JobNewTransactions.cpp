/*
 * Takes in a job list sent by a job-queue daemon, hands the jobs on and acknowledges the list.
 * do_command calls receive_steps, which either merges the jobs at once or leaves them in
 * new_jobs_list, and answers only if that succeeded. Job references travel with the lists: moving
 * a job between lists keeps its reference, and release_received_jobs drops it.
 */
#include "cm/JobNewTransactions.h"

#include "cm/Scheduler.h"
#include "cm/cm.h"
#include "cm/cmJob.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"

void release_received_jobs(SimpleVector<cmJob *> &jobs, const char *label) {
    for (int i = 0; i < jobs.size(); i++) jobs[i]->rel_ref(label);
    jobs.clear();
}

void ScheddJobListCommand::do_command() {
    const int code = zv_route_code(routeFlag());
    dprintfx(DBG_TRANSACTION, "@@@ %s machine %s\n", command_name(code),
             machine != nullptr ? machine->name() : "");
    errorCode = receive_steps(code == RecurringJobArrivedCmd);
    // A refused list gets no answer at all, not a negative one.
    if (!errorCode) return;
    // A list taken is acknowledged; a recurring job's names no occurrence.
    stream->encode();
    int status = 1;
    int occurrence = -1;
    // Here 1 means success and each send depends on the one before. A recurring job is answered
    // with -1 and then 1, a new job list with 1 alone.
    if (code == RecurringJobArrivedCmd) errorCode = stream->route(occurrence);
    if (errorCode) errorCode = stream->route(status);
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode)
        dprintfx(DBG_ALWAYS, "Cannot send the acknowledgement of %s to %s\n", command_name(code),
                 machine != nullptr ? machine->name() : "");
}

int ScheddJobListCommand::receive_steps(int recurring) {
    const char *label = "int InboundScheddTransAction::receive_steps(int)";
    const int code = recurring ? RecurringJobArrivedCmd : JobNewCmd;
    int rc = cm::receive_steps(*stream, &cm_job_list, code, machine);
    // The rest of the record is skipped only after a good read; if that fails, the whole list
    // counts as refused even though its jobs were read.
    if (rc && !stream->skiprecord()) {
        dprintfx(DBG_ALWAYS, "Cannot receive Job from schedd\n");
        rc = 0;
    }
    if (!rc) {
        // Nothing of a broken list is taken: the daemon sends its jobs
        // again after its next reset.
        dprintfx(DBG_ALWAYS, "%s from %s refused; %d jobs read before the failure are dropped.\n",
                 command_name(code), machine != nullptr ? machine->name() : "", cm_job_list.size());
        release_received_jobs(cm_job_list, label);
        return 0;
    }
    cm *process = cm::thecm;
    Scheduler *scheduler = process->the_scheduler;
    if (scheduler != nullptr && scheduler->internal_scheduler == API_ALGO) {
        // Queues comes before new_jobs_lock; taking them the other way round could deadlock with
        // this path.
        cm::thecm->lockQueues("InboundScheddTransAction::receive_steps");
        ZV_LOCK_WRITE(process->new_jobs_lock, "new_jobs_list");
        for (int i = 0; i < cm_job_list.size(); i++) process->new_jobs_list.insert(cm_job_list[i]);
        // Cleared without rel_ref, because the references now belong to new_jobs_list.
        cm_job_list.clear();
        cm::process_received_steps(&process->new_jobs_list);
        // Runs after the merge and covers the entire list, including jobs left there by earlier
        // calls, so none is merged twice.
        release_received_jobs(process->new_jobs_list, label);
        ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
        cm::thecm->unlockQueues("InboundScheddTransAction::receive_steps");
        return 1;
    }
    // Also the path when there is no scheduler yet. Queues is not needed, as the jobs are only
    // parked.
    ZV_LOCK_WRITE(process->new_jobs_lock, "new_jobs_list");
    for (int i = 0; i < cm_job_list.size(); i++) process->new_jobs_list.insert(cm_job_list[i]);
    cm_job_list.clear();
    ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
    return 1;
}
