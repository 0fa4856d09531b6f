// The library's stream form of the step variables: one attribute per named
// variable, the blocking setting as its value and its kind, each limit as a
// nested limit object read into the record's own.
#include "lib/job/StepVars.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "lib/fwork/NetStream.h"
#include "lib/fwork/NetStreamRead.h"
#include "lib/sdo/ElementRead.h"

const ZV_Specification StepVars::ATTRIBUTES[] = {
    ZV_VarStepVarsAccount,
    ZV_VarStepVarsCheckpoint,
    ZV_VarStepVarsCkptDir,
    ZV_VarStepVarsCkptExecuteDir,
    ZV_VarStepVarsCkptExecDirSrc,
    ZV_VarStepVarsCkptFile,
    ZV_VarStepVarsJobClass,
    ZV_VarStepVarsComment,
    ZV_VarStepVarsErrorFile,
    ZV_VarStepVarsImageSize,
    ZV_VarStepVarsLargePage,
    ZV_VarStepVarsInitialDir,
    ZV_VarStepVarsShell,
    ZV_VarStepVarsGroup,
    ZV_VarStepVarsHold,
    ZV_VarStepVarsInputFile,
    ZV_VarStepVarsNotification,
    ZV_VarStepVarsNotifyUser,
    ZV_VarStepVarsOutputFile,
    ZV_VarStepVarsStartDate,
    ZV_VarStepVarsUserPriority,
    ZV_VarStepVarsDisk,
    ZV_VarStepVarsMachineOrder,
    ZV_VarStepVarsBlockingValue,
    ZV_VarStepVarsBlockingType,
    ZV_VarStepVarsTotalTasksRequested,
    ZV_VarStepVarsFlags,
#define LIMIT_ID(i) static_cast<ZV_Specification>(ZV_VarStepVarsFirstLimit + (i))
    LIMIT_ID(0),
    LIMIT_ID(1),
    LIMIT_ID(2),
    LIMIT_ID(3),
    LIMIT_ID(4),
    LIMIT_ID(5),
    LIMIT_ID(6),
    LIMIT_ID(7),
    LIMIT_ID(8),
    LIMIT_ID(9),
    LIMIT_ID(10),
    LIMIT_ID(11),
    LIMIT_ID(12),
    LIMIT_ID(13),
    LIMIT_ID(14),
#undef LIMIT_ID
    ZV_VarStepVarsHxSize,
    ZV_VarStepVarsHxBlock,
    ZV_VarStepVarsHxRequirements,
    ZV_VarStepVarsHxNodeConfiguration,
    ZV_VarStepVarsClusterOption,
    ZV_VarStepVarsSmtRequired,
    ZV_VarStepVarsDstgDependency,
    ZV_SpecEnd,
};
static_assert(StepVars::LIMIT_COUNT ==
              ZV_VarStepVarsHxNodeConfiguration - ZV_VarStepVarsFirstLimit);

namespace {

// The first eleven limits are process limits, the other four the daemons'.
constexpr int PROCESS_LIMITS = 11;

// A received identifier may be any int: the difference is taken wide.
int limitIndex(ZV_Specification spec) {
    long long i = static_cast<long long>(spec) - ZV_VarStepVarsFirstLimit;
    return i >= 0 && i < StepVars::LIMIT_COUNT ? static_cast<int>(i) : -1;
}

Element *text(const string &s) {
    return Element::allocate_string(s.c_str());
}

}  // namespace

void StepVars::Limits::all(ZvLimit *(&out)[LIMIT_COUNT]) {
    ZvLimit *const limits[LIMIT_COUNT] = {
        &core, &cpu, &data,  &as,       &nproc,   &memlock,   &locks,         &nofile,
        &file, &rss, &stack, &ckptTime, &stepCpu, &wallClock, &origWallClock,
    };
    std::copy(std::begin(limits), std::end(limits), std::begin(out));
}

