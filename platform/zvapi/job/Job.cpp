// The library's part of a job: its construction, its creator, its identifier
// and the reading of its stream form (number, queue date, job-queue daemon
// host, credential user, submitting cluster, then its steps; its writing is
// in JobWrite.cpp).
#include "lib/job/Job.h"

#include <charconv>
#include <cstdint>

#include "lib/config/ClusterInfo.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/sdo/ElementRead.h"

// When set, this function makes the jobs for createNew, so a program can have its own kind of job
// built wherever the library creates one.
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

// Gives back the reference addStep took for each step; a step that others still hold lives on.
Job::~Job() {
    while (JobStep *step = _step_list.delete_first()) step->rel_ref(__PRETTY_FUNCTION__);
    delete _cluster_info;
}

// ZV_SpecEnd closes the list. The steps are not in it, although do_insert accepts them under
// ZV_VarJobSteps.
const ZV_Specification Job::ATTRIBUTES[] = {ZV_VarJobNumber,
                                            ZV_VarJobQDate,
                                            ZV_VarJobSchedd,
                                            ZV_VarJobCredential,
                                            ZV_VarJobSubmittingCluster,
                                            ZV_VarJobStepType,
                                            ZV_SpecEnd};

string Job::submittingCluster() {
    return _cluster_info != nullptr ? _cluster_info->submitting_cluster : string();
}

// Made twice for each job read (its number, then its host): the dot and
// the number written on the stack and joined to the host once.
void Job::createId() {
    // Room for the dot, the 11 characters a 32-bit number needs at most, and the terminator, which
    // to_chars does not write itself. Host "n1" and number 42 give "n1.42".
    char number[16] = ".";
    *std::to_chars(number + 1, number + sizeof number - 1, _number).ptr = '\0';
    _id = _schedd_host + number;
}

void Job::addStep(JobStep *step) {
    // The job holds its own reference for as long as the step is in the list; removeStep or the
    // destructor gives it back.
    step->get_ref(__PRETTY_FUNCTION__);
    step->job(this);
    _step_list.insert_last(step);
}

// Returns 0 and changes nothing when the step is not in this job.
int Job::removeStep(JobStep *step) {
    step_cursor_t link = nullptr;
    for (JobStep *s = getFirstJobStep(link); s != nullptr; s = getNextJobStep(link)) {
        if (s != step) continue;
        _step_list.delete_next(link);
        step->job(nullptr);
        // Comes last because it may free the step. The return right after it also keeps the walk
        // from going on with a link whose element was just taken out.
        step->rel_ref(__PRETTY_FUNCTION__);
        return 1;
    }
    return 0;
}

// The kinds of element made here match the wire types decodeOwn expects: a plain integer for
// number and step type, 64 bits for the queue date, strings for the rest.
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
        case ZV_VarJobSubmittingCluster:
            return Element::allocate_string(submittingCluster().c_str());
        case ZV_VarJobStepType:
            return Element::allocate_int(_step_type);
        default:
            return Context::fetch(spec);
    }
}

int Job::decode(ZV_Specification spec, NetStream &s) {
    // Checked before the step is read, so a stream with too many steps fails without building the
    // next one. do_insert keeps the same bound for steps that arrive as elements.
    if (spec == ZV_VarJobSteps && stepCount() >= MAX_RECEIVED_STEPS) {
        dprintfx(DBG_ALWAYS, "%s: Job %s holds more than %d steps; the rest is not read.\n",
                 dprintf_command(), id(), MAX_RECEIVED_STEPS);
        return 0;
    }
    return Context::decode(spec, s);
}

int Job::route(NetStream &s) {
    // A plain attribute is a level below the job, where the element path
    // would refuse it when the job lies at the deepest level.
    if (!s.is_decode() || !element_levels_allowed(1)) return Context::route(s);
    // The stream is a row of specifications, each followed by its value, up to ZV_SpecEnd. A
    // failure returns 0 and leaves the attributes read so far in place.
    for (;;) {
        int spec = ZV_SpecEnd;
        if (!s.route(spec)) return 0;
        if (spec == ZV_SpecEnd) return 1;
        if (!decodeOwn(static_cast<ZV_Specification>(spec), s)) return 0;
    }
}

