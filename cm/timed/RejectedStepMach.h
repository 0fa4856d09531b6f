// A step rejected by a machine: while the pair is on the step's rejectList
// the machine is not used for that step. The pair lives on the reject queue
// until the reject defer interval has passed; it never travels.
#pragma once

#include <sys/time.h>

#include "cm/core/cmContext.h"

class cmMachine;
class cmStep;

class RejectedStepMach : public cmContext {
public:
    // Takes a reference on the step, which the destructor gives back.
    RejectedStepMach(cmStep *step, cmMachine *machine);
    ~RejectedStepMach() override;
    RejectedStepMach(const RejectedStepMach &) = delete;
    RejectedStepMach &operator=(const RejectedStepMach &) = delete;

    cmStep *cm_step;
    cmMachine *cm_machine;  // no reference held
    timeval reject_stamp;   // zero until the pair is queued
};
