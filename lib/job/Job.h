// Bodies: lib/job/Job.cpp (own), platform/zvapi/job/Job.cpp.
// A job: the steps one submission made, known by its identifier (the
// job-queue daemon's host and the job's number there). The central manager's
// own job (cmJob) derives from it.
#pragma once

#include <ctime>
#include <string>

#include "lib/job/Credential.h"
#include "lib/job/JobStep.h"
#include "lib/sdo/Context.h"
#include "lib/sdo/RefCount.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"

class ClusterInfo;

class Job : public Context {
public:
    typedef UiList<JobStep>::cursor_t step_cursor_t;

    Job();
    ~Job() override;

    // The creator the library uses for every job it builds; a program
    // installs its own to have its subclass made. Null makes a plain Job.
    static Job *(*_allocFcn)();
    static Job *createNew();

    ZV_Type sub_type() override { return ZV_JobType; }
    const char *type_name() const override { return "Job"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    // What fetch gives, written without an element.
    int write_variable(NetStream &s, ZV_Specification spec) override;
    int do_insert(ZV_Specification spec, Element *el) override;
    // A step beyond MAX_RECEIVED_STEPS fails the read before it is made.
    int decode(ZV_Specification spec, NetStream &s) override;
    // Decoding reads the job's own attributes of their own kind straight
    // into their fields, as do_insert stores them; the rest through decode.
    int route(NetStream &s) override;
    // The job's own attributes, then each step as a ZV_VarJobSteps pair in
    // list order.
    int encode(NetStream &s) override;
    // A received job holds at most this many steps.
    static constexpr int MAX_RECEIVED_STEPS = 65536;

    // Log every change under DBG_REFCOUNT as "+REF(JOB)" / "-REF(JOB)", the
    // job named by its identifier and address; the last rel_ref deletes it.
    int get_ref(const char *label) override;
    int rel_ref(const char *label) override;

    // "<job-queue daemon host>.<number>", rebuilt by createId.
    const char *id() const { return _id.c_str(); }
    // The name the logs give the job: its identifier.
    const char *name() const { return _id.c_str(); }
    // The user the job's credential names; empty when none came.
    const string &credentialUser() const { return _credential_user; }
    void credentialUser(const char *user) { _credential_user = user; }

    // The job lock ("cmJob for job %s"): the job's own counters. The step
    // list has a lock of its own ("Lock Step list lock for Job %s").
    Semaphore &jobLock() { return job_lock; }
    Semaphore &stepListLock() { return step_list_lock; }
    void createId();
    int number() const { return _number; }
    void number(int n) { _number = n; }
    const string &scheddHost() const { return _schedd_host; }
    void scheddHost(const char *host) { _schedd_host = host; }
    time_t queued() const { return _queued; }
    void queued(time_t t) { _queued = t; }

    time_t completed() const { return _completed; }
    void completed(time_t t) { _completed = t; }
    const string &submitHost() const { return _submit_host; }
    void submitHost(const char *host) { _submit_host = host; }
    // The name its job command file gives the job; empty for none.
    const string &jobName() const { return _job_name; }
    void jobName(const char *text) { _job_name = text; }
    // Who the submitting process was.
    Credential &credential() { return _credential; }
    // The lines of the job command file that are no directive, each ended
    // by a newline: the job's script.
    const std::string &script() const { return _script; }
    void script(std::string text) { _script = std::move(text); }

    // The job's steps in submission order; the job holds one reference on
    // each.
    UiList<JobStep> &stepList() { return _step_list; }
    void addStep(JobStep *step);
    // Takes the step off the list and releases the list's reference; 0 when
    // the step is not on it. The caller holds the step-list lock.
    int removeStep(JobStep *step);
    JobStep *getFirstJobStep(step_cursor_t &link) {
        _step_list.reset(link);
        return _step_list.next(link);
    }
    JobStep *getNextJobStep(step_cursor_t &link) { return _step_list.next(link); }
    int stepCount() const { return _step_list.size(); }
    // The job's coscheduled steps (their variables' coschedule flag), in
    // job order and whatever their state; null at the end. The caller
    // holds the step-list lock or keeps the list from changing.
    JobStep *getFirstCoscheduleStep(step_cursor_t &link);
    JobStep *getNextCoscheduleStep(step_cursor_t &link);

    // Where a job that travels between clusters comes from and is going;
    // null for a job that carries none. Owned: setting deletes the one
    // before.
    ClusterInfo *clusterInfo() { return _cluster_info; }
    void clusterInfo(ClusterInfo *info);
    // What kind of job the steps make (ZV_VarJobStepType); a value outside
    // the kinds fails the read.
    enum step_type_t : int { BATCH = 0, INTERACTIVE = 1 };
    step_type_t step_type() const { return _step_type; }
    void step_type(step_type_t t) { _step_type = t; }
    // The cluster the job was submitted on, as its stream carries it
    // (ZV_VarJobSubmittingCluster); empty for a job of this cluster.
    string submittingCluster();

    // Whether the job is to be distributed to other clusters, as its first
    // step's variables say; false without steps.
    bool isDistribute();

private:
    static const ZV_Specification ATTRIBUTES[];
    static constexpr RefTrace REF_TRACE{"JOB"};

    // The identifier and the address, as the reference lines name the job.
    string refIdentity() const;
    // One attribute read by route; its identifier is read already.
    int decodeOwn(ZV_Specification spec, NetStream &s);
    // ZV_VarJobSubmittingCluster as received: empty drops the cluster data.
    void storeSubmittingCluster(const string &name);

    int _number;
    string _schedd_host;
    time_t _queued;
    string _id;
    string _credential_user;
    time_t _completed = 0;
    string _submit_host;
    string _job_name;
    Credential _credential;
    std::string _script;
    Semaphore job_lock;
    Semaphore step_list_lock;
    // State below is protected by step_list_lock where steps are removed.
    UiList<JobStep> _step_list;
    ClusterInfo *_cluster_info = nullptr;  // owned
    step_type_t _step_type = BATCH;
};
