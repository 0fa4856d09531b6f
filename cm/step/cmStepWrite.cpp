// The two attributes the central manager's step gives otherwise than the
// library's, written straight to the stream, or gathered for it, as its
// fetch gives them.
#include "cm/step/cmStep.h"
#include "lib/fwork/NetStream.h"
#include "lib/sdo/AttributeWrite.h"

int cmStep::write_variable(NetStream &s, ZV_Specification spec) {
    return writeField(s, spec);
}

int cmStep::gather(AttributeBuffer &out, ZV_Specification spec) {
    return writeField(out, spec);
}

template <class Out>
int cmStep::writeField(Out &s, ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarStepDispatchTime:
            return write_int(s, spec, static_cast<int>(last_known_dispatch_time));
        case ZV_VarStepPreemptWaitList:
            return write_strings(s, spec, seldomOrNone().waiting_on_steps);
        default:
            return stepField(s, spec);
    }
}
