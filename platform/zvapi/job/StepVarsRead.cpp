// The reading of a step's variables other than its limits. A step carries
// some fifty of them, nearly all in the kind their field holds: such a value
// is read from the stream straight into its field, with no element between;
// a value of another kind is converted as insert converts it.
#include <cstdint>
#include <cstring>
#include <memory>

#include "lib/fwork/Debug.h"
#include "lib/fwork/HeldAhead.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/NetStreamRead.h"
#include "lib/job/StepVars.h"
#include "lib/sdo/ElementRead.h"

namespace {

// A carried text lives in the record's rare texts, made only for a text
// that is not empty.
enum class FieldKind { NONE, INT, INT64, TEXT, CARRIED_TEXT };

// The one table by which do_insert, decodeField and readHeldField choose how to take a variable.
// An identifier listed here needs its case in the store method of the same kind: storeInt,
// storeInt64 or storeText. Without it the value would be read and dropped while the caller still
// reports success. An identifier not listed is NONE and goes the way of Context.
FieldKind kindOf(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarStepVarsCheckpoint:
        case ZV_VarStepVarsCkptExecDirSrc:
        case ZV_VarStepVarsLargePage:
        case ZV_VarStepVarsHold:
        case ZV_VarStepVarsNotification:
        case ZV_VarStepVarsUserPriority:
        case ZV_VarStepVarsMachineOrder:
        case ZV_VarStepVarsBlockingValue:
        case ZV_VarStepVarsBlockingType:
        case ZV_VarStepVarsTotalTasksRequested:
        case ZV_VarStepVarsFlags:
        case ZV_VarStepVarsHxSize:
        case ZV_VarStepVarsSmtRequired:
            return FieldKind::INT;
        case ZV_VarStepVarsImageSize:
        case ZV_VarStepVarsStartDate:
        case ZV_VarStepVarsDisk:
            return FieldKind::INT64;
        case ZV_VarStepVarsAccount:
        case ZV_VarStepVarsJobClass:
        case ZV_VarStepVarsGroup:
            return FieldKind::TEXT;
        case ZV_VarStepVarsCkptDir:
        case ZV_VarStepVarsCkptExecuteDir:
        case ZV_VarStepVarsCkptFile:
        case ZV_VarStepVarsComment:
        case ZV_VarStepVarsErrorFile:
        case ZV_VarStepVarsInitialDir:
        case ZV_VarStepVarsShell:
        case ZV_VarStepVarsInputFile:
        case ZV_VarStepVarsNotifyUser:
        case ZV_VarStepVarsOutputFile:
        case ZV_VarStepVarsHxBlock:
        case ZV_VarStepVarsHxRequirements:
        case ZV_VarStepVarsHxNodeConfiguration:
        case ZV_VarStepVarsClusterOption:
        case ZV_VarStepVarsDstgDependency:
            return FieldKind::CARRIED_TEXT;
        default:
            return FieldKind::NONE;
    }
}

// The element type a field's own kind arrives as.
int wireType(FieldKind kind) {
    switch (kind) {
        case FieldKind::INT:
            return ZV_IntegerType;
        case FieldKind::INT64:
            return ZV_Int64Type;
        case FieldKind::TEXT:
        case FieldKind::CARRIED_TEXT:
            return ZV_StringType;
        case FieldKind::NONE:
            break;
    }
    // NONE has no type of its own on the stream. decodeField turns NONE away before it asks, so
    // this value is never compared with a received type there.
    return -1;
}

}  // namespace

