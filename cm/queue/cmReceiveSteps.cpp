// Merging received jobs into the queues: new jobs enter jobpath and their
// steps global_steppath, admission and the refusals; a job held already
// reconciles the states its job-queue daemon reports; a recurring job's next
// occurrence replaces the finished one.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AdmissionRun.h"
#include "cm/queue/TerminateStep.h"
#include "cm/queue/cmQueueFatal.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const MERGE = "void cm::process_received_steps(Vector<cmJob*>*)";

// The received states a new step may be filed under; the others (held,
// deferred, not queued, rejected, vacated, submission error, terminated,
// unknown numbers) reach no queue.
bool newStepStateFiles(int s) {
    switch (s) {
        case STATE_UNEXPANDED:
        case STATE_PENDING:
        case STATE_COMPLETE_PENDING:
        case STATE_REJECT_PENDING:
        case STATE_REMOVE_PENDING:
        case STATE_IDLE:
        case STATE_STARTING:
        case STATE_RUNNING:
        case STATE_VACATE_PENDING:
        case STATE_COMPLETED:
        case STATE_REMOVED:
        case STATE_CANCELED:
        case STATE_NOTRUN:
        case STATE_PREEMPTED:
        case STATE_RESUME_PENDING:
            return true;
        default:
            return false;
    }
}

// The reported states a held step may take over: those enqueue_step files a
// step under that is already known.
bool adoptable(int s) {
    switch (s) {
        case STATE_STARTING:
        case STATE_RUNNING:
        case STATE_VACATE_PENDING:
        case STATE_RESUME_PENDING:
        case STATE_COMPLETED:
        case STATE_REMOVED:
        case STATE_CANCELED:
        case STATE_NOTRUN:
        case STATE_PREEMPTED:
        case STATE_PREEMPT_PENDING:
            return true;
        default:
            return false;
    }
}

// Folds passing states into the ones that decide compares. A step held as RUNNING and reported as
// COMPLETE_PENDING is taken as RUNNING, so nothing differs; a reported PENDING becomes STARTING.
int normaliseReported(int s) {
    switch (s) {
        case STATE_UNEXPANDED:
            return STATE_IDLE;
        case STATE_REMOVE_PENDING:
            return STATE_REMOVED;
        case STATE_REJECT_PENDING:
        case STATE_COMPLETE_PENDING:
            return STATE_RUNNING;
        case STATE_PENDING:
            return STATE_STARTING;
        default:
            return s;
    }
}

// NONE passes over the difference silently, REPORT only logs it, and ADOPT refiles the held step
// under the reported state.
enum Decision { NONE, REPORT, ADOPT };

// Called only when the two states differ, with reported already normalised, so PENDING never
// arrives there. Progress is adopted and a report that lags behind is not: held STARTING with
// reported RUNNING gives ADOPT, held RUNNING with reported STARTING gives REPORT.
Decision decide(int held, int reported) {
    switch (held) {
        case STATE_IDLE:
        case STATE_COMPLETED:
        case STATE_REMOVED:
        case STATE_CANCELED:
        case STATE_NOTRUN:
            return REPORT;
        case STATE_PENDING:
            return reported == STATE_IDLE ? NONE : ADOPT;
        case STATE_STARTING:
            return reported == STATE_IDLE ? REPORT : ADOPT;
        case STATE_RUNNING:
            return reported == STATE_IDLE || reported == STATE_STARTING ? REPORT : ADOPT;
        // These three are ways in which an idle step is kept back here, so a report of IDLE is no
        // contradiction; any other report is logged and the step stays where it is.
        case STATE_HOLD:
        case STATE_DEFERRED:
        case STATE_NOTQUEUED:
            return reported == STATE_IDLE ? NONE : REPORT;
        default:
            return NONE;
    }
}

// Tells the last loop of process_received_steps which new steps to leave out of the window
// recovery.
bool finished(int s) {
    switch (s) {
        case STATE_NOTRUN:
        case STATE_CANCELED:
        case STATE_TERMINATED:
        case STATE_COMPLETED:
        case STATE_REMOVE_PENDING:
        case STATE_COMPLETE_PENDING:
            return true;
        default:
            return false;
    }
}

// A job leaves the merge without entering: its steps give back the
// collected references and hold no job key.
void dropSteps(std::vector<cmStep *> &steps) {
    for (cmStep *s : steps) {
        // Done before the release, since that may give up the last reference to the step.
        s->jobKey(-1);
        s->rel_ref(MERGE);
    }
    steps.clear();
}

