// The library's stream form of a job step's own attributes.
#include "lib/job/JobStep.h"

Element *JobStep::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarJobStepNumber:
            return Element::allocate_int(_number);
        case ZV_VarJobStepStepVars:
            return &_stepVars;
        default:
            return Context::fetch(spec);
    }
}

int JobStep::do_insert(ZV_Specification spec, Element *el) {
    if (spec != ZV_VarJobStepNumber) return Context::do_insert(spec, el);
    _number = el->to_int();
    return 1;
}

int JobStep::decode(ZV_Specification spec, NetStream &s) {
    if (spec != ZV_VarJobStepStepVars) return Context::decode(spec, s);
    Element *into = &_stepVars;
    return Element::route_decode(s, into);
}
