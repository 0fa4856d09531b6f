/*
 * Takes in the job lists that job-queue daemons send and hands their jobs to the negotiation side.
 * readRequest fills cm_job_list, whole or refused, and act runs the virtual receive_steps, which
 * drops the jobs of a daemon marked down, or marks them, binds recurring ones to their occurrence
 * and moves them to new_jobs_list. The references move with the jobs, so each step of the path
 * must either pass them on or release them. For new jobs on a scale-across local cluster, the jobs
 * are then looked up again by identifier and the maps of distribute jobs are queued.
 */
#include "cm/daemon/JobNewTransactions.h"

#include <malloc.h>

#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/SendJobMap.h"
#include "cm/machine/cmMachine.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {
const char *const RECEIVE_STEPS = "int InboundScheddTransAction::receive_steps(int)";

// The occurrence a recurring job has reached: its name (empty when the
// reservation is unknown) and number (-1 then).
int occurrenceOf(cmJob *job, string &name) {
    name = "";
    Job::step_cursor_t link = nullptr;
    JobStep *first = job->getFirstJobStep(link);
    Step *step = dynamic_cast<Step *>(first);
    // Only the first step is asked: its reservation stands for the whole job. A job with no step
    // has no occurrence.
    if (step == nullptr) return -1;
    string res_id = step->reservationId();
    cm *process = cm::thecm;
    ZV_LOCK_READ(process->global_reservation_path.lock, "global_reservation_path.lock");
    // The reference from do_find keeps the reservation usable after the index lock is released;
    // rel_ref below gives it back.
    cmReservation *res = process->global_reservation_path.do_find(&res_id);
    ZV_LOCK_RELEASE(process->global_reservation_path.lock, "global_reservation_path.lock");
    if (res == nullptr) {
        dprintfx(DBG_DETAIL, "receive_steps: Can not find Reservation: %s for job %s \n",
                 res_id.c_str(), job->id());
        return -1;
    }
    int number = res->getOccurrenceID();
    name = res->getReservationID();
    // A recurring reservation "r" at occurrence 4 gives number 5 and name "r.5", the one that
    // comes next. One that does not recur keeps "r" and 4.
    if (res->isRecurringReservation()) {
        number += 1;
        name = string(res->getReservationID()) + "." + string(number);
    }
    res->rel_ref(RECEIVE_STEPS);
    return number;
}

void bindSteps(cmJob *job, const string &occurrence) {
    Job::step_cursor_t link = nullptr;
    for (JobStep *js = job->getFirstJobStep(link); js != nullptr; js = job->getNextJobStep(link)) {
        // Steps of another kind are passed over; the others of the job all get the same occurrence
        // name.
        cmStep *step = dynamic_cast<cmStep *>(js);
        if (step == nullptr) continue;
        step->reservationId(occurrence.c_str());
        step->requestedReservationId("");
        if (!cmStep::queryCopies()) continue;
        // The lock on the link to the query copy is taken before the copy's own, the same order as
        // in InboundScheddTransAction::record.
        ZV_LOCK_READ(step->step_for_query_lock, "step_for_query_lock");
        if (cmStep *twin = step->getStepForQuery()) {
            ZV_LOCK_WRITE(twin->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, twin->id()));
            twin->reservationId(occurrence.c_str());
            twin->requestedReservationId("");
            ZV_LOCK_RELEASE(twin->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, twin->id()));
        }
        ZV_LOCK_RELEASE(step->step_for_query_lock, "step_for_query_lock");
    }
}
}  // namespace

void release_received_jobs(SimpleVector<cmJob *> &jobs, const char *label) {
    // The references go first, since clear drops the pointers needed to release them.
    for (int i = 0; i < jobs.size(); i++) jobs[i]->rel_ref(label);
    jobs.clear();
}

void release_refused_jobs(SimpleVector<cmJob *> &jobs, const char *label) {
    release_received_jobs(jobs, label);
    malloc_trim(0);
}

int JobNewCommand::readRequest() {
    dprintfx(DBG_DETAIL, "Got JobNewCmd command from %s\n", machine->name());
    return ScheddJobListCommand::readRequest();
}

int RecurringJobArrivedCommand::readRequest() {
    dprintfx(DBG_TRANSACTION, "@@@ RecurringJobArrived machine %s\n", machine->name());
    dprintfx(DBG_DETAIL, "Got RecurringJobArrivedInboundTransaction command from %s\n",
             machine->name());
    return ScheddJobListCommand::readRequest();
}

