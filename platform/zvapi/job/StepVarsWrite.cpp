// The step variables' plain attributes written straight to the stream, as
// fetch gives them. A limit is an object of its own: write_variable leaves
// it to fetch, which hands out the record's (or the defaults') limit
// itself; the whole form writes that limit's element form in place.
#include "lib/fwork/NetStream.h"
#include "lib/job/StepVars.h"
#include "lib/job/ZvLimit.h"
#include "lib/sdo/AttributeWrite.h"

// A result of -1 says that the variable has no plain form here, which is not a failure; 0 is one.
int StepVars::write_variable(NetStream &s, ZV_Specification spec) {
    return writeField(s, spec);
}

// Without an attribute list there is nothing to write, and that counts as success whatever the
// stream's direction.
int StepVars::encode(NetStream &s) {
    if (attribute_list == nullptr) return 1;
    if (!s.is_encode()) return 0;
    AttributeBuffer out(s);
    const int rc = gatherAttributes(out);
    // The flush stands first so that it runs even when gathering failed. Success needs both.
    return out.flush() && rc ? 1 : 0;
}

// Adds the attributes in the order of the list and leaves the last flush to the caller.
// JobStep::gather relies on this to put the record between its own words in the same buffer.
int StepVars::gatherAttributes(AttributeBuffer &out) {
    if (attribute_list == nullptr) return 1;
    NetStream &s = out.stream();
    // The limits are listed once, at the first of them.
    ZvLimit *limit[LIMIT_COUNT] = {};
    for (const ZV_Specification *spec = attribute_list; *spec != ZV_SpecEnd; spec++) {
        int rc;
        // The limits' identifiers are taken to be consecutive and in the order in which all()
        // lists them: the first plus 2 gives limit[2]. An identifier below the first gives a
        // negative index and falls to the plain attributes, as does one at LIMIT_COUNT or above.
        // The wide type keeps the subtraction from wrapping.
        const long long i = static_cast<long long>(*spec) - ZV_VarStepVarsFirstLimit;
        if (i >= 0 && i < LIMIT_COUNT) {
            if (limit[0] == nullptr)
                (_limits.get() != nullptr ? *_limits.get() : defaults()).all(limit);
            rc = out.add({static_cast<uint32_t>(*spec)}) && limit[i]->writeForm(out);
        } else {
            rc = writeField(out, *spec);
            // route_attribute writes to the stream itself, so what is gathered must go out before
            // it; otherwise this attribute would overtake earlier ones. If the flush fails, the
            // attribute is not written at all.
            if (rc < 0) rc = out.flush() && route_attribute(s, *spec);
        }
        if (!rc) return 0;
    }
    return 1;
}

