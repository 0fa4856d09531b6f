#include "cm/qryhelper/JobMirror.h"

#include <vector>

#include "cm/core/cm.h"
#include "cm/step/StepOwnerIndex.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {
const char *const LABEL = "static void cm::negotiateThread(void*)";

// Whether nothing but its job's list holds a step of the job. Counted with
// a reference taken and given back, not a plain read: the exchange orders
// what a query did with the job before its last step reference went ahead
// of the job's end.
bool unheld(cmJob *job) {
    Job::step_cursor_t link = nullptr;
    for (JobStep *js = job->getFirstJobStep(link); js != nullptr; js = job->getNextJobStep(link)) {
        int holders = js->get_ref(LABEL) - 1;
        js->rel_ref(LABEL);
        if (holders > 1) return false;
    }
    return true;
}
}  // namespace

void JobMirror::rebuild(UiList<Job> &fetched) {
    // The new indexes are filled aside, swapped in under the write locks
    // and the old ones taken apart after them: while the locks are held
    // only the two indexes' roots change hands.
    BTreeManager<cmJob, string> &jobs = aside_jobs;
    BTreeManager<cmStep, string> &steps = aside_steps;
    std::vector<cmJob *> taken, refused;
    while (Job *fetched_job = fetched.delete_first()) {
        cmJob *job = dynamic_cast<cmJob *>(fetched_job);
        if (job == nullptr) continue;
        taken.push_back(job);
        string key(job->id());
        // Refused as a second copy: retired with the old mirror.
        if (!jobs.do_enqueue(job, &key)) refused.push_back(job);
        Job::step_cursor_t link = nullptr;
        for (JobStep *js = job->getFirstJobStep(link); js != nullptr;
             js = job->getNextJobStep(link)) {
            cmStep *step = dynamic_cast<cmStep *>(js);
            if (step == nullptr) continue;
            string id(step->id());
            steps.do_enqueue(step, &id);
        }
    }

    cm *c = cm::thecm;
    ZV_LOCK_WRITE(c->global_steppath.lock, "global_steppath");
    ZV_LOCK_WRITE(c->jobpath.lock, "jobpath");
    dprintfx(DBG_TRANSACTION, "Update jobpath and global_steppath: BEGIN.\n");
    c->jobpath.do_swap(jobs);
    c->global_steppath.do_swap(steps);
    dprintfx(DBG_TRANSACTION, "Update jobpath and global_steppath: END.\n");
    ZV_LOCK_RELEASE(c->jobpath.lock, "jobpath");
    ZV_LOCK_RELEASE(c->global_steppath.lock, "global_steppath");

    // jobs and steps now hold the old mirror. Each old step is still held
    // by its job, retired here.
    BT_Path::Level at_job;
    for (cmJob *job = jobs.first(at_job); job != nullptr; job = jobs.next(at_job))
        retired_jobs.push_back(job);
    jobs.do_destroy();
    for (cmJob *job : refused) {
        job->get_ref(LABEL);
        retired_jobs.push_back(job);
    }
    BT_Path::Level at_step;
    for (cmStep *step = steps.first(at_step); step != nullptr; step = steps.next(at_step))
        step->rel_ref(LABEL);
    steps.do_destroy();
    // The fetch's references: each job entered is held by jobpath, each
    // refused one by the retired list.
    for (cmJob *job : taken) job->rel_ref(LABEL);
    reclaim();
}

void JobMirror::reclaim() {
    std::vector<cmJob *> held;
    for (cmJob *job : retired_jobs) {
        if (!unheld(job)) {
            held.push_back(job);
            continue;
        }
        // Out of every index and held by no query: nothing else reaches it.
        Job::step_cursor_t link = nullptr;
        for (JobStep *js = job->getFirstJobStep(link); js != nullptr;
             js = job->getNextJobStep(link)) {
            cmStep *step = dynamic_cast<cmStep *>(js);
            if (step == nullptr || step->cm_job != job) continue;
            step->cm_job = nullptr;
            job->rel_ref(LABEL);
        }
        job->rel_ref(LABEL);
    }
    retired_jobs.swap(held);
}
