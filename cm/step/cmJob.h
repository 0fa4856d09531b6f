// The central manager's job: every job the library builds in the central
// manager is one (cm::allocJob). It counts its steps to know when none is
// left to schedule (the inactive queue) and when it may be forgotten
// (jobpath).
//
// Locks: the job lock ("cmJob for job %s") guards steps_total,
// steps_active and _received_flags; job_new, job_completed and
// job_terminated expect the queues lock of cm held and take the job lock
// themselves; job_terminated takes the jobpath lock inside it and, with
// the job's last step gone, the step-list lock after the job lock.
#pragma once

#include <sys/time.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "lib/fwork/NetStream.h"
#include "lib/job/Job.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/String.h"

class cmStep;

class cmJob : public Job {
public:
    cmJob();
    ~cmJob() override;

    void job_new();
    // The steps still active.
    int job_completed();
    // One step of the job is gone for good; with the last one the job
    // leaves the inactive queue and jobpath and gives up its steps. The
    // caller holds a reference on the job across the call.
    void job_terminated();
    // The job's coscheduled steps that are not completed, removed, canceled
    // or not run; null at the end.
    cmStep *getFirstCoscheduleStep(step_cursor_t &link);
    cmStep *getNextCoscheduleStep(step_cursor_t &link);
    // The job encoded for another cluster with the route word at protocol
    // version 234, or null. The caller owns the record and frees its dptr
    // with free(). Takes the job lock for read.
    datum *prepareMap(int route);
    // Refreshes the query copy of each of the job's steps that has one, for
    // a query about to send the job; callers test the query-copy setting.
    // Takes the step-list lock (read) and each step's step_for_query_lock.
    void copyStepsForQuery();

    // The attribute named by a finished step's name, read by the dependency
    // expressions of the job's later steps; its own lock, taken alone.
    void setStepAttribute(const char *step_name, int value);
    // A text attribute: "machine." and a step's name names the machine the
    // step runs on, or is empty for a step that will not run.
    void setStepAttribute(const char *name, const string &text);
    // A step attribute by name, else the job's own variables.
    Element *fetch(const char *name) override;
    using Job::fetch;

    int isJobDuplicate() const { return (_received_flags & 0x1) != 0; }
    void jobDuplicate(int on) {
        _received_flags = on ? (_received_flags | 0x1) : (_received_flags & ~0x1);
    }
    int receivedFromSendAllJobs() const { return (_received_flags & 0x2) != 0; }
    void receivedFromSendAllJobs(int) { _received_flags |= 0x2; }
    int stepsTotal() const { return steps_total; }
    int stepsActive() const { return steps_active; }

    void *job_context;
    timeval inactive_stamp;

private:
    // Gives up the step list's references; the job's steps end with their
    // last holder and the job with its last step. Takes the step-list lock.
    void releaseSteps();
    cmStep *skipFinished(JobStep *from, step_cursor_t &link);

    int steps_total;   // guarded by the job lock
    int steps_active;  // guarded by the job lock
    int _received_flags;
    std::mutex step_attributes_mtx;
    // Guarded by step_attributes_mtx; made at the first attribute (a job
    // without dependent steps sets none).
    using StepAttributes = std::map<std::string, std::variant<int, std::string> >;
    std::unique_ptr<StepAttributes> step_attributes;
};

// Order of jobpath: the job in the tree first, the searched identifier
// (a string) second; -1, 0 or 1.
int job_id_compare(void *in_tree, void *id);
// Jobs by identifier.
int job_compare(void *in_tree, void *other);
// The time order of the inactive queue is in cm/timed/ThreadQueues.h.

// A job that must be in jobpath and is not ends the process.
template <>
struct BTreeGetAbsent<cmJob, string> {
    static cmJob *absent(BTreePath<cmJob, string> &, BT_Path::Level &, const string *key) {
        btree_get_fatal("cmJob", key->c_str());
    }
};
