/*
 * Answers zv_get_data requests on one decoded object of a query's answer. getData picks a routine
 * by the object's kind, and that routine turns the code into a heap copy of a text, an integer, or
 * a pointer to a contained object, written through the untyped out. A single cursor is shared by
 * the first and next codes, so one object supports one walk at a time. The wrapped object is held
 * by the reference taken at construction, and the contained wrappers live as long as this one.
 */
#include "platform/zvapi/api/QueryObject.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/api/OstrabStat.h"
#include "lib/api/zvapi.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvMachine.h"
#include "lib/job/Job.h"
#include "lib/job/JobSummary.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"

namespace {

const char *const LABEL = "QueryObject";

// A heap copy into *out; -2 without one.
int copyText(const char *text, void *out) {
    // A null text is copied as an empty string, so a caller that gets 0 can read the result. The
    // copy comes from strdup, so it belongs to whoever receives it and is released with free.
    char *copy = strdup(text != nullptr ? text : "");
    if (copy == nullptr) return -2;
    *static_cast<char **>(out) = copy;
    return 0;
}

int copyInt(int value, void *out) {
    *static_cast<int *>(out) = value;
    return 0;
}

// The pointer handed out is borrowed: the parent's _members still own it, and it dies with the
// parent. Null is a valid value here and marks the end of a walk.
int copyObject(void *object, void *out) {
    *static_cast<void **>(out) = object;
    return 0;
}

}  // namespace

QueryObject::QueryObject(Job *job) : _kind(JOB), _context(job) {
    _context->get_ref(LABEL);
    // A negative count is raised to 0 first, since cast to size_t it would ask for an enormous
    // reservation.
    _members.reserve(static_cast<size_t>(std::max(job->stepCount(), 0)));
    Job::step_cursor_t link = nullptr;
    // The step wrappers take no reference of their own: they rely on the one held on the job.
    // Their constructor is private, which is why new is used in place of make_unique, which could
    // not reach it.
    for (JobStep *js = job->getFirstJobStep(link); js != nullptr; js = job->getNextJobStep(link))
        if (auto *step = dynamic_cast<Step *>(js))
            _members.push_back(std::unique_ptr<QueryObject>(new QueryObject(step)));
}

QueryObject::QueryObject(ZvMachine *machine) : _kind(MACHINE), _context(machine) {
    _context->get_ref(LABEL);
}

QueryObject::QueryObject(ZvCluster *cluster) : _kind(CLUSTER), _context(cluster) {
    _context->get_ref(LABEL);
}

QueryObject::QueryObject(JobSummary *summary) : _kind(SUMMARY), _context(summary) {
    _context->get_ref(LABEL);
}

QueryObject::QueryObject(OstrabStat *stat) : _kind(OSTRAB_STAT), _context(stat) {
    _context->get_ref(LABEL);
}

QueryObject::QueryObject(const string &group_name, Members machines)
    : _kind(MACHINE_GROUP), _group_name(group_name), _members(std::move(machines)) {}

QueryObject::~QueryObject() {
    // The step wrappers point into the job without a reference, so they go before the reference
    // that may be the job's last. A machine group has no context and skips the release.
    _members.clear();
    if (_context != nullptr) _context->rel_ref(LABEL);
}

Job *QueryObject::job() const {
    return _kind == JOB ? static_cast<Job *>(_context) : nullptr;
}

ZvMachine *QueryObject::machine() const {
    return _kind == MACHINE ? static_cast<ZvMachine *>(_context) : nullptr;
}

ZvCluster *QueryObject::cluster() const {
    return _kind == CLUSTER ? static_cast<ZvCluster *>(_context) : nullptr;
}

JobSummary *QueryObject::summary() const {
    return _kind == SUMMARY ? static_cast<JobSummary *>(_context) : nullptr;
}

OstrabStat *QueryObject::ostrabStat() const {
    return _kind == OSTRAB_STAT ? static_cast<OstrabStat *>(_context) : nullptr;
}

int QueryObject::getData(int code, void *out) {
    // The one null check for all the routines below, which write through out unchecked.
    if (out == nullptr) return -1;
    switch (_kind) {
        case JOB:
            return jobData(code, out);
        case STEP:
            return stepData(code, out);
        case MACHINE:
            return machineData(code, out);
        case MACHINE_GROUP:
            return groupData(code, out);
        case CLUSTER:
            return clusterData(code, out);
        case SUMMARY:
            return summaryData(code, out);
        case OSTRAB_STAT:
            return -1;
    }
    return -1;
}

