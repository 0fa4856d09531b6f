// The attributes a job carries for its steps: a finished step's code under
// its name, and the machine a step runs on under "machine." and its name.
#include "cm/step/cmJob.h"
#include "lib/sdo/Element.h"

void cmJob::setStepAttribute(const char *step_name, int value) {
    std::lock_guard<std::mutex> hold(step_attributes_mtx);
    if (!step_attributes) step_attributes = std::make_unique<StepAttributes>();
    (*step_attributes)[step_name] = value;
}

void cmJob::setStepAttribute(const char *name, const string &text) {
    std::lock_guard<std::mutex> hold(step_attributes_mtx);
    if (!step_attributes) step_attributes = std::make_unique<StepAttributes>();
    (*step_attributes)[name] = std::string(text.c_str());
}

Element *cmJob::fetch(const char *name) {
    {
        std::lock_guard<std::mutex> hold(step_attributes_mtx);
        if (step_attributes) {
            auto it = step_attributes->find(name);
            if (it != step_attributes->end()) {
                if (const int *v = std::get_if<int>(&it->second)) return Element::allocate_int(*v);
                return Element::allocate_string(std::get<std::string>(it->second).c_str());
            }
        }
    }
    return Job::fetch(name);
}
