/*
 * Re-files the steps of one job from a fenced job-queue daemon to the machine that took over its
 * spool. readRequest takes in the job and the two host names; act checks both machines and the
 * sender, then runs moveJob under Queues, which calls moveStep for each step it can still find.
 * The result goes back as an acknowledgement: 1 moved, 2 unknown job, 3 unknown new machine, 4 old
 * machine not fenced or sender not the new machine, 5 new machine fenced.
 */
#include "cm/daemon/CollectorCmdSpool.h"

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"

namespace {
const char *const FN = "virtual void MoveSpoolJobsInboundTransaction::do_command()";

int reply(InboundTransAction &tx, int ack) {
    dprintfx(DBG_JOBQUEUE, "(MOVE_SPOOL_JOBS) %s: Sending ack %d.\n", FN, ack);
    return tx.send_ack(ack);
}

// Files the step under `to` in place of its job-queue daemon. Expects Queues
// held; takes the step's lock (write). A step its daemon's list no longer
// holds (it ended meanwhile) stays as it is: a daemon's request must not
// end the central manager.
void moveStep(cm *process, cmStep *step, cmMachine *to) REQUIRES(process->Queues) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    cmMachine *from = step->cm_machine;
    // This call both removes the step and tells whether it was listed. It comes before any other
    // change, so the early return leaves the step as it was found. A step with no machine yet
    // skips the test and is filed under the new one.
    if (from != nullptr && from->schedd_steppath.dequeue(step) == 0) {
        dprintfx(DBG_ALWAYS,
                 "(MOVE_SPOOL_JOBS) %s: Step %s is not in the step list of the schedd on %s; "
                 "it is not moved.\n",
                 FN, step->id(), from->name());
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        return;
    }
    // The step leaves the queue and the user and group records before cm_machine changes, and is
    // entered again only after it has the new machine, so that no record is altered while the step
    // is still filed in it.
    process->dequeue_step(step);
    if (step->cmStepFlags() & cmStep::QUEUED_STEP) {
        step->dequeue_usergroup();
    } else {
        step->dequeue_usergroup_notqueued();
        step->clearMaxQueued();
    }
    step->clearScheddDown();
    // The new reference is taken before the old one is given up. If from and to are the same
    // machine, its count therefore never drops by this step's share in between.
    to->get_ref(__PRETTY_FUNCTION__);
    step->cm_machine = to;
    if (from != nullptr) from->rel_ref(__PRETTY_FUNCTION__);
    to->schedd_steppath.enqueue(step, step);
    process->add_to_user(step);
    process->enqueue_step(step);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    step->refreshQueryCopy();
}

// The acknowledgement; the steps move only when it is 1.
int moveJob(cm *process, const string &job_id, cmMachine *to) REQUIRES(process->Queues) {
    // Both look-ups hand over a reference, given back here.
    cmJob *job = process->jobpath.find_r(&job_id);
    // Nothing is locked or referenced yet on this path, so it can return directly.
    if (job == nullptr) {
        dprintfx(DBG_JOBQUEUE, "(MOVE_SPOOL_JOBS): Couldn't find job %s. Sending ack = 2.\n",
                 job_id.c_str());
        return 2;
    }
    ZV_LOCK_WRITE(job->jobLock(), ZvLockName("cmJob for job %s", job->name()));
    // The job names its new daemon from here on, even if some of its steps are skipped below. The
    // sender check in DistributeFail.cpp compares against a job's scheddHost.
    job->scheddHost(to->name());
    // The ids are gathered first, and each step is then fetched from global_steppath, which hands
    // over a referenced cmStep; the walk over the job's own list is finished before any step is
    // moved.
    std::vector<std::string> ids;
    Job::step_cursor_t link = nullptr;
    for (JobStep *s = job->getFirstJobStep(link); s != nullptr; s = job->getNextJobStep(link))
        if (Step *step = dynamic_cast<Step *>(s)) ids.push_back(step->id());
    for (const std::string &id : ids) {
        string key(id.c_str());
        cmStep *step = process->global_steppath.find_r(&key);
        // A step already gone from the index stays where it is.
        if (step == nullptr) continue;
        moveStep(process, step, to);
        step->rel_ref(FN);
    }
    ZV_LOCK_RELEASE(job->jobLock(), ZvLockName("cmJob for job %s", job->name()));
    job->rel_ref(FN);
    // Finding the job is enough for a 1: steps that were gone or not listed do not change the
    // answer.
    return 1;
}
}  // namespace

