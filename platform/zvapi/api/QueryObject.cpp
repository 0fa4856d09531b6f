#include "platform/zvapi/api/QueryObject.h"

#include <cstdlib>
#include <cstring>

#include "lib/api/zvapi.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"

namespace {

const char *const LABEL = "QueryObject";

// A heap copy into *out; -2 without one.
int copyText(const char *text, void *out) {
    char *copy = strdup(text != nullptr ? text : "");
    if (copy == nullptr) return -2;
    *static_cast<char **>(out) = copy;
    return 0;
}

int copyInt(int value, void *out) {
    *static_cast<int *>(out) = value;
    return 0;
}

int copyObject(void *object, void *out) {
    *static_cast<void **>(out) = object;
    return 0;
}

}  // namespace

QueryObject::QueryObject(Job *job) : _kind(JOB), _job(job) {
    _job->get_ref(LABEL);
    Job::step_cursor_t link = nullptr;
    for (JobStep *js = job->getFirstJobStep(link); js != nullptr; js = job->getNextJobStep(link))
        if (auto *step = dynamic_cast<Step *>(js))
            _members.push_back(std::unique_ptr<QueryObject>(new QueryObject(step)));
}

QueryObject::~QueryObject() {
    _members.clear();
    if (_job != nullptr) _job->rel_ref(LABEL);
}

int QueryObject::getData(int code, void *out) {
    if (out == nullptr) return -1;
    return _kind == JOB ? jobData(code, out) : stepData(code, out);
}

int QueryObject::jobData(int code, void *out) {
    switch (code) {
        case ZV_JobName:
            return copyText(_job->id(), out);
        case ZV_JobSubmitHost:
            return copyText(_job->scheddHost().c_str(), out);
        case ZV_JobOwner:
            return copyText(_job->credentialUser().c_str(), out);
        case ZV_JobNumber:
            return copyInt(_job->number(), out);
        case ZV_JobStepCount:
            return copyInt(static_cast<int>(_members.size()), out);
        case ZV_JobGetFirstStep:
            _cursor = 0;
            [[fallthrough]];
        case ZV_JobGetNextStep:
            if (_cursor >= _members.size()) return copyObject(nullptr, out);
            return copyObject(_members[_cursor++].get(), out);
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
            if (copyText(machines[static_cast<int>(_cursor)].c_str(), out) != 0) return -2;
            _cursor++;
            return 0;
        default:
            return -1;
    }
}