// Shared by the element way and both stream ways, so a value ends in the same field however it
// came. No range is checked here: the enumerations take the number as it stands. An identifier
// without a case changes nothing.
void StepVars::storeInt(ZV_Specification spec, int v) {
    switch (static_cast<int>(spec)) {
        case ZV_VarStepVarsCheckpoint:
            _checkpoint = static_cast<checkpoint_t>(v);
            break;
        case ZV_VarStepVarsCkptExecDirSrc:
            _ckptExecDirSrc = v;
            break;
        case ZV_VarStepVarsLargePage:
            _largePage = v;
            break;
        case ZV_VarStepVarsHold:
            _hold = v;
            break;
        case ZV_VarStepVarsNotification:
            _notification = v;
            break;
        case ZV_VarStepVarsUserPriority:
            _userPriority = v;
            break;
        case ZV_VarStepVarsMachineOrder:
            _machine_order = v;
            break;
        case ZV_VarStepVarsBlockingValue:
            // The bound's value and its type are two attributes. Each sets its own half, so they
            // may arrive in either order.
            _blocking._value = v;
            break;
        case ZV_VarStepVarsBlockingType:
            _blocking._type = static_cast<Bound<int>::bound_type>(v);
            break;
        case ZV_VarStepVarsTotalTasksRequested:
            _totalTasksRequested = v;
            break;
        case ZV_VarStepVarsFlags:
            _flags = v;
            break;
        case ZV_VarStepVarsHxSize:
            _hxSize = v;
            break;
        case ZV_VarStepVarsSmtRequired:
            _smtRequired = v;
            break;
        default:
            break;
    }
}

void StepVars::storeInt64(ZV_Specification spec, int64_t v) {
    switch (static_cast<int>(spec)) {
        case ZV_VarStepVarsImageSize:
            _imageSize = v;
            break;
        case ZV_VarStepVarsStartDate:
            _startdate = static_cast<time_t>(v);
            break;
        case ZV_VarStepVarsDisk:
            _disk = v;
            break;
        default:
            break;
    }
}

namespace {

// An own text set from length bytes; an empty one only empties it.
void storeOwnText(string &field, const char *v, int length) {
    // The length decides, not the pointer: with a length of 0 the bytes at v are not looked at.
    if (length > 0)
        field = string(v, length);
    else if (!field.empty())
        field.clear();
}

}  // namespace

// The step's own three texts are set at once and return. For a carried text the switch only picks
// the field, and the common end below sets or empties it. A carried text must come with a NUL
// after it, because setText is given no length.
void StepVars::storeText(ZV_Specification spec, const char *v, int length) {
    // A pointer to member names the field without needing a Texts record, which may not exist yet.
    string Texts::*field = nullptr;
    switch (static_cast<int>(spec)) {
        case ZV_VarStepVarsAccount:
            storeOwnText(_account, v, length);
            return;
        case ZV_VarStepVarsJobClass:
            storeOwnText(_jobClass, v, length);
            return;
        case ZV_VarStepVarsGroup:
            storeOwnText(_group, v, length);
            return;
        case ZV_VarStepVarsCkptDir:
            field = &Texts::ckptDir;
            break;
        case ZV_VarStepVarsCkptExecuteDir:
            field = &Texts::ckptExecuteDir;
            break;
        case ZV_VarStepVarsCkptFile:
            field = &Texts::ckptFile;
            break;
        case ZV_VarStepVarsComment:
            field = &Texts::comment;
            break;
        case ZV_VarStepVarsErrorFile:
            field = &Texts::errorFile;
            break;
        case ZV_VarStepVarsInitialDir:
            field = &Texts::initialDir;
            break;
        case ZV_VarStepVarsShell:
            field = &Texts::shell;
            break;
        case ZV_VarStepVarsInputFile:
            field = &Texts::inputFile;
            break;
        case ZV_VarStepVarsNotifyUser:
            field = &Texts::notifyUser;
            break;
        case ZV_VarStepVarsOutputFile:
            field = &Texts::outputFile;
            break;
        case ZV_VarStepVarsHxBlock:
            field = &Texts::hxBlock;
            break;
        case ZV_VarStepVarsHxRequirements:
            field = &Texts::hxRequirements;
            break;
        case ZV_VarStepVarsHxNodeConfiguration:
            field = &Texts::hxNodeConfiguration;
            break;
        case ZV_VarStepVarsClusterOption:
            field = &Texts::clusterOption;
            break;
        case ZV_VarStepVarsDstgDependency:
            field = &Texts::dstgDependency;
            break;
        default:
            return;
    }
    if (length > 0) {
        setText(field, v);
        return;
    }
    // Most of a step's texts arrive empty into fields already empty: the
    // field is emptied only when it holds a text.
    if (Texts *texts = _texts.get(); texts != nullptr && !(texts->*field).empty())
        (texts->*field).clear();
}

