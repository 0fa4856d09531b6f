// The library's status record of one machine for one step.
#include "lib/job/Status.h"

#include <cstring>

#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/util/Vector.h"

namespace {

const ZV_Specification STATUS_ATTRIBUTES[] = {ZV_VarStatusState, ZV_VarStatusMessages, ZV_SpecEnd};

// The case labels are generated from StepState.def, so a state added there is accepted here
// without an edit.
bool knownState(int s) {
    switch (s) {
#define STEP_STATE(name, number) case name:
#include "lib/job/StepState.def"
#undef STEP_STATE
        return true;
    }
    return false;
}

}  // namespace

Status::Status() : _state(STATE_IDLE), _messages(0, 5) {
    attribute_list = STATUS_ATTRIBUTES;
}

Element *Status::fetch(ZV_Specification spec) {
    switch (spec) {
        case ZV_VarStatusState:
            return Element::allocate_int(_state);
        case ZV_VarStatusMessages:
            return Element::allocate_array(ZV_StringType, _messages);
        default:
            return Context::fetch(spec);
    }
}

int Status::do_insert(ZV_Specification spec, Element *el) {
    switch (spec) {
        case ZV_VarStatusState:
            // The type is checked before the value is read, and a refusal leaves the present state
            // as it was.
            if (el->type() != ZV_IntegerType || !knownState(el->to_int())) return 0;
            _state = el->to_int();
            return 1;
        case ZV_VarStatusMessages: {
            ArrayElement *array =
                el->type() == ZV_ArrayType ? dynamic_cast<ArrayElement *>(el) : nullptr;
            // The texts are converted into a local list first, so a refused element leaves the
            // present messages untouched.
            Vector<string> texts;
            if (array == nullptr || array->item_type() != ZV_StringType || !array->to_vector(texts))
                return 0;
            _messages.clear();
            for (int i = 0; i < texts.size(); i++) _messages.insert(texts[i]);
            return 1;
        }
        default:
            return Context::do_insert(spec, el);
    }
}

// Measures the form that routeFastPath reads without decoding it: a state word, a count word, then
// a length word and padded text for each message. Returns -1 when the held bytes do not contain
// all of it or a value is out of range. One message of 5 bytes gives 8 + 4 + 8 = 20.
int Status::fastFormLength(const char *at, unsigned int held) {
    // Words are put together byte by byte, highest first, so neither the alignment of the buffer
    // nor the byte order of the host matters.
    const auto word = [at](unsigned int i) {
        unsigned char b[4];
        std::memcpy(b, at + i, sizeof b);
        return static_cast<unsigned int>(b[0]) << 24 | static_cast<unsigned int>(b[1]) << 16 |
               static_cast<unsigned int>(b[2]) << 8 | b[3];
    };
    if (held < 8 || !knownState(static_cast<int>(word(0)))) return -1;
    const int count = static_cast<int>(word(4));
    if (count < 0 || count > ZV_MAX_ROUTE_COUNT) return -1;
    unsigned int length = 8;
    for (int i = 0; i < count; i++) {
        // length never exceeds held, as each addition is checked first, so these unsigned
        // subtractions cannot wrap.
        if (held - length < 4) return -1;
        const unsigned int n = word(length);
        if (n > ZV_MAX_STRING_LENGTH) return -1;
        // Rounds up to a multiple of 4: 5 becomes 5 + 3 = 8, while 8 stays 8 because of the outer
        // remainder.
        const unsigned int padded = n + (4 - n % 4) % 4;
        if (held - length - 4 < padded) return -1;
        length += 4 + padded;
    }
    return static_cast<int>(length);
}

int Status::routeFastPath(NetStream &s) {
    // Locals serve both directions: encoding sends the copies, and decoding can judge the values
    // before the record is changed.
    int state = _state;
    int count = _messages.size();
    if (!s.route(state) || !s.route(count)) return 0;
    if (s.is_encode()) {
        for (int i = 0; i < count; i++)
            if (!s.route(_messages[i])) return 0;
        return 1;
    }
    if (!s.is_decode()) return 0;
    if (!knownState(state) || count < 0 || count > ZV_MAX_ROUTE_COUNT) {
        dprintfx(DBG_ALWAYS, "%s: Refusing a machine status of state %d with %d messages.\n",
                 dprintf_command(), state, count);
        return 0;
    }
    // From here the old record is being replaced; a text that fails to arrive returns 0 with the
    // new state and the earlier texts kept.
    _state = state;
    // Stored as they arrive: a count the input does not back allocates nothing.
    _messages.clear();
    for (int i = 0; i < count; i++) {
        string text;
        if (!s.route(text)) return 0;
        _messages.insert(text);
    }
    return 1;
}