ZvLimit *StepVars::Limits::at(int i) {
    if (i < 0 || i >= LIMIT_COUNT) return nullptr;
    ZvLimit *limits[LIMIT_COUNT];
    all(limits);
    return limits[i];
}

StepVars::Limits &StepVars::defaults() {
    static Limits unlimited;
    return unlimited;
}

ZvLimit *StepVars::limit(int i) {
    return i >= 0 && i < LIMIT_COUNT ? own().at(i) : nullptr;
}

Element *StepVars::fetch(ZV_Specification spec) {
    // A record without limits of its own sends the defaults; the element is
    // only read and given back.
    if (int i = limitIndex(spec); i >= 0)
        return _limits.get() != nullptr ? _limits.get()->at(i) : defaults().at(i);
    switch (static_cast<int>(spec)) {
        case ZV_VarStepVarsAccount:
            return text(_account);
        case ZV_VarStepVarsCheckpoint:
            return Element::allocate_int(_checkpoint);
        case ZV_VarStepVarsCkptDir:
            return text(ckptDir());
        case ZV_VarStepVarsCkptExecuteDir:
            return text(ckptExecuteDir());
        case ZV_VarStepVarsCkptExecDirSrc:
            return Element::allocate_int(_ckptExecDirSrc);
        case ZV_VarStepVarsCkptFile:
            return text(ckptFile());
        case ZV_VarStepVarsJobClass:
            return text(_jobClass);
        case ZV_VarStepVarsComment:
            return text(comment());
        case ZV_VarStepVarsErrorFile:
            return text(errorFile());
        case ZV_VarStepVarsImageSize:
            return Element::allocate_int64(_imageSize);
        case ZV_VarStepVarsLargePage:
            return Element::allocate_int(_largePage);
        case ZV_VarStepVarsInitialDir:
            return text(initialDir());
        case ZV_VarStepVarsShell:
            return text(shell());
        case ZV_VarStepVarsGroup:
            return text(_group);
        case ZV_VarStepVarsHold:
            return Element::allocate_int(_hold);
        case ZV_VarStepVarsInputFile:
            return text(inputFile());
        case ZV_VarStepVarsNotification:
            return Element::allocate_int(_notification);
        case ZV_VarStepVarsNotifyUser:
            return text(notifyUser());
        case ZV_VarStepVarsOutputFile:
            return text(outputFile());
        case ZV_VarStepVarsStartDate:
            return Element::allocate_int64(_startdate);
        case ZV_VarStepVarsUserPriority:
            return Element::allocate_int(_userPriority);
        case ZV_VarStepVarsDisk:
            return Element::allocate_int64(_disk);
        case ZV_VarStepVarsMachineOrder:
            return Element::allocate_int(_machine_order);
        case ZV_VarStepVarsBlockingValue:
            return Element::allocate_int(_blocking._value);
        case ZV_VarStepVarsBlockingType:
            return Element::allocate_int(_blocking._type);
        case ZV_VarStepVarsTotalTasksRequested:
            return Element::allocate_int(_totalTasksRequested);
        case ZV_VarStepVarsFlags:
            return Element::allocate_int(_flags);
        case ZV_VarStepVarsHxSize:
            return Element::allocate_int(_hxSize);
        case ZV_VarStepVarsHxBlock:
            return text(hxBlock());
        case ZV_VarStepVarsHxRequirements:
            return text(hxRequirements());
        case ZV_VarStepVarsHxNodeConfiguration:
            return text(hxNodeConfiguration());
        case ZV_VarStepVarsClusterOption:
            return text(clusterOption());
        case ZV_VarStepVarsSmtRequired:
            return Element::allocate_int(_smtRequired);
        case ZV_VarStepVarsDstgDependency:
            return text(dstgDependency());
        default:
            return Context::fetch(spec);
    }
}