// The element way into the same store methods that the stream way uses. The conversion is chosen
// by the field's kind, not by the element's type, so an element of another type is asked for the
// kind the field holds.
int StepVars::do_insert(ZV_Specification spec, Element *el) {
    switch (kindOf(spec)) {
        case FieldKind::INT:
            storeInt(spec, el->to_int());
            return 1;
        case FieldKind::INT64:
            storeInt64(spec, el->to_int64());
            return 1;
        case FieldKind::TEXT:
        case FieldKind::CARRIED_TEXT: {
            string received;
            el->to_string(received);
            // The pointer is good only while received lives, which covers this call.
            storeText(spec, received.c_str(), received.length());
            return 1;
        }
        case FieldKind::NONE:
            break;
    }
    return Context::do_insert(spec, el);
}

// Reads what follows an identifier already taken from the stream: the type word, then the value.
// Returns 1 once the value is stored and 0 when the stream fails or a text is refused.
int StepVars::decodeField(ZV_Specification spec, NetStream &s) {
    const FieldKind kind = kindOf(spec);
    // This must come before the type word is read: Context::decode is given no type and so has to
    // find it still in the stream.
    if (kind == FieldKind::NONE) return Context::decode(spec, s);
    int type = 0;
    if (!s.is_decode() || !readWord(s, type)) return 0;
    // The type word is gone from the stream by now, so it is handed on as an argument. An image
    // size that arrives as ZV_IntegerType, for example, differs from the ZV_Int64Type of its field
    // and is converted there.
    if (type != wireType(kind)) return context_decode_typed(*this, spec, type, s);
    switch (kind) {
        case FieldKind::INT: {
            int v = 0;
            if (!readWord(s, v)) return 0;
            storeInt(spec, v);
            return 1;
        }
        case FieldKind::INT64: {
            // The two words of a hyper, high first.
            int high = 0, low = 0;
            if (!readWord(s, high) || !readWord(s, low)) return 0;
            // Both words pass through uint32_t so that no sign spreads into the upper half. With
            // high 1 and low -1 the result is 0x1FFFFFFFF, or 8589934591; without the cast of low
            // its sign would fill all 64 bits and the high word would be lost.
            storeInt64(spec, static_cast<int64_t>(
                                 (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                 static_cast<uint32_t>(low)));
            return 1;
        }
        case FieldKind::TEXT:
        case FieldKind::CARRIED_TEXT:
            return decodeText(spec, s);
        case FieldKind::NONE:
            break;
    }
    return 0;
}

// Reads a text from its length word on, the type word being already taken. Nothing is stored
// unless the whole text was read, so a failure leaves the field as it was.
int StepVars::decodeText(ZV_Specification spec, NetStream &s) {
    // The length, bounded as NetStream::route(string &) bounds it.
    int word = 0;
    if (!readWord(s, word)) return 0;
    // As an unsigned number a negative length becomes a very large one, so the single comparison
    // with the limit covers it too. The comparison must stay ahead of the padding sum, which would
    // wrap to 0 for a length word of -1.
    const auto n = static_cast<unsigned int>(word);
    if (n > ZV_MAX_STRING_LENGTH) {
        dprintfx(DBG_ALWAYS, "Refusing a received length of %u bytes (limit %u).\n", n,
                 ZV_MAX_STRING_LENGTH);
        return 0;
    }
    // Nearly every text a step carries is empty.
    if (n == 0) {
        // A text of length 0 has neither bytes nor padding behind it, so the stream already stands
        // at the next attribute.
        storeText(spec, "", 0);
        return 1;
    }
    // The bytes and their padding, copied with a NUL after them: the
    // carried texts are set as C strings, so an embedded NUL ends them.
    const unsigned int padded = n + (4 - n % 4) % 4;
    char small[256];
    std::unique_ptr<char[]> large;
    char *text = small;
    // The comparison keeps one byte free for the NUL: a padded length of 252 fits the array on the
    // stack, while 256 takes the heap with 257 bytes. The unique_ptr frees that on each return,
    // the failed read included.
    if (padded >= sizeof small) {
        large.reset(new char[padded + 1]);
        text = large.get();
    }
    // XDR_INLINE gives a pointer into the stream's own buffer when the bytes lie there in one
    // piece, and moves the stream past them, padding included. Otherwise it gives null and
    // XDR_GETBYTES copies them, padding and all, which is why text has room for the padded length.
    if (const auto *in =
            reinterpret_cast<const char *>(XDR_INLINE(s.xdrs(), static_cast<int>(padded)))) {
        std::memcpy(text, in, n);
    } else if (!XDR_GETBYTES(s.xdrs(), text, padded)) {
        return 0;
    }
    // Set after the read, since XDR_GETBYTES may have put a padding byte in this place.
    text[n] = '\0';
    storeText(spec, text, static_cast<int>(n));
    return 1;
}

// The quick way for an attribute that fits in twelve held bytes. It looks first and takes the
// bytes only once it knows it can store them. False therefore means not taken, rather than failed,
// and route reads the same attribute again from its identifier.
bool StepVars::readHeldField(NetStream &s) {
    // The identifier, the kind and the int or the text's length.
    constexpr size_t BYTES = 12;
    const char *ahead = s.heldBytes(BYTES);
    if (ahead == nullptr) return false;
    int32_t words[3];
    wordsAt(ahead, words, 3);
    const auto spec = static_cast<ZV_Specification>(words[0]);
    const int32_t type = words[1];
    // What this word means depends on the kind: the value of an int or the length of a text. For
    // other kinds it is not used, as it may be half of a larger value or belong to the next
    // attribute.
    const int32_t v = words[2];
    switch (kindOf(spec)) {
        case FieldKind::INT:
            if (type != ZV_IntegerType) return false;
            s.takeHeld(BYTES);
            storeInt(spec, v);
            return true;
        case FieldKind::TEXT:
            // A text with a length has its bytes beyond the twelve looked at, so it is left to the
            // full way, as is a value of another type.
            if (type != ZV_StringType || v != 0) return false;
            s.takeHeld(BYTES);
            storeText(spec, "", 0);
            return true;
        case FieldKind::CARRIED_TEXT:
            if (type != ZV_StringType || v != 0) return false;
            s.takeHeld(BYTES);
            // Without its rare texts the record holds no carried text to empty.
            if (_texts.get() != nullptr) storeText(spec, "", 0);
            return true;
        // An int64 needs a fourth word, and the end marker is no field. Both are left in the
        // stream for route.
        default:
            return false;
    }
}

// Reads attributes until the end marker, which alone gives 1. Each is stored as it is read, so
// after a failure the fields read before it keep their new values.
int StepVars::route(NetStream &s) {
    if (!s.is_decode()) return Context::route(s);
    for (;;) {
        // A step's record carries some fifty attributes, thirty of them an
        // int or an empty text.
        if (readHeldField(s)) continue;
        int spec = ZV_SpecEnd;
        if (!s.route(spec)) return 0;
        if (spec == ZV_SpecEnd) return 1;
        // Named with its class, the call goes to StepVars::decode itself and not through the
        // virtual table.
        if (!StepVars::decode(static_cast<ZV_Specification>(spec), s)) return 0;
    }
}