// Returns 0 even at the end, where *out becomes null. With two members, first gives member 0 and
// leaves the cursor at 1, next gives member 1 and leaves it at 2, and a further next gives null.
// On a new object, a next with no first before it starts at member 0.
int QueryObject::walk(bool first, void *out) {
    if (first) _cursor = 0;
    if (_cursor >= _members.size()) return copyObject(nullptr, out);
    return copyObject(_members[_cursor++].get(), out);
}

int QueryObject::jobData(int code, void *out) {
    Job *j = job();
    switch (code) {
        case ZV_JobName:
            return copyText(j->id(), out);
        case ZV_JobSubmitHost:
            return copyText(j->scheddHost().c_str(), out);
        case ZV_JobOwner:
            return copyText(j->credentialUser().c_str(), out);
        case ZV_JobNumber:
            return copyInt(j->number(), out);
        case ZV_JobStepCount:
            // Counts the wrapped steps, so the number agrees with what the walk below hands out.
            return copyInt(static_cast<int>(_members.size()), out);
        case ZV_JobGetFirstStep:
        case ZV_JobGetNextStep:
            return walk(code == ZV_JobGetFirstStep, out);
        default:
            return -1;
    }
}

int QueryObject::stepData(int code, void *out) {
    const Vector<string> &machines = _step->runningOn();
    switch (code) {
        case ZV_StepID:
            return copyText(_step->id(), out);
        case ZV_StepState:
            return copyInt(_step->state(), out);
        case ZV_StepJobClass:
            return copyText(_step->stepVars().jobClass().c_str(), out);
        case ZV_StepMachineCount:
            return copyInt(machines.size(), out);
        case ZV_StepGetFirstMachine:
            _cursor = 0;
            [[fallthrough]];
        case ZV_StepGetNextMachine:
            if (_cursor >= static_cast<size_t>(machines.size())) return copyObject(nullptr, out);
            // The cursor moves only after the copy succeeded, so a next code repeated after -2
            // gets the same machine name rather than skipping it.
            if (copyText(machines[static_cast<int>(_cursor)].c_str(), out) != 0) return -2;
            _cursor++;
            return 0;
        default:
            return -1;
    }
}

int QueryObject::machineData(int code, void *out) {
    ZvMachine *m = machine();
    switch (code) {
        case ZV_MachineName:
            return copyText(m->name(), out);
        case ZV_MachineScheddState:
            return copyInt(m->get_schedd_state(), out);
        case ZV_MachineScheddRunsHere:
            return copyInt(m->get_schedd_runs_here(), out);
        case ZV_MachineStartdState:
            return copyText(m->get_startd_state().c_str(), out);
        case ZV_MachineStartdRunsHere:
            return copyInt(m->get_startd_runs_here(), out);
        default:
            return -1;
    }
}

int QueryObject::groupData(int code, void *out) {
    switch (code) {
        case ZV_MachineGroupName:
            return copyText(_group_name.c_str(), out);
        case ZV_MachineGroupNumMachs:
            return copyInt(static_cast<int>(_members.size()), out);
        case ZV_MachineGroupGetFirstMachine:
        case ZV_MachineGroupGetNextMachine:
            return walk(code == ZV_MachineGroupGetFirstMachine, out);
        default:
            return -1;
    }
}

int QueryObject::clusterData(int code, void *out) {
    ZvCluster *c = cluster();
    switch (code) {
        case ZV_ClusterName:
            return copyText(c->getMyName().c_str(), out);
        case ZV_ClusterCentralManager:
            return copyText(c->get_central_manager().c_str(), out);
        default:
            return -1;
    }
}

int QueryObject::summaryData(int code, void *out) {
    JobSummary *j = summary();
    switch (code) {
        case ZV_JobSummaryName:
            return copyText(j->name.c_str(), out);
        case ZV_JobSummaryRunningCount:
            return copyInt(j->running, out);
        case ZV_JobSummaryPendingCount:
            return copyInt(j->pending, out);
        case ZV_JobSummaryWaitingCount:
            return copyInt(j->waiting, out);
        case ZV_JobSummaryHeldCount:
            return copyInt(j->held, out);
        case ZV_JobSummaryPreemptedCount:
            return copyInt(j->preempted, out);
        default:
            return -1;
    }
}
