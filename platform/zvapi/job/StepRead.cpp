// A step read into a new object: its messages, considered and estimated
// start times and waiting-queue place set without their locks; its plain
// ints, hypers and empty rare texts taken from the stream's held bytes.
#include <cstdint>

#include "lib/fwork/HeldAhead.h"
#include "lib/fwork/NetStream.h"
#include "lib/job/Step.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/sdo/ElementRead.h"
#include "platform/zvapi/job/StepPlainKinds.h"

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
        case ZV_StringType: {
            string text;
            if (!s.route(text)) return 0;
            if (!text.empty() || _message_text.get() != nullptr) _message_text.make().read = text;
            return 1;
        }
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

int Step::route(NetStream &s) {
    if (!s.is_decode()) return JobStep::route(s);
    for (;;) {
        // Of a step's two dozen attributes about half are an int, a hyper
        // or an empty text.
        if (const int rc = readHeldField(s); rc >= 0) {
            if (rc == 0) return 0;
            continue;
        }
        int spec = ZV_SpecEnd;
        if (!s.route(spec)) return 0;
        if (spec == ZV_SpecEnd) return 1;
        if (!decode(static_cast<ZV_Specification>(spec), s)) return 0;
    }
}

// Unchecked as decodeUnshared: the guarded fields are set only while the
// step is referenced by nobody.
int Step::readHeldField(NetStream &s) NO_THREAD_SAFETY_ANALYSIS {
    // The identifier, the kind, and the int, the text's length or the
    // hyper's high word; a hyper's low word after them.
    constexpr size_t BYTES = 12;
    constexpr size_t HYPER_BYTES = 16;
    const char *ahead = s.heldBytes(BYTES);
    if (ahead == nullptr) return -1;
    int32_t words[3];
    wordsAt(ahead, words, 3);
    const auto spec = static_cast<ZV_Specification>(words[0]);
    const int32_t type = words[1];
    const int32_t v = words[2];
    const int plain = plainKindOf(spec);
    if (type == ZV_IntegerType) {
        switch (spec) {
            case ZV_VarStepState:
            case ZV_VarStepMode: {
                // Checked, refused and logged by do_insert, as decode has it.
                s.takeHeld(BYTES);
                IntElement value(v);
                return do_insert(spec, &value);
            }
            case ZV_VarStepQueueId:
            case ZV_VarStepQueueIndex:
                if (display_ref() != 0) return -1;
                (spec == ZV_VarStepQueueId ? _queueId : _queueIndex) = v;
                break;
            default:
                if (plain != ZV_IntegerType) return -1;
                storePlainInt(spec, v);
        }
        s.takeHeld(BYTES);
        return 1;
    }
    if (type == ZV_StringType) {
        if (v != 0) return -1;
        if (spec == ZV_VarStepMessages) {
            if (display_ref() != 0) return -1;
            if (MessageText *text = _message_text.get()) text->read.clear();
        } else if (plain == ZV_StringType && spec != ZV_VarStepId) {
            storePlainText(spec, "");
        } else {
            return -1;
        }
        s.takeHeld(BYTES);
        return 1;
    }
    if (type != ZV_Int64Type) return -1;
    const bool unshared = spec == ZV_VarStepConsideredAt || spec == ZV_VarEstimatedStartTime;
    if (unshared && display_ref() != 0) return -1;
    if (!unshared && plain != ZV_Int64Type) return -1;
    ahead = s.heldBytes(HYPER_BYTES);
    if (ahead == nullptr) return -1;
    int32_t low = 0;
    wordsAt(ahead + BYTES, &low, 1);
    const auto t = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(v)) << 32) |
                                        static_cast<uint32_t>(low));
    if (!unshared)
        storePlainHyper(spec, t);
    else if (spec == ZV_VarStepConsideredAt)
        _consideredAt = static_cast<time_t>(t);
    else
        _estimatedStartTime = static_cast<time_t>(t);
    s.takeHeld(HYPER_BYTES);
    return 1;
}