int ScheddJobListCommand::readRequest() {
    const int code = is_recurring ? RecurringJobArrivedCmd : JobNewCmd;
    // The jobs of a failed read stay in cm_job_list, so that the line below can count them;
    // releasing them is left to dropRequest.
    if (cm::receive_steps(*stream, &cm_job_list, code, machine)) return 1;
    // Nothing of a broken list is taken: the daemon sends its jobs again
    // after its next reset.
    return unreadable(DBG_ALWAYS,
                      "%s from %s refused; %d jobs read before the failure are dropped.\n",
                      command_name(code), machine->name(), cm_job_list.size());
}

void ScheddJobListCommand::dropRequest() {
    release_refused_jobs(cm_job_list, RECEIVE_STEPS);
}

void ScheddJobListCommand::act() {
    // The call is virtual: for a JobNewCommand it runs the override, which adds the sending of
    // maps to the common handling.
    errorCode = receive_steps(is_recurring);
}

int ScheddJobListCommand::receive_steps(int recurring) {
    const int code = recurring ? RecurringJobArrivedCmd : JobNewCmd;
    // Has to run before the branches below, because both of them empty cm_job_list.
    for (int i = 0; i < cm_job_list.size(); i++) {
        Job::step_cursor_t link = nullptr;
        Step *first = dynamic_cast<Step *>(cm_job_list[i]->getFirstJobStep(link));
        if (first != nullptr && first->scaleAcross())
            scale_across_job_ids.push_back(cm_job_list[i]->id());
    }
    cmMachine *m = dynamic_cast<cmMachine *>(machine);
    // Stays false for a peer that is no cmMachine, so its jobs are dropped like those of a daemon
    // marked down.
    bool up = false;
    if (m != nullptr) {
        dprintfx(DBG_LOCKING, "%s: Requesting lock for machine %s.\n", RECEIVE_STEPS, m->name());
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        dprintfx(DBG_LOCKING, "%s: Acquired lock for machine %s.\n", RECEIVE_STEPS, m->name());
        up = (m->machine_flags & SCHEDD_UP) != 0;
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        dprintfx(DBG_LOCKING, "%s: Released lock for machine %s.\n", RECEIVE_STEPS, m->name());
    }
    // The answer starts here: for a recurring list the occurrence number is written before the
    // closing 1, so the stream must be turned to sending first.
    stream->encode();
    if (!up) {
        for (int i = 0; i < cm_job_list.size(); i++)
            dprintfx(DBG_DETAIL, "receive_steps:Deleting cm job %s because schedd is down\n",
                     cm_job_list[i]->id());
        release_received_jobs(cm_job_list, RECEIVE_STEPS);
    } else {
        // Done while the jobs are still private to this transaction: once they are in
        // new_jobs_list, another thread may take them.
        cm::mark_received_jobs(&cm_job_list, code, m);
        if (recurring) {
            int occurrence_id = -1;
            for (int i = 0; i < cm_job_list.size(); i++) {
                string occurrence;
                // The occurrence is looked up before the steps are bound, because bindSteps
                // overwrites the reservation id that the lookup starts from. The answer has room
                // for one number, so with several jobs the last one's is sent, and an empty list
                // sends -1.
                occurrence_id = occurrenceOf(cm_job_list[i], occurrence);
                bindSteps(cm_job_list[i], occurrence);
            }
            if (stream->route(occurrence_id) <= 0)
                dprintfx(DBG_DETAIL, "receive_steps: Get error occurrence_id.\n");
        }
        cm *process = cm::thecm;
        for (int i = 0; i < cm_job_list.size(); i++) {
            // The lock is taken anew for each job, so another thread may get at new_jobs_list
            // between two inserts and see part of the list.
            ZV_LOCK_WRITE(process->new_jobs_lock, "new_jobs_list");
            process->new_jobs_list.insert(cm_job_list[i]);
            ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
        }
        // No rel_ref here: the references now belong to new_jobs_list.
        cm_job_list.clear();
        Scheduler *scheduler = process->the_scheduler;
        if (scheduler != nullptr && scheduler->internal_scheduler == API_ALGO) {
            // The queues lock comes before new_jobs_lock, and they are released in reverse; taking
            // them the other way round could deadlock with this path.
            cm::thecm->lockQueues("InboundScheddTransAction::receive_steps");
            ZV_LOCK_WRITE(process->new_jobs_lock, "new_jobs_list");
            cm::process_received_steps(&process->new_jobs_list);
            // Drops the list's references after the merge and empties it, so no job is merged a
            // second time. The list is shared, so jobs that other transactions put there are
            // covered too.
            release_received_jobs(process->new_jobs_list, RECEIVE_STEPS);
            ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
            cm::thecm->unlockQueues("InboundScheddTransAction::receive_steps");
        }
    }
    // Sent only after the jobs are dropped or handed on. If it cannot be sent, that is logged and
    // the result is still 1, since the jobs are not taken back.
    int ok = 1;
    if (stream->route(ok) <= 0 || stream->endofrecord(TRUE) <= 0)
        dprintfx(DBG_ALWAYS, "Cannot send the acknowledgement of %s to %s\n", command_name(code),
                 machine->name());
    return 1;
}