// One switch serves both the stream and the buffer, so the two forms cannot drift apart. The kinds
// written here match those of kindOf on the reading side, which lets the reader store them without
// conversion. The carried texts are asked for through their accessors, since the record of rare
// texts may not exist.
template <class Out>
int StepVars::writeField(Out &s, ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarStepVarsAccount:
            return write_string(s, spec, _account);
        case ZV_VarStepVarsCheckpoint:
            return write_int(s, spec, _checkpoint);
        case ZV_VarStepVarsCkptDir:
            return write_string(s, spec, ckptDir());
        case ZV_VarStepVarsCkptExecuteDir:
            return write_string(s, spec, ckptExecuteDir());
        case ZV_VarStepVarsCkptExecDirSrc:
            return write_int(s, spec, _ckptExecDirSrc);
        case ZV_VarStepVarsCkptFile:
            return write_string(s, spec, ckptFile());
        case ZV_VarStepVarsJobClass:
            return write_string(s, spec, _jobClass);
        case ZV_VarStepVarsComment:
            return write_string(s, spec, comment());
        case ZV_VarStepVarsErrorFile:
            return write_string(s, spec, errorFile());
        case ZV_VarStepVarsImageSize:
            return write_int64(s, spec, _imageSize);
        case ZV_VarStepVarsLargePage:
            return write_int(s, spec, _largePage);
        case ZV_VarStepVarsInitialDir:
            return write_string(s, spec, initialDir());
        case ZV_VarStepVarsShell:
            return write_string(s, spec, shell());
        case ZV_VarStepVarsGroup:
            return write_string(s, spec, _group);
        case ZV_VarStepVarsHold:
            return write_int(s, spec, _hold);
        case ZV_VarStepVarsInputFile:
            return write_string(s, spec, inputFile());
        case ZV_VarStepVarsNotification:
            return write_int(s, spec, _notification);
        case ZV_VarStepVarsNotifyUser:
            return write_string(s, spec, notifyUser());
        case ZV_VarStepVarsOutputFile:
            return write_string(s, spec, outputFile());
        case ZV_VarStepVarsStartDate:
            return write_int64(s, spec, _startdate);
        case ZV_VarStepVarsUserPriority:
            return write_int(s, spec, _userPriority);
        case ZV_VarStepVarsDisk:
            return write_int64(s, spec, _disk);
        case ZV_VarStepVarsMachineOrder:
            return write_int(s, spec, _machine_order);
        case ZV_VarStepVarsBlockingValue:
            return write_int(s, spec, _blocking._value);
        case ZV_VarStepVarsBlockingType:
            return write_int(s, spec, _blocking._type);
        case ZV_VarStepVarsTotalTasksRequested:
            return write_int(s, spec, _totalTasksRequested);
        case ZV_VarStepVarsFlags:
            return write_int(s, spec, _flags);
        case ZV_VarStepVarsHxSize:
            return write_int(s, spec, _hxSize);
        case ZV_VarStepVarsHxBlock:
            return write_string(s, spec, hxBlock());
        case ZV_VarStepVarsHxRequirements:
            return write_string(s, spec, hxRequirements());
        case ZV_VarStepVarsHxNodeConfiguration:
            return write_string(s, spec, hxNodeConfiguration());
        case ZV_VarStepVarsClusterOption:
            return write_string(s, spec, clusterOption());
        case ZV_VarStepVarsSmtRequired:
            return write_int(s, spec, _smtRequired);
        case ZV_VarStepVarsDstgDependency:
            return write_string(s, spec, dstgDependency());
        default:
            // Kept apart from 0 so that a caller can tell an attribute to be sent as an element
            // from a failed write.
            return -1;
    }
}

int ZvLimit::write_variable(NetStream &s, ZV_Specification spec) {
    return writeField(s, spec);
}

// Writes the limit as an element: its type, its attributes, the end marker. With resource, hard
// and soft listed, the order is type, resource, hard, soft, end. Without a list the type and the
// marker are still written, so a reader finds the end.
int ZvLimit::writeForm(AttributeBuffer &out) {
    if (!out.add({static_cast<uint32_t>(sub_type())})) return 0;
    for (const ZV_Specification *spec = attribute_list; spec != nullptr && *spec != ZV_SpecEnd;
         spec++) {
        int rc = writeField(out, *spec);
        // Flushed first for the same reason as in StepVars::gatherAttributes: the element way
        // bypasses the buffer.
        if (rc < 0) rc = out.flush() && route_attribute(out.stream(), *spec);
        if (!rc) return 0;
    }
    return out.add({static_cast<uint32_t>(ZV_SpecEnd)});
}

// The resource goes as an int and the two bounds as int64, the same types that fetch gives them.
template <class Out>
int ZvLimit::writeField(Out &s, ZV_Specification spec) {
    if (spec == ZV_VarLimitResource) return write_int(s, spec, _resource);
    if (spec == ZV_VarLimitHard) return write_int64(s, spec, _hard);
    if (spec == ZV_VarLimitSoft) return write_int64(s, spec, _soft);
    return -1;
}
