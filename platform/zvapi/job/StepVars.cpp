// The library's stream form of the step variables: one attribute per named
// variable, the blocking setting as its value and its kind, each limit as a
// nested limit object read into the record's own.
#include "lib/job/StepVars.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "lib/fwork/HeldAhead.h"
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

// Each limit's resource, in the identifiers' order, as Limits holds them:
// a record without limits reads each of its fifteen into a limit of its
// own resource.
constexpr ZvLimit::resource_t LIMIT_RESOURCES[StepVars::LIMIT_COUNT] = {
    ZvLimit::LIMIT_CORE,     ZvLimit::LIMIT_CPU,        ZvLimit::LIMIT_DATA,
    ZvLimit::LIMIT_AS,       ZvLimit::LIMIT_NPROC,      ZvLimit::LIMIT_MEMLOCK,
    ZvLimit::LIMIT_LOCKS,    ZvLimit::LIMIT_NOFILE,     ZvLimit::LIMIT_FILE,
    ZvLimit::LIMIT_RSS,      ZvLimit::LIMIT_STACK,      ZvLimit::LIMIT_CKPT_TIME,
    ZvLimit::LIMIT_TASK_CPU, ZvLimit::LIMIT_WALL_CLOCK, ZvLimit::LIMIT_WALL_CLOCK,
};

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

// Each limit read looks its limit up: by the index alone, with no table
// made for it.
ZvLimit *StepVars::Limits::at(int i) {
    switch (i) {
        case 0:
            return &core;
        case 1:
            return &cpu;
        case 2:
            return &data;
        case 3:
            return &as;
        case 4:
            return &nproc;
        case 5:
            return &memlock;
        case 6:
            return &locks;
        case 7:
            return &nofile;
        case 8:
            return &file;
        case 9:
            return &rss;
        case 10:
            return &stack;
        case 11:
            return &ckptTime;
        case 12:
            return &stepCpu;
        case 13:
            return &wallClock;
        case 14:
            return &origWallClock;
        default:
            return nullptr;
    }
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

// Up to n words that the reading takes next whatever they hold, where the
// held words run out or none are held: in one step from the stream's
// buffer where they lie whole in it, else word by word until one is
// missing. got words are read already. Answers how many were read.
[[gnu::noinline]] int takeWordsOn(NetStream &s, int *w, int got, int n) {
    if (got == 0) {
        // The buffer's words need not lie on a word's boundary in memory.
        if (const auto *in = reinterpret_cast<const char *>(XDR_INLINE(s.xdrs(), n * 4))) {
            wordsAt(in, w, n);
            return n;
        }
    }
    while (got < n && readWord(s, w[got])) got++;
    return got;
}

// N words as takeWordsOn takes them, from the received bytes the stream
// holds first: a step's fifteen limits read some forty groups, nearly all
// of them held.
template <int N>
int takeWords(NetStream &s, int (&w)[N]) {
    int got = 0;
    while (got < N && s.heldWord(w[got])) got++;
    return got == N ? N : takeWordsOn(s, w, got, N);
}

// The words of a limit's usual form: its kind, the resource, the hard and
// the soft value (each identifier, kind and payload), the end marker.
constexpr int USUAL_LIMIT_WORDS = 13;

// A limit in its usual form, its own resource in it, seen whole ahead in
// the stream's buffer: its values set and its words taken at once, as the
// reading word by word would set them. False, with nothing read, for any
// other form or where the words are not held so.
bool readUsualLimit(NetStream &s, ZvLimit &into) {
    constexpr size_t BYTES = USUAL_LIMIT_WORDS * 4;
    const char *ahead = s.heldBytes(BYTES);
    const bool held = ahead != nullptr;
    if (!held) ahead = heldAhead(s, BYTES);
    if (ahead == nullptr) return false;
    // The form's fixed words are compared as they lie in the stream, in its
    // byte order; only the two values are turned.
    uint32_t w[USUAL_LIMIT_WORDS];
    std::memcpy(w, ahead, BYTES);
    const auto wire = [](int v) { return htonl(static_cast<uint32_t>(v)); };
    if (w[0] != wire(into.sub_type()) || w[1] != wire(ZV_VarLimitResource) ||
        w[2] != wire(ZV_IntegerType) || w[3] != wire(into.resource()) ||
        w[4] != wire(ZV_VarLimitHard) || w[5] != wire(ZV_Int64Type) ||
        w[8] != wire(ZV_VarLimitSoft) || w[9] != wire(ZV_Int64Type) || w[12] != wire(ZV_SpecEnd))
        return false;
    if (held)
        s.takeHeld(BYTES);
    else if (XDR_INLINE(s.xdrs(), static_cast<int>(BYTES)) == nullptr)
        return false;
    const auto value = [&w](int high) {
        return static_cast<int64_t>((static_cast<uint64_t>(ntohl(w[high])) << 32) |
                                    ntohl(w[high + 1]));
    };
    into.hard(value(6));
    into.soft(value(10));
    return true;
}

// A limit's form into a limit of its kind: the type, then the attributes up
// to the end marker, as a context reads them. A step sends fifteen limits,
// so the three attributes in their own kinds are set on the limit with no
// element between, and a value is read with the identifier after it (the
// words the reading takes in any case); any other attribute or kind goes
// through the limit's own decode and insert.
int readLimit(NetStream &s, ZvLimit &into) {
    if (!s.is_decode()) return 0;
    if (readUsualLimit(s, into)) return 1;
    int t = 0;
    if (!readWord(s, t)) return 0;
    // The kind told apart inline; a wrong one is logged by the check.
    if (t != into.sub_type() && !element_type_is(into, t)) return 0;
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
        if (resource) {
            // The resource, then the next identifier.
            int w[2];
            const int got = takeWords(s, w);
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
        int w[3];
        const int got = takeWords(s, w);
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
    const auto readAs = [&](ZvLimit &got) {
        if (!readLimit(s, got)) return 0;
        if (got.hard() != -1 || got.soft() != -1) {
            ZvLimit *own = limit(i);
            own->hard(got.hard());
            own->soft(got.soft());
        }
        return 1;
    };
    // Only the kind the limit is made.
    const ZvLimit::resource_t resource = LIMIT_RESOURCES[i];
    if (i < PROCESS_LIMITS) {
        ProcessLimit process_limit(resource);
        return readAs(process_limit);
    }
    ZvLimit plain_limit(resource);
    return readAs(plain_limit);
}