// False, with a log line, when the job's daemon is known and down.
bool scheddUp(cmJob *job) {
    const char *fn = "static void cm::process_received_steps(Vector<cmJob*>*)";
    cmMachine *m = dynamic_cast<cmMachine *>(Machine::get_machine(job->scheddHost().c_str()));
    // A host that is no known machine counts as down too, so its job is left out just the same.
    if (m == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: Schedd host %s of job %s is no machine; the job is left out.\n",
                 fn, job->scheddHost().c_str(), job->id());
        return false;
    }
    dprintfx(DBG_LOCKING, "%s: Requesting lock for machine %s.\n", fn, m->name());
    // The flag is copied out under the lock; m is still used by the last log line, so its
    // reference goes back only after the unlock.
    ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
    dprintfx(DBG_LOCKING, "%s: Acquired lock for machine %s.\n", fn, m->name());
    bool up = (m->machine_flags & SCHEDD_UP) != 0;
    if (!up)
        dprintfx(DBG_ALWAYS, "%s: Schedd on %s has been marked down.  Job %s will be deleted.\n",
                 fn, m->name(), job->id());
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    dprintfx(DBG_LOCKING, "%s: Released lock for machine %s.\n", fn, m->name());
    m->rel_ref(MERGE);
    return up;
}

// Why a new job cannot enter whole, or empty: a step of a state no queue
// takes, an identifier twice in the job or already held, or no storage for
// a step's machines (taken here, so that no step fails to initialise once
// its job has entered).
std::string refusal(const std::vector<cmStep *> &steps) {
    BTreeManager<cmStep, string> &index = cm::thecm->global_steppath;
    std::set<std::string> seen;
    std::string why;
    // One read lock spans the loop, so the steps are compared with the same content of the index.
    // The first reason found ends the check.
    ZV_LOCK_READ(index.lock, "global_steppath");
    for (cmStep *s : steps) {
        string id(s->id());
        if (!newStepStateFiles(s->state())) {
            why = std::string("step ") + s->id() + " came in state " + Step::stateName(s->state());
        } else if (!seen.insert(s->id()).second) {
            why = std::string("step ") + s->id() + " is in the job twice";
        } else if (cmStep *held = index.do_find(&id)) {
            held->rel_ref(MERGE);
            why = std::string("step ") + s->id() + " is already held";
        }
        if (!why.empty()) break;
    }
    ZV_LOCK_RELEASE(index.lock, "global_steppath");
    // Storage is taken only if the checks above passed, and after the index lock is released; the
    // loop stops at the first step that fails.
    for (size_t i = 0; why.empty() && i < steps.size(); i++)
        if (steps[i]->allocateRunMach() != 0)
            why = std::string("step ") + steps[i]->id() + " has no storage for its machines";
    return why;
}

// The ids are copied first, so that the walk over the job's step list is over before the first
// step is terminated and no cursor has to outlive a termination. Each step is then looked up again
// by its id, and one that terminateFoundStep answers with false is passed over.
void terminatePrevious(cmJob *previous) REQUIRES(cm::thecm->Queues) {
    cm *process = cm::thecm;
    dprintfx(DBG_DETAIL, "Terminating job %s\n", previous->id());
    std::vector<string> ids;
    Job::step_cursor_t link = nullptr;
    for (JobStep *js = previous->getFirstJobStep(link); js != nullptr;
         js = previous->getNextJobStep(link))
        if (Step *s = dynamic_cast<Step *>(js)) ids.push_back(string(s->id()));
    for (const string &id : ids) {
        dprintfx(DBG_LOCKING, "%s: Attempting to acquire read lock for global_steppath", MERGE);
        cmStep *step = process->global_steppath.find_r(&id);
        dprintfx(DBG_LOCKING, "%s: Acquired, and released read lock for global_steppath", MERGE);
        if (!terminateFoundStep(step, id.c_str())) continue;
        step->rel_ref(MERGE);
    }
}