// Reads the plain attributes straight into the members, without making an Element for each. Its
// effects must stay the same as those of do_insert, which handles the same attributes when they
// come as elements.
int Job::decodeOwn(ZV_Specification spec, NetStream &s) {
    int wire = 0;
    switch (static_cast<int>(spec)) {
        case ZV_VarJobNumber:
        case ZV_VarJobStepType:
            wire = ZV_IntegerType;
            break;
        case ZV_VarJobQDate:
            wire = ZV_Int64Type;
            break;
        case ZV_VarJobSchedd:
        case ZV_VarJobCredential:
        case ZV_VarJobSubmittingCluster:
            wire = ZV_StringType;
            break;
        default:
            // Handed on before the type is read, so decode finds the stream right after the
            // specification.
            return decode(spec, s);
    }
    int type = 0;
    if (!s.route(type)) return 0;
    // Another kind is converted as insert converts it.
    if (type != wire) return context_decode_typed(*this, spec, type, s);
    switch (static_cast<int>(spec)) {
        case ZV_VarJobNumber: {
            int n = 0;
            if (!s.route(n)) return 0;
            _number = n;
            createId();
            return 1;
        }
        case ZV_VarJobStepType: {
            int kind = 0;
            // A kind other than these two fails the job before the cast, so _step_type does not
            // take a value outside them.
            if (!s.route(kind) || (kind != BATCH && kind != INTERACTIVE)) return 0;
            _step_type = static_cast<step_type_t>(kind);
            return 1;
        }
        case ZV_VarJobQDate: {
            int64_t t = 0;
            if (!s.route(t)) return 0;
            _queued = static_cast<time_t>(t);
            return 1;
        }
        case ZV_VarJobSchedd:
            if (!s.route(_schedd_host)) return 0;
            // The identifier is made from host and number, so a change of either must be followed
            // by createId. Whichever arrives last leaves the complete one.
            createId();
            return 1;
        case ZV_VarJobCredential:
            return s.route(_credential_user);
        // Only the submitting cluster gets here, as the first switch has sent other specifications
        // away.
        default: {
            string name;
            // Read into a local first, so a failed read leaves the stored cluster as it was.
            if (!s.route(name)) return 0;
            storeSubmittingCluster(name);
            return 1;
        }
    }
}

void Job::storeSubmittingCluster(const string &name) {
    // No ClusterInfo is made for an empty name. submittingCluster() gives an empty string for a
    // null _cluster_info, so a job without a cluster is still without one after being written and
    // read.
    if (name.length() == 0) {
        clusterInfo(nullptr);
        return;
    }
    if (_cluster_info == nullptr) _cluster_info = new ClusterInfo;
    _cluster_info->submitting_cluster = name;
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
        case ZV_VarJobSubmittingCluster: {
            // Stricter than host and user above, which take whatever text the element gives: here
            // a value that is not a string is refused.
            if (el->type() != ZV_StringType) return 0;
            string name;
            el->to_string(name);
            storeSubmittingCluster(name);
            return 1;
        }
        case ZV_VarJobStepType: {
            if (el->type() != ZV_IntegerType) return 0;
            int kind = el->to_int();
            if (kind != BATCH && kind != INTERACTIVE) return 0;
            _step_type = static_cast<step_type_t>(kind);
            return 1;
        }
        case ZV_VarJobSteps: {
            // Anything but a step, or a step beyond the bound, fails the job.
            JobStep *step =
                el->type() == ZV_ContextType ? static_cast<Context *>(el)->asJobStep() : nullptr;
            // The type is tested before the cast above, because only an element of ZV_ContextType
            // may be treated as a Context; a context that is no step leaves a null pointer.
            if (step == nullptr || stepCount() >= MAX_RECEIVED_STEPS) return 0;
            addStep(step);
            return 1;
        }
        default:
            return Context::do_insert(spec, el);
    }
}