int StepVars::decode(ZV_Specification spec, NetStream &s) {
    int i = limitIndex(spec);
    return i < 0 ? decodeField(spec, s) : decodeLimit(i, s);
}

namespace {

// Up to n words that the reading takes next whatever they hold: from the
// received bytes the stream holds, else in one step from its buffer where
// they lie whole in it, else word by word until one is missing. Answers how
// many were read.
int takeWords(NetStream &s, int *w, int n) {
    int got = 0;
    while (got < n && s.heldWord(w[got])) got++;
    if (got == n) return n;
    if (got == 0) {
        // The buffer's words need not lie on a word's boundary in memory.
        if (const auto *in = reinterpret_cast<const char *>(XDR_INLINE(s.xdrs(), n * 4))) {
            for (int i = 0; i < n; i++) {
                uint32_t word;
                std::memcpy(&word, in + 4 * i, sizeof word);
                w[i] = static_cast<int32_t>(ntohl(word));
            }
            return n;
        }
    }
    while (got < n && readWord(s, w[got])) got++;
    return got;
}

// A limit's form into a limit of its kind: the type, then the attributes up
// to the end marker, as a context reads them. A step sends fifteen limits,
// so the three attributes in their own kinds are set on the limit with no
// element between, and a value is read with the identifier after it (the
// words the reading takes in any case); any other attribute or kind goes
// through the limit's own decode and insert.
int readLimit(NetStream &s, ZvLimit &into) {
    if (!s.is_decode()) return 0;
    int t = 0;
    if (!readWord(s, t)) return 0;
    if (!element_type_is(into, t)) return 0;
    int spec = ZV_SpecEnd;
    if (!readWord(s, spec)) return 0;
    for (;;) {
        if (spec == ZV_SpecEnd) return 1;
        const bool resource = spec == ZV_VarLimitResource;
        if (!resource && spec != ZV_VarLimitHard && spec != ZV_VarLimitSoft) {
            if (!into.decode(static_cast<ZV_Specification>(spec), s) || !readWord(s, spec))
                return 0;
            continue;
        }
        int type = 0;
        if (!readWord(s, type)) return 0;
        if (type != (resource ? ZV_IntegerType : ZV_Int64Type)) {
            if (!context_decode_typed(into, static_cast<ZV_Specification>(spec), type, s) ||
                !readWord(s, spec))
                return 0;
            continue;
        }
        int w[3];
        if (resource) {
            // The resource, then the next identifier.
            const int got = takeWords(s, w, 2);
            if (got == 0) return 0;
            // Another resource is refused, and logged, by insert.
            if (w[0] != into.resource() &&
                !into.insert(ZV_VarLimitResource, Element::allocate_int(w[0])))
                return 0;
            if (got < 2) return 0;
            spec = w[1];
            continue;
        }
        // The value's two words, high first, then the next identifier.
        const int got = takeWords(s, w, 3);
        if (got < 2) return 0;
        const auto v =
            static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(w[0])) << 32) |
                                 static_cast<uint32_t>(w[1]));
        if (spec == ZV_VarLimitHard)
            into.hard(v);
        else
            into.soft(v);
        if (got < 3) return 0;
        spec = w[2];
    }
}

}  // namespace

int StepVars::decodeLimit(int i, NetStream &s) {
    if (Limits *own = _limits.get()) return readLimit(s, *own->at(i));
    // Read into a limit of the same kind first: one that is no limit leaves
    // the record without limit objects.
    const ZvLimit::resource_t resource = defaults().at(i)->resource();
    ProcessLimit process_limit(resource);
    ZvLimit plain_limit(resource);
    ZvLimit *got = i < PROCESS_LIMITS ? &process_limit : &plain_limit;
    if (!readLimit(s, *got)) return 0;
    if (got->hard() != -1 || got->soft() != -1) {
        ZvLimit *own = limit(i);
        own->hard(got->hard());
        own->soft(got->soft());
    }
    return 1;
}