// Enters a job as a whole or not at all: reasons to refuse it are sought before jobpath is
// touched, and once the job is in there, a failing step is fatal. On return steps is empty, its
// references either released or handed on to fresh.
void mergeNewJob(cmJob *job, std::vector<cmStep *> &steps, SimpleVector<string> &ids,
                 std::vector<cmStep *> &fresh) REQUIRES(cm::thecm->Queues) {
    cm *process = cm::thecm;
    std::string why = refusal(steps);
    if (steps.empty()) why = "it has no step";
    if (!why.empty()) {
        dprintfx(DBG_ALWAYS, "Job %s is refused: %s.\n", job->id(), why.c_str());
        dropSteps(steps);
        return;
    }
    string job_id(job->id());
    ZV_LOCK_WRITE(process->jobpath.lock, "jobpath");
    int inserted = process->jobpath.do_enqueue(job, &job_id);
    ZV_LOCK_RELEASE(process->jobpath.lock, "jobpath");
    if (!inserted) {
        dprintfx(DBG_ALWAYS,
                 "Job %s is a duplicate after all, its already in jobpath Btree. Duplicate job "
                 "ignored.\n",
                 job->id());
        dprintfx(DBG_ALWAYS,
                 "Deleting duplicate job %s and its job steps in cm::process_received_steps.\n",
                 job->id());
        dropSteps(steps);
        return;
    }
    dprintfx(DBG_JOBQUEUE, "Job %s added to jobpath.\n", job->id());
    for (cmStep *s : steps) {
        // The refusals above leave nothing for which initialize can fail.
        if (s->initialize() != 0)
            QUEUES_FATAL("Step %s cannot be initialised after its job entered jobpath.", s->id());
        string id(s->id());
        ZV_LOCK_WRITE(process->global_steppath.lock, "global_steppath");
        if (!process->global_steppath.do_enqueue(s, &id))
            QUEUES_FATAL("Step %s already in step queue, but its job object is not found.",
                         s->id());
        ZV_LOCK_RELEASE(process->global_steppath.lock, "global_steppath");
        dprintfx(DBG_JOBQUEUE, "Step %s added to global_steppath.\n", s->id());
        s->recordJobKey();
        cm::processNewScaleAcrossStep(s);
        cm::thecm->add_step_queue(s);
        process->inbound_updated_queue = 1;
    }
    cm::check_new_steps(&ids);
    const bool copies = cmStep::queryCopies();
    for (cmStep *s : steps) {
        if (copies) s->copyStepForQuery(0);
        fresh.push_back(s);
    }
    steps.clear();
}

// Reconciles the received steps with the held ones of the same id, then discards the received
// ones. Held steps that the received job does not list are not touched.
void mergeKnownJob(cmJob *job, std::vector<cmStep *> &steps) REQUIRES(cm::thecm->Queues) {
    cm *process = cm::thecm;
    for (cmStep *&r : steps) {
        string id(r->id());
        cmStep *q = process->global_steppath.find_r(&id);
        // A step that is not held stays in the list and is dropped below; a known job gains no new
        // steps this way.
        if (q == nullptr) continue;
        cm::update_step_queue(q, r);
        if (job->receivedFromSendAllJobs()) cm::processDuplicateScaleAcrossStep(q, r);
        r->rel_ref(MERGE);
        q->rel_ref(MERGE);
        // The null marks a step whose reference is already released, so that the erase below keeps
        // dropSteps from releasing it again.
        r = nullptr;
    }
    dprintfx(DBG_ALWAYS,
             " Deleting duplicate job %s and its job steps in cm::process_received_steps.\n",
             job->id());
    steps.erase(std::remove(steps.begin(), steps.end(), nullptr), steps.end());
    dropSteps(steps);
}

}  // namespace

