// The helper's mirror of the central manager's jobs: jobpath and
// global_steppath of the process, each entry with the index's reference,
// each mirrored step holding its job (cmStep::cm_job, referenced).
//
// A job and its steps hold each other (the job's step list, the step's
// cm_job), so a job taken out of the mirror is not simply released: it is
// retired, and reclaimed (the steps' job references given back first) once
// no step of it is held by anyone but its job, that is once no query that
// is answering still holds one of its steps. Until then the query sends it
// whole, as it was when selected.
//
// Used by the refresh thread alone; the retired list and the indexes
// filled aside have no lock taken: no other thread reaches them.
#pragma once

#include <utility>
#include <vector>

#include "cm/step/StepOwnerIndex.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"

class Job;

class JobMirror {
public:
    // Files one fetched job and its steps into the new indexes, taking over
    // the fetch's reference on the job, while the rest of the fetch is
    // still decoded. Of two jobs (or steps) with one identifier the last
    // fetched stays, and of two steps with one identifier in one job the
    // first. Takes no lock: no other thread reaches the new indexes.
    void enter(Job *fetched);
    // Replaces the mirror by the jobs entered since the last publish or
    // discard. Takes global_steppath, then jobpath, both for write (the lock
    // order of the queries, which read global_steppath before jobpath) only
    // to swap in the indexes filled before them (BTreeManager::do_swap): a
    // query sees the old mirror or the new one, whole. The old indexes are
    // taken apart, their references given back and retired jobs reclaimed
    // after.
    void publish();
    // Gives back the jobs entered since the last publish, the last fetched
    // first: the mirror stays as it is.
    void discard();
    // enter for each job of fetched (the last fetched at its front), then
    // publish; the list is emptied.
    void rebuild(UiList<Job> &fetched);
    // Retired jobs not reclaimed yet.
    int retired() const { return static_cast<int>(retired_jobs.size()); }

private:
    void reclaim();

    // Filled with the fetched jobs and swapped with the mirror's; after the
    // swap they hold the old mirror until it is taken apart, and are empty
    // between refreshes. Kept from one refresh to the next so the owner
    // index's table keeps its size instead of growing again step by step.
    BTreeManager<cmJob, string> aside_jobs{job_id_compare};
    BTreeManager<cmStep, string> aside_steps{step_id_compare};
    StepOwnerIndex aside_owners{aside_steps};

    // The jobs entered since the last publish or discard, in the order
    // fetched, each with the fetch's reference.
    std::vector<cmJob *> taken;
    // Those a later copy displaced from aside_jobs, with their place in
    // taken: retired with the old mirror, the last fetched first.
    std::vector<std::pair<size_t, cmJob *>> refused;

    // Each with one reference of the mirror's.
    std::vector<cmJob *> retired_jobs;
};
