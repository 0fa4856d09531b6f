#include "cm/qryhelper/JobMirror.h"

#include <algorithm>
#include <vector>

#include "cm/core/cm.h"
#include "cm/qryhelper/MirroredStep.h"
#include "cm/step/StepOwnerIndex.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

namespace {
const char *const LABEL = "static void cm::negotiateThread(void*)";

// Whether nothing but its job's list holds a step of the job. The counts'
// acquire reads put what a query did with the job before it gave back its
// last step reference ahead of the job's end, as a reference taken and given
// back ordered it, without two changes of each step's count (and their trace
// lines).
bool unheld(cmJob *job) {
    Job::step_cursor_t link = nullptr;
    for (JobStep *js = job->getFirstJobStep(link); js != nullptr; js = job->getNextJobStep(link))
        if (js->display_ref() > 1) return false;
    return true;
}
}  // namespace

void JobMirror::enter(Job *fetched_job) {
    cmJob *job = dynamic_cast<cmJob *>(fetched_job);
    if (job == nullptr) return;
    taken.push_back(job);
    string key(job->id());
    if (!aside_jobs.do_enqueue(job, &key)) {
        cmJob *earlier = aside_jobs.do_find(&key);
        aside_jobs.dequeue(&key);
        aside_jobs.do_enqueue(job, &key);
        auto at = std::find(taken.rbegin(), taken.rend(), earlier);
        refused.emplace_back(static_cast<size_t>(taken.rend() - at) - 1, earlier);
        // Still held by the fetch's reference, in taken.
        earlier->rel_ref(LABEL);
    }
    // The job's steps in their order, nearly always the path's, so the
    // owner index mostly files each at its end: a step displaces one of an
    // earlier job, and of the job's own with one identifier the first stays.
    std::vector<cmStep *> own;
    Job::step_cursor_t link = nullptr;
    for (JobStep *js = job->getFirstJobStep(link); js != nullptr; js = job->getNextJobStep(link)) {
        cmStep *step = mirroredStep(js);
        if (step == nullptr) continue;
        string id(step->id());
        if (!aside_steps.do_enqueue(step, &id)) {
            if (std::any_of(own.begin(), own.end(),
                            [&](cmStep *first) { return strcmpx(first->id(), id.c_str()) == 0; }))
                continue;
            aside_steps.dequeue(&id);
            aside_steps.do_enqueue(step, &id);
        }
        own.push_back(step);
    }
}

void JobMirror::rebuild(UiList<Job> &fetched) {
    while (Job *job = fetched.delete_last()) enter(job);
    publish();
}

void JobMirror::publish() {
    // The new indexes were filled aside; while the locks are held only the
    // two indexes' roots change hands, and the old ones are taken apart
    // after them.
    BTreeManager<cmJob, string> &jobs = aside_jobs;
    BTreeManager<cmStep, string> &steps = aside_steps;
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
    std::sort(refused.begin(), refused.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &copy : refused) {
        copy.second->get_ref(LABEL);
        retired_jobs.push_back(copy.second);
    }
    refused.clear();
    BT_Path::Level at_step;
    for (cmStep *step = steps.first(at_step); step != nullptr; step = steps.next(at_step))
        step->rel_ref(LABEL);
    steps.do_destroy();
    // The fetch's references: each job entered is held by jobpath, each
    // refused one by the retired list.
    for (cmJob *job : taken) job->rel_ref(LABEL);
    taken.clear();
    reclaim();
}

void JobMirror::discard() {
    BT_Path::Level at_job;
    for (cmJob *job = aside_jobs.first(at_job); job != nullptr; job = aside_jobs.next(at_job))
        job->rel_ref(LABEL);
    aside_jobs.do_destroy();
    BT_Path::Level at_step;
    for (cmStep *step = aside_steps.first(at_step); step != nullptr;
         step = aside_steps.next(at_step))
        step->rel_ref(LABEL);
    aside_steps.do_destroy();
    refused.clear();
    for (auto job = taken.rbegin(); job != taken.rend(); ++job) {
        // The steps' references on their job first: they hold it.
        Job::step_cursor_t link = nullptr;
        for (JobStep *js = (*job)->getFirstJobStep(link); js != nullptr;
             js = (*job)->getNextJobStep(link)) {
            cmStep *step = mirroredStep(js);
            if (step == nullptr || step->cm_job == nullptr) continue;
            step->cm_job = nullptr;
            (*job)->rel_ref(LABEL);
        }
        (*job)->rel_ref(LABEL);
    }
    taken.clear();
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
            cmStep *step = mirroredStep(js);
            if (step == nullptr || step->cm_job != job) continue;
            step->cm_job = nullptr;
            job->rel_ref(LABEL);
        }
        job->rel_ref(LABEL);
    }
    retired_jobs.swap(held);
}