// A job passes the daemon check, has its steps collected and sorted, and is merged as new or
// known. Only after the whole list are the admissions settled and the window resources of new
// steps recovered, so fresh carries a reference to each new step until then.
void cm::process_received_steps(SimpleVector<cmJob *> *jobs) {
    std::vector<cmStep *> fresh;
    // The new steps' key exchanges, settled once the list is merged.
    AdmissionRun admissions(*thecm);
    for (int j = 0; j < jobs->size(); j++) {
        cmJob *job = (*jobs)[j];
        if (job == nullptr) continue;
        Job::step_cursor_t link = nullptr;
        JobStep *first = job->getFirstJobStep(link);
        // A distributed scale-across job is taken without regard to its daemon. A job skipped here
        // has had no step reference taken yet, so nothing has to be released.
        const bool distributed =
            first != nullptr && first->stepVars().scaleAcross() && job->isDistribute();
        if (!distributed && !scheddUp(job)) continue;

        std::vector<cmStep *> steps;
        for (JobStep *js = job->getFirstJobStep(link); js != nullptr;
             js = job->getNextJobStep(link)) {
            cmStep *s = dynamic_cast<cmStep *>(js);
            if (s == nullptr) continue;
            s->get_ref(MERGE);
            steps.push_back(s);
        }
        // The steps of a new job are filed in the order step_compare gives; equal ones keep the
        // order they have in the job.
        std::stable_sort(steps.begin(), steps.end(),
                         [](cmStep *a, cmStep *b) { return step_compare(a, b) < 0; });
        SimpleVector<string> ids(0, 5);
        for (cmStep *s : steps) ids.insert(string(s->id()));

        string job_id(job->id());
        cmJob *previous = thecm->jobpath.find_r(&job_id);
        // This concerns a recurring job whose id is already in jobpath. If the held occurrence can
        // be taken from inactivequeue, its steps are terminated and the received job may enter as
        // new. If not, the received job is marked duplicate and only reconciled. Other jobs keep
        // the duplicate mark they came with.
        if (first != nullptr && dynamic_cast<Step *>(first) != nullptr &&
            static_cast<Step *>(first)->recurring() && previous != nullptr) {
            if (!thecm->inactivequeue.dequeue(previous))
                job->jobDuplicate(1);
            else
                terminatePrevious(previous);
        }
        if (previous != nullptr) previous->rel_ref(MERGE);

        if (!job->isJobDuplicate())
            mergeNewJob(job, steps, ids, fresh);
        else
            mergeKnownJob(job, steps);
    }
    admissions.settle();
    for (cmStep *s : fresh) {
        if (!finished(s->state())) {
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            s->recoveryStepWindowResources();
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
        s->rel_ref(MERGE);
    }
}

// Here q is the held step and r the received one. The lock on q is kept until either return, so
// that its state stays the same between the comparison and the refiling.
void cm::update_step_queue(cmStep *q, cmStep *r) {
    cm *process = thecm;
    ZV_STEP_LOCK_WRITE(q->stepLock(), q->id());
    // A report for a flagged step ends its down state. A NOTQUEUED step leaves its queue and
    // records, then passes add_to_user again. The flag must be cleared before the step is filed,
    // because enqueue_step_idle turns an admitted step away while it is set.
    if (q->flags() & Step::FLAG_SCHEDD_DOWN) {
        if (q->state() == STATE_IDLE) {
            QUEUES_FATAL("Step %s schedd is down but step is IDLE.", q->id());
        } else if (q->state() == STATE_NOTQUEUED) {
            cm::thecm->dequeue_step(q);
            q->dequeue_usergroup_notqueued();
            q->clearMaxQueued();
            dprintfx(DBG_DETAIL, "Moving step %s to queued queue.\n", q->id());
            q->clearScheddDown();
            cm::thecm->add_to_user(q);
            cm::thecm->enqueue_step(q);
            process->inbound_updated_queue = 1;
        } else {
            q->clearScheddDown();
        }
    }
    q->cmStepFlags(cmStep::VERIFY_STEP, false);
    if (q->state() == STATE_REMOVE_PENDING) {
        ZV_STEP_LOCK_RELEASE(q->stepLock(), q->id());
        return;
    }
    const int received = r->state();
    const int reported = normaliseReported(received);
    // Written back, so that processDuplicateScaleAcrossStep later finds the normalised state in r.
    if (reported != received) r->state(static_cast<Step::state_code>(reported));
    if (reported != q->state()) {
        // Held RUNNING and reported HOLD gives ADOPT, which the next test lowers to REPORT; with
        // VACATE_PENDING reported, ADOPT stands and the step is refiled.
        Decision d = decide(q->state(), reported);
        // A state no queue files a known step under is only reported.
        if (d == ADOPT && !adoptable(reported)) d = REPORT;
        if (d == REPORT) {
            dprintfx(DBG_ALWAYS,
                     "Central Manager status (%d) for step %s differs from Schedd status (%d)\n",
                     static_cast<int>(q->state()), q->id(), reported);
        } else if (d == ADOPT) {
            // Taken over before the refiling, so that the step enters its new queue with the
            // return code it ended with.
            if (reported == STATE_COMPLETED) {
                q->rc(r->rc());
                q->setExitCodeForDstgSteps();
            }
            dprintfx(DBG_DETAIL, "Changing status of step %s from %d to %d.\n", q->id(),
                     static_cast<int>(q->state()), reported);
            // Filing goes by state, so the step leaves its queue while it still has the old state
            // and enters the next one with the new state. Changed earlier, the state would no
            // longer match the queue the step is in.
            cm::thecm->dequeue_step(q);
            q->state(static_cast<Step::state_code>(reported));
            // A step that ended leaves the wall-clock queues, one that runs
            // now waits there for its limits.
            if (process->the_scheduler != nullptr) process->the_scheduler->manage_wallclockqueue(q);
            cm::thecm->enqueue_step(q);
            process->inbound_updated_queue = 1;
        }
    }
    ZV_STEP_LOCK_RELEASE(q->stepLock(), q->id());
}