int MoveSpoolJobsInboundTransaction::readRequest() {
    const char *peer = machine->name();
    dprintfx(DBG_JOBQUEUE, "MOVE_SPOOL: Receiving movespool from schedd on %s.\n", peer);
    dprintfx(DBG_TRANSACTION, "@@@ MoveSpoolJobsCmd machine %s\n", peer);
    // The strings are read in wire order: job, old host, new host. The first that fails ends the
    // request.
    if (!stream->route(job_id)) return unreadable(DBG_ALWAYS, "%s: Error receiving job_id. \n", FN);
    if (!stream->route(orig_schedd_host))
        return unreadable(DBG_ALWAYS, "%s: Error receiving orig_schedd_host. \n", FN);
    if (!stream->route(schedd_host))
        return unreadable(DBG_ALWAYS, "%s: Error receiving schedd_host. \n", FN);
    return 1;
}

void MoveSpoolJobsInboundTransaction::act() {
    const char *peer = machine->name();
    // Only a daemon known to be fenced has its spool taken over, and only
    // by the daemon that says so itself.
    Machine *orig = Machine::find_machine(orig_schedd_host.c_str());
    cmMachine *orig_m = dynamic_cast<cmMachine *>(orig);
    // The flag is copied out so that the reference can be dropped at once. An unknown host name,
    // or a machine that is not a cmMachine, leaves it false and is answered 4 like an unfenced
    // daemon.
    const bool fenced = orig_m != nullptr && orig_m->get_schedd_fenced();
    if (orig != nullptr) orig->rel_ref(FN);
    if (!fenced) {
        dprintfx(DBG_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Schedd %s is not currently fenced.\n", FN,
                 orig_schedd_host.c_str());
        errorCode = reply(*this, 4);
        return;
    }
    Machine *to = Machine::find_machine(schedd_host.c_str());
    cmMachine *to_m = dynamic_cast<cmMachine *>(to);
    if (to_m == nullptr) {
        // The look-up may have found a machine of another type. to_m is null then, so the
        // reference has to be given back through to.
        if (to != nullptr) to->rel_ref(FN);
        dprintfx(DBG_JOBQUEUE,
                 "(MOVE_SPOOL_JOBS): Couldn't find machine object for %s, sending ack = 3.\n",
                 schedd_host.c_str());
        errorCode = send_ack(3);
        return;
    }
    if (to_m->get_schedd_fenced()) {
        dprintfx(DBG_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Schedd %s is currently fenced.\n", FN,
                 schedd_host.c_str());
        to_m->rel_ref(FN);
        errorCode = reply(*this, 5);
        return;
    }
    // The objects themselves are compared, so the new machine must be the very peer that sent the
    // request. The answer 4 is shared with the unfenced case; only the log tells the two apart.
    if (to_m != machine) {
        dprintfx(DBG_ALWAYS,
                 "(MOVE_SPOOL_JOBS) %s: %s may not move jobs to %s; nothing is moved.\n", FN, peer,
                 schedd_host.c_str());
        to_m->rel_ref(FN);
        errorCode = reply(*this, 4);
        return;
    }
    cm::thecm->lockQueues("MoveSpoolJobsInboundCommand::do_command");
    const int ack = moveJob(cm::thecm, job_id, to_m);
    // This drops the look-up's reference only; each moved step holds its own, taken in moveStep.
    to_m->rel_ref(FN);
    cm::thecm->unlockQueues("MoveSpoolJobsInboundTransaction::do_command");
    // The answer is sent after Queues is released, so a slow peer does not hold up whoever waits
    // for Queues.
    errorCode = send_ack(ack);
}
