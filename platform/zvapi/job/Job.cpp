// The library's part of a job: its construction, its creator, its identifier
// and its stream form (number, queue date, job-queue daemon host). The steps
// are not part of the stream form yet.
#include "lib/job/Job.h"

#include "lib/config/ClusterInfo.h"

Job *(*Job::_allocFcn)() = nullptr;

Job *Job::createNew() {
    return _allocFcn != nullptr ? _allocFcn() : new Job;
}

Job::Job()
    : _number(0),
      _queued(0),
      job_lock(1, 0, Semaphore::SEM_DEFAULT),
      step_list_lock(1, 0, Semaphore::SEM_DEFAULT) {
    attribute_list = ATTRIBUTES;
}

Job::~Job() {
    while (JobStep *step = _step_list.delete_first()) step->rel_ref(__PRETTY_FUNCTION__);
    delete _cluster_info;
}

const ZV_Specification Job::ATTRIBUTES[] = {ZV_VarJobNumber, ZV_VarJobQDate, ZV_VarJobSchedd,
                                            ZV_VarJobCredential, ZV_SpecEnd};

void Job::createId() {
    _id = _schedd_host + "." + string(_number);
}

void Job::addStep(JobStep *step) {
    step->get_ref(__PRETTY_FUNCTION__);
    step->job(this);
    _step_list.insert_last(step);
}

int Job::removeStep(JobStep *step) {
    step_cursor_t link = nullptr;
    for (JobStep *s = getFirstJobStep(link); s != nullptr; s = getNextJobStep(link)) {
        if (s != step) continue;
        _step_list.delete_next(link);
        step->job(nullptr);
        step->rel_ref(__PRETTY_FUNCTION__);
        return 1;
    }
    return 0;
}

Element *Job::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarJobNumber:
            return Element::allocate_int(_number);
        case ZV_VarJobQDate:
            return Element::allocate_int64(_queued);
        case ZV_VarJobSchedd:
            return Element::allocate_string(_schedd_host.c_str());
        case ZV_VarJobCredential:
            return Element::allocate_string(_credential_user.c_str());
        default:
            return Context::fetch(spec);
    }
}

int Job::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarJobNumber:
            _number = el->to_int();
            createId();
            return 1;
        case ZV_VarJobQDate:
            _queued = static_cast<time_t>(el->to_int64());
            return 1;
        case ZV_VarJobSchedd:
            el->to_string(_schedd_host);
            createId();
            return 1;
        case ZV_VarJobCredential:
            el->to_string(_credential_user);
            return 1;
        default:
            return Context::do_insert(spec, el);
    }
}