int JobNewCommand::receive_steps(int recurring) {
    const char *fn = "virtual int JobNewCommand::receive_steps(int)";
    int rc = ScheddJobListCommand::receive_steps(recurring);
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (!rc || cluster == nullptr || !cluster->isScaleAcrossLocal()) return rc;
    cm *process = cm::thecm;
    // Jobs are only looked up under this lock. Their references keep them alive in found, so the
    // maps can be built and queued, under other locks, after it is released.
    ZV_LOCK_WRITE(process->jobpath.lock, "jobpath");
    std::vector<cmJob *> found;
    for (const std::string &id : scale_across_job_ids) {
        string key(id.c_str());
        cmJob *job = process->jobpath.do_find(&key);
        if (job == nullptr) {
            dprintfx(DBG_ALWAYS, "%s: Unable to find new job, %s, in jobpath.\n", fn, id.c_str());
            // One missing job does not keep the others from getting their maps.
            continue;
        }
        found.push_back(job);
    }
    ZV_LOCK_RELEASE(process->jobpath.lock, "jobpath");
    for (cmJob *job : found) {
        if (job->isDistribute()) sendJobMaps(job);
        // Gives back the reference from do_find, for jobs that are not distributed too.
        job->rel_ref(fn);
    }
    return rc;
}

// The maps go only to the job's own job-queue daemon: the one that handed
// the job in, or for a copy the main cluster distributed, the main
// cluster's daemon its name carries (the intake refuses any other host).
// That daemon need not have reset with this cluster yet: it is marked up
// here, so that the orders to it are retried while it is.
void JobNewCommand::sendJobMaps(cmJob *job) {
    datum *job_map = job->prepareMap(SendJobMapOutboundTransaction::JOB_MAP_ROUTE);
    datum *cred_map = job->prepareMap(SendJobMapOutboundTransaction::CRED_MAP_ROUTE);
    cmMachine *schedd = nullptr;
    // The daemon is looked up only when both maps exist. With either one missing, schedd stays
    // null and the transaction is made just to free the other.
    if (job_map != nullptr && cred_map != nullptr)
        schedd = dynamic_cast<cmMachine *>(Machine::get_machine(job->scheddHost().c_str()));
    if (schedd != nullptr && !schedd->get_schedd_fenced()) {
        ZV_MACHINE_LOCK_WRITE(schedd->machineLock(), schedd->name());
        // Tested under the write lock, so state, flag and time stamp change together and a daemon
        // already up keeps its stamp.
        if ((schedd->machine_flags & SCHEDD_UP) == 0) {
            schedd->set_schedd_state(scheddRunning);
            schedd->machine_flags |= SCHEDD_UP;
            schedd->set_time_stamp(Clock::current()->now());
            dprintfx(DBG_MULTICLUSTER, "Remote Schedd on machine %s is up\n", schedd->name());
        }
        ZV_MACHINE_LOCK_RELEASE(schedd->machineLock(), schedd->name());
    }
    // The transaction owns the maps from here, and frees them when it is
    // not made.
    auto *tx = new SendJobMapOutboundTransaction(job, job_map, cred_map);
    // This reference holds the transaction across the queueing. When nothing was queued, the
    // rel_ref at the end is the last one and frees it.
    tx->get_ref(__PRETTY_FUNCTION__);
    if (schedd != nullptr) {
        schedd->queueSchedd(tx);
        schedd->rel_ref(__PRETTY_FUNCTION__);
    }
    tx->rel_ref(__PRETTY_FUNCTION__);
}
