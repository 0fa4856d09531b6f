// The library's stream form of the step variables: one attribute per named
// variable, the blocking setting as its value and its kind, each limit as a
// nested limit object read into the record's own.
#include "lib/job/StepVars.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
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
        if (const auto *in = reinterpret_cast<const uint32_t *>(XDR_INLINE(s.xdrs(), n * 4))) {
            for (int i = 0; i < n; i++) w[i] = static_cast<int32_t>(ntohl(in[i]));
            return n;
        }
    }
    while (got < n && readWord(s, w[got])) got++;
    return got;
}

// Where the reading of a limit's attributes stands: the next identifier,
// read, and its kind when that was read too.
struct LimitAt {
    int spec = ZV_SpecEnd;
    bool typed = false;
    int type = 0;
};

// A limit's attributes from where at stands up to the end marker, as a
// context reads them. A step sends fifteen limits, so the three attributes
// in their own kinds are set on the limit with no element between, and a
// value is read with the identifier after it (the words the reading takes
// in any case); any other attribute or kind goes through the limit's own
// decode and insert.
int readLimitFrom(NetStream &s, ZvLimit &into, LimitAt at) {
    for (;;) {
        const int spec = at.spec;
        const bool resource = spec == ZV_VarLimitResource;
        if (!at.typed) {
            if (spec == ZV_SpecEnd) return 1;
            if (!resource && spec != ZV_VarLimitHard && spec != ZV_VarLimitSoft) {
                if (!into.decode(static_cast<ZV_Specification>(spec), s) || !readWord(s, at.spec))
                    return 0;
                continue;
            }
            if (!readWord(s, at.type)) return 0;
        }
        at.typed = false;
        if (at.type != (resource ? ZV_IntegerType : ZV_Int64Type)) {
            if (!context_decode_typed(into, static_cast<ZV_Specification>(spec), at.type, s) ||
                !readWord(s, at.spec))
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
            at.spec = w[1];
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
        at.spec = w[2];
    }
}

// A limit's form into a limit of its kind: the type, then the attributes.
int readLimit(NetStream &s, ZvLimit &into) {
    if (!s.is_decode()) return 0;
    int t = 0;
    if (!readWord(s, t)) return 0;
    if (!element_type_is(into, t)) return 0;
    LimitAt at;
    if (!readWord(s, at.spec)) return 0;
    return readLimitFrom(s, into, at);
}

// What the usual form of a limit gave, read with no limit object: its
// values, and where another form began when one did.
struct UsualLimit {
    int64_t hard = -1;
    int64_t soft = -1;
    enum Stop { OTHER_KIND, OTHER_RESOURCE, OTHER_ATTRIBUTE } stop = OTHER_ATTRIBUTE;
    int received = 0;  // OTHER_KIND: the kind; OTHER_RESOURCE: the resource
    LimitAt at;        // OTHER_ATTRIBUTE: where to read on
};

// A 64-bit value's two words, high first, and the identifier after them.
int readValue(NetStream &s, int64_t &v, LimitAt &at) {
    int high = 0;
    int low = 0;
    if (!readWord(s, high) || !readWord(s, low)) return 0;
    v = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                             static_cast<uint32_t>(low));
    at = LimitAt{};
    return readWord(s, at.spec);
}

// The form every sender writes (the kind, the resource, the hard and the
// soft value, the end marker), word by word in the order readLimit reads
// it, with no limit object made and no attribute looked up: 1 read whole,
// 0 failed where readLimit fails, -1 another form met with nothing read
// past the word that tells it (u says where; readOtherLimit reads on).
int readUsualLimit(NetStream &s, int kind, int resource, UsualLimit &u) {
    if (!s.is_decode()) return 0;
    int word = 0;
    if (!readWord(s, word)) return 0;
    if (word != kind) {
        u.stop = UsualLimit::OTHER_KIND;
        u.received = word;
        return -1;
    }
    LimitAt &at = u.at;
    if (!readWord(s, at.spec)) return 0;
    if (at.spec != ZV_VarLimitResource) return -1;
    if (!readWord(s, at.type)) return 0;
    at.typed = true;
    if (at.type != ZV_IntegerType) return -1;
    if (!readWord(s, word)) return 0;
    if (word != resource) {
        u.stop = UsualLimit::OTHER_RESOURCE;
        u.received = word;
        return -1;
    }
    at = LimitAt{};
    if (!readWord(s, at.spec)) return 0;
    if (at.spec != ZV_VarLimitHard) return -1;
    if (!readWord(s, at.type)) return 0;
    at.typed = true;
    if (at.type != ZV_Int64Type) return -1;
    if (!readValue(s, u.hard, at)) return 0;
    if (at.spec != ZV_VarLimitSoft) return -1;
    if (!readWord(s, at.type)) return 0;
    at.typed = true;
    if (at.type != ZV_Int64Type) return -1;
    if (!readValue(s, u.soft, at)) return 0;
    return at.spec == ZV_SpecEnd ? 1 : -1;
}

// The rest of a limit whose usual form stopped at u, read into into (a new
// limit of the kind expected) as readLimit goes on from there.
int readOtherLimit(NetStream &s, ZvLimit &into, const UsualLimit &u) {
    into.hard(u.hard);
    into.soft(u.soft);
    switch (u.stop) {
        case UsualLimit::OTHER_KIND:
            // Refused, and logged, as readLimit refuses it.
            element_type_is(into, u.received);
            return 0;
        case UsualLimit::OTHER_RESOURCE: {
            // Refused, and logged, by insert; the identifier after it is
            // read after that, as readLimit reads it.
            if (!into.insert(ZV_VarLimitResource, Element::allocate_int(u.received))) return 0;
            LimitAt at;
            if (!readWord(s, at.spec)) return 0;
            return readLimitFrom(s, into, at);
        }
        case UsualLimit::OTHER_ATTRIBUTE:
            return readLimitFrom(s, into, u.at);
    }
    return 0;
}

}  // namespace

int StepVars::decodeLimit(int i, NetStream &s) {
    if (Limits *own = _limits.get()) return readLimit(s, *own->at(i));
    // Each limit's resource, looked up once.
    static const auto resources = [] {
        ZvLimit *all[LIMIT_COUNT];
        defaults().all(all);
        std::array<ZvLimit::resource_t, LIMIT_COUNT> r{};
        for (int k = 0; k < LIMIT_COUNT; k++) r[k] = all[k]->resource();
        return r;
    }();
    const ZvLimit::resource_t resource = resources[i];
    const bool process = i < PROCESS_LIMITS;
    // The usual form read with no limit object, any other into a limit of
    // the same kind first: one that is no limit leaves the record without
    // limit objects.
    UsualLimit u;
    const int usual = readUsualLimit(s, process ? ZV_ProcessLimitType : ZV_LimitType, resource, u);
    if (usual == 0) return 0;
    int64_t hard = u.hard;
    int64_t soft = u.soft;
    if (usual < 0) {
        ProcessLimit process_limit(resource);
        ZvLimit plain_limit(resource);
        ZvLimit *got = process ? &process_limit : &plain_limit;
        if (!readOtherLimit(s, *got, u)) return 0;
        hard = got->hard();
        soft = got->soft();
    }
    if (hard != -1 || soft != -1) {
        ZvLimit *own = limit(i);
        own->hard(hard);
        own->soft(soft);
    }
    return 1;
}
