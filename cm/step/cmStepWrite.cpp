// The two attributes the central manager's step gives otherwise than the
// library's, written straight to the stream as its fetch gives them.
#include "cm/step/cmStep.h"
#include "lib/sdo/AttributeWrite.h"

int cmStep::write_variable(NetStream &s, ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarStepDispatchTime:
            return write_int(s, spec, static_cast<int>(last_known_dispatch_time));
        case ZV_VarStepPreemptWaitList:
            return write_strings(s, spec, seldomOrNone().waiting_on_steps);
        default:
            return Step::write_variable(s, spec);
    }
}
