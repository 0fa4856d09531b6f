// A fetched job's step as the mirror keeps it. The steps the helper decodes
// are all made as cmStep, so their exact type tells them with one compare;
// a step of any other type goes through the general cast. Tens of
// thousands of steps a refresh are cast so at each of its stages.
#pragma once

#include <typeinfo>

#include "cm/step/cmStep.h"
#include "lib/job/JobStep.h"

inline cmStep *mirroredStep(JobStep *js) {
    if (js != nullptr && typeid(*js) == typeid(cmStep)) return static_cast<cmStep *>(js);
    return dynamic_cast<cmStep *>(js);
}
