// A step read into a new object: its messages, considered and estimated
// start times and waiting-queue place set without their locks.
#include "lib/fwork/NetStream.h"
#include "lib/job/Step.h"
#include "lib/sdo/ElementRead.h"

// Unchecked: the fields are guarded by their locks once the step is
// referenced; until then only the thread reading it can reach it.
int Step::decodeUnshared(ZV_Specification spec, NetStream &s) NO_THREAD_SAFETY_ANALYSIS {
    int wire = 0;
    switch (static_cast<int>(spec)) {
        case ZV_VarStepMessages:
            wire = ZV_StringType;
            break;
        case ZV_VarStepConsideredAt:
        case ZV_VarEstimatedStartTime:
            wire = ZV_Int64Type;
            break;
        case ZV_VarStepQueueId:
        case ZV_VarStepQueueIndex:
            wire = ZV_IntegerType;
            break;
        default:
            return -1;
    }
    if (display_ref() != 0) return -1;
    int type = 0;
    if (!s.is_decode() || !s.route(type)) return 0;
    // Another kind is converted as insert converts it.
    if (type != wire) return context_decode_typed(*this, spec, type, s);
    switch (wire) {
        case ZV_StringType:
            return s.route(_messages);
        case ZV_Int64Type: {
            int64_t t = 0;
            if (!s.route(t)) return 0;
            (spec == ZV_VarStepConsideredAt ? _consideredAt : _estimatedStartTime) =
                static_cast<time_t>(t);
            return 1;
        }
        default:
            return s.route(spec == ZV_VarStepQueueId ? _queueId : _queueIndex);
    }
}
