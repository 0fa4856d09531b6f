// The attributes a job carries for its finished steps.
#include "cm/cmJob.h"
#include "lib/sdo/Element.h"

void cmJob::setStepAttribute(const char *step_name, int value) {
    std::lock_guard<std::mutex> hold(step_attributes_mtx);
    // A second value for the same name replaces the first.
    step_attributes[step_name] = value;
}

Element *cmJob::fetch(const char *name) {
    {
        // The inner block drops the lock before the base lookup, so Job::fetch never runs under
        // this mutex.
        std::lock_guard<std::mutex> hold(step_attributes_mtx);
        auto it = step_attributes.find(name);
        // A stored attribute hides a Job attribute of the same name.
        if (it != step_attributes.end()) return Element::allocate_int(it->second);
    }
    return Job::fetch(name);
}
