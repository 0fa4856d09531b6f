// The variables the submitter gave a job step in its job command file. The
// record travels with the step (JobStep::stepVars); the defaults below are
// what a step has for every variable the stream does not carry.
#pragma once

#include <cstdint>
#include <ctime>

#include "lib/hxv/Shape5D.h"
#include "lib/job/Bound.h"
#include "lib/job/EnvRef.h"
#include "lib/job/UserSpecifiedStepData.h"
#include "lib/job/ZvLimit.h"
#include "lib/sdo/Context.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/util/LazyPart.h"
#include "lib/util/String.h"

enum checkpoint_t : int {
    USER_INITIATED = 0,
    SYSTEM_INITIATED = 1,
    CHECKPOINT_NO = 2,
    CHECKPOINT_YES = 3,
    CHECKPOINT_REF = 4,
    CHECKPOINT_INTERVAL = 5,
};

enum stepvar_flag_bits : int {
    STEPVARS_FLAG_RESTART = 1,
    STEPVARS_FLAG_RESTART_FROM_CKPT = 2,
    STEPVARS_FLAG_RESTART_ON_SAME_NODES = 4,
    STEPVARS_FLAG_ENV_TO_ALL = 8,
    STEPVARS_FLAG_HX_ROTATE = 16,
    STEPVARS_FLAG_COSCHEDULE = 32,
    STEPVARS_FLAG_MPICHJOB = 64,
    STEPVARS_FLAG_HALVEXJOB = 128,
    STEPVARS_FLAG_QUORVEX_JOB = 256,
    STEPVARS_FLAG_SCALE_ACROSS = 512,
    STEPVARS_FLAG_DSTG_DEPENDENT = 1024,
    STEPVARS_FLAG_STAGE_IN_STEP = 2048,
    STEPVARS_FLAG_STAGE_OUT_STEP = 4096,
    STEPVARS_FLAG_DISTRIBUTE = 8192,
    STEPVARS_FLAG_ONCE_VACATED = 16384,
    STEPVARS_FLAG_PENDING_MACHFAILURE = 32768,
};

// What a step's large-page request lets its image use.
enum ZV_LARGE_PAGE : int {
    ZV_LARGE_PAGE_NONE = 0,
    ZV_LARGE_PAGE_ADVISORY = 1,
    ZV_LARGE_PAGE_MANDATORY = 2,
};

class StepVars : public Context {
public:
    enum notification_t : int {
        NOTIFY_ALWAYS = 0,
        NOTIFY_ERROR = 1,
        NOTIFY_START = 2,
        NOTIFY_NEVER = 3,
        NOTIFY_COMPLETE = 4,
        NOTIFY_REF = 5,
    };
    static constexpr int LIMIT_COUNT = 15;

    StepVars();

    ZV_Type sub_type() override { return ZV_StepVarsType; }
    const char *type_name() const override { return "StepVars"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    // What fetch gives, written without an element; a limit goes through
    // fetch.
    int write_variable(NetStream &s, ZV_Specification spec) override;
    // Context::encode's bytes, gathered and put in a few calls of the
    // stream: each limit's element form written in place, not fetched and
    // routed (platform/zvapi/job/StepVarsWrite.cpp).
    int encode(NetStream &s) override;
    // encode's attributes gathered into out; what has no form of its own
    // goes the element way after what out holds.
    int gatherAttributes(AttributeBuffer &out);
    int do_insert(ZV_Specification spec, Element *el) override;
    // A limit is read into the record's own limit object.
    int decode(ZV_Specification spec, NetStream &s) override;
    // Decoding reads the attributes as Context::route does, through decode,
    // but an int or an empty text in its field's own kind, seen whole in the
    // stream's held bytes, is stored with its words taken at once
    // (platform/zvapi/job/StepVarsRead.cpp).
    int route(NetStream &s) override;

    const string &account() const { return _account; }
    void account(const char *v) { _account = v; }
    checkpoint_t checkpoint() const { return _checkpoint; }
    const string &ckptDir() const { return textsOrNone().ckptDir; }
    const string &ckptExecuteDir() const { return textsOrNone().ckptExecuteDir; }
    int ckptExecDirSrc() const { return _ckptExecDirSrc; }
    const string &ckptFile() const { return textsOrNone().ckptFile; }
    const string &jobClass() const { return _jobClass; }
    void jobClass(const char *v) { _jobClass = v; }
    const string &comment() const { return textsOrNone().comment; }
    // Made at its first call: nothing sets it, and a step read from a
    // stream never asks for it.
    EnvRef &envRef() { return _EnvRef.make(); }
    const string &errorFile() const { return textsOrNone().errorFile; }
    int64_t imageSize() const { return _imageSize; }
    void imageSize(int64_t kb) { _imageSize = kb; }
    int largePage() const { return _largePage; }
    void largePage(int v) { _largePage = v; }
    const string &initialDir() const { return textsOrNone().initialDir; }
    const string &shell() const { return textsOrNone().shell; }
    const string &group() const { return _group; }
    int hold() const { return _hold; }
    const string &inputFile() const { return textsOrNone().inputFile; }
    int notification() const { return _notification; }
    const string &notifyUser() const { return textsOrNone().notifyUser; }
    const string &outputFile() const { return textsOrNone().outputFile; }
    time_t startdate() const { return _startdate; }
    void startdate(time_t v) { _startdate = v; }
    int userPriority() const { return _userPriority; }
    int64_t disk() const { return _disk; }
    int machine_order() const { return _machine_order; }
    const Bound<int> &blocking() const { return _blocking; }
    // The resource-set switch: the resource-set check of a placement
    // applies only while it is RSET_CHECK (the default).
    static constexpr int RSET_CHECK = 2;
    int rsetSwitch() const { return _rsetSwitch; }
    void rsetSwitch(int v) { _rsetSwitch = v; }
    int totalTasksRequested() const { return _totalTasksRequested; }
    int flags() const { return _flags; }

    // The fifteen limits, in the order of the stream. Most steps have none
    // (every value -1), so the record holds its limit objects only from the
    // first that is given (docs/steps.md, "Memory of a step"). The writable
    // forms make them; read through a const record, a limit the record does
    // not hold reads as its resource's default.
    ProcessLimit &coreLimit() { return own().core; }
    ProcessLimit &cpuLimit() { return own().cpu; }
    ProcessLimit &dataLimit() { return own().data; }
    ProcessLimit &asLimit() { return own().as; }
    ProcessLimit &nprocLimit() { return own().nproc; }
    ProcessLimit &memlockLimit() { return own().memlock; }
    ProcessLimit &locksLimit() { return own().locks; }
    ProcessLimit &nofileLimit() { return own().nofile; }
    ProcessLimit &fileLimit() { return own().file; }
    ProcessLimit &rssLimit() { return own().rss; }
    ProcessLimit &stackLimit() { return own().stack; }
    ZvLimit &ckptTimeLimit() { return own().ckptTime; }
    ZvLimit &stepCpuLimit() { return own().stepCpu; }
    ZvLimit &wallClockLimit() { return own().wallClock; }
    ZvLimit &origWallClockLimit() { return own().origWallClock; }
    const ZvLimit &coreLimit() const { return held().core; }
    const ZvLimit &cpuLimit() const { return held().cpu; }
    const ZvLimit &dataLimit() const { return held().data; }
    const ZvLimit &asLimit() const { return held().as; }
    const ZvLimit &nprocLimit() const { return held().nproc; }
    const ZvLimit &memlockLimit() const { return held().memlock; }
    const ZvLimit &locksLimit() const { return held().locks; }
    const ZvLimit &nofileLimit() const { return held().nofile; }
    const ZvLimit &fileLimit() const { return held().file; }
    const ZvLimit &rssLimit() const { return held().rss; }
    const ZvLimit &stackLimit() const { return held().stack; }
    const ZvLimit &ckptTimeLimit() const { return held().ckptTime; }
    const ZvLimit &stepCpuLimit() const { return held().stepCpu; }
    const ZvLimit &wallClockLimit() const { return held().wallClock; }
    const ZvLimit &origWallClockLimit() const { return held().origWallClock; }
    // The i-th limit in the order of the fields above (0 to LIMIT_COUNT - 1),
    // the record's own (made with the others at first use); null outside.
    ZvLimit *limit(int i);
    // Whether the record holds limit objects of its own.
    bool holdsLimits() const { return _limits.get() != nullptr; }
    // Whether the record holds the part of its carried texts.
    bool holdsTexts() const { return _texts.get() != nullptr; }

    int hxSize() const { return _hxSize; }
    void hxSize(int v) { _hxSize = v; }
    const string &hxBlock() const { return textsOrNone().hxBlock; }
    void hxBlock(const char *v) { setText(&Texts::hxBlock, v); }
    // The midplanes per dimension and their connectivities the step asks
    // its block to have; empty when it asks for none.
    const Shape5D &hxShape() const { return textsOrNone().hxShape; }
    void hxShape(const Shape5D &shape) { _texts.make().hxShape = shape; }
    const string &hxRequirements() const { return textsOrNone().hxRequirements; }
    void hxRequirements(const char *v) { setText(&Texts::hxRequirements, v); }
    const string &hxNodeConfiguration() const { return textsOrNone().hxNodeConfiguration; }
    void hxNodeConfiguration(const char *v) { setText(&Texts::hxNodeConfiguration, v); }
    const string &clusterOption() const { return textsOrNone().clusterOption; }
    void clusterOption(const char *v) { setText(&Texts::clusterOption, v); }
    int smtRequired() const { return _smtRequired; }
    // Made at its first call, as envRef.
    UserSpecifiedStepData &userSpecifiedStepData() { return _UserSpecifiedStepData.make(); }
    const string &dstgDependency() const { return textsOrNone().dstgDependency; }
    void dstgDependency(const char *v) { setText(&Texts::dstgDependency, v); }

    // ---- what a job command file sets ----
    void group(const char *v) { _group = v; }
    void comment(const char *v) { setText(&Texts::comment, v); }
    void initialDir(const char *v) { setText(&Texts::initialDir, v); }
    void inputFile(const char *v) { setText(&Texts::inputFile, v); }
    void outputFile(const char *v) { setText(&Texts::outputFile, v); }
    void errorFile(const char *v) { setText(&Texts::errorFile, v); }
    void shell(const char *v) { setText(&Texts::shell, v); }
    void notifyUser(const char *v) { setText(&Texts::notifyUser, v); }
    void ckptDir(const char *v) { setText(&Texts::ckptDir, v); }
    void ckptFile(const char *v) { setText(&Texts::ckptFile, v); }
    // source: 1 from the configuration, 2 from the job.
    void ckptExecuteDir(const char *v, int source) {
        setText(&Texts::ckptExecuteDir, v);
        _ckptExecDirSrc = source;
    }
    void checkpoint(checkpoint_t v) { _checkpoint = v; }
    void hold(int v) { _hold = v; }
    void notification(int v) { _notification = v; }
    void userPriority(int v) { _userPriority = v; }
    void blocking(const Bound<int> &b) { _blocking = b; }
    // Sets or clears one stepvar_flag_bits bit.
    void flag(int bit, bool on) {
        if (on)
            _flags |= bit;
        else
            _flags &= ~bit;
    }

    bool coschedule() const { return isSet(STEPVARS_FLAG_COSCHEDULE); }
    bool mpichJob() const { return isSet(STEPVARS_FLAG_MPICHJOB); }
    bool restartOnSameNodes() const { return isSet(STEPVARS_FLAG_RESTART_ON_SAME_NODES); }
    bool hxRotate() const { return isSet(STEPVARS_FLAG_HX_ROTATE); }
    void hxRotate(int v) {
        if (v != 0)
            _flags |= STEPVARS_FLAG_HX_ROTATE;
        else
            _flags &= ~STEPVARS_FLAG_HX_ROTATE;
    }
    bool scaleAcross() const { return isSet(STEPVARS_FLAG_SCALE_ACROSS); }
    void scaleAcross(int) { _flags |= STEPVARS_FLAG_SCALE_ACROSS; }
    void clearScaleAcross() { _flags &= ~STEPVARS_FLAG_SCALE_ACROSS; }
    bool isDistribute() const { return isSet(STEPVARS_FLAG_DISTRIBUTE); }
    void setDistribute() { _flags |= STEPVARS_FLAG_DISTRIBUTE; }
    bool isDstgDependentFlagSet() const { return isSet(STEPVARS_FLAG_DSTG_DEPENDENT); }
    bool dstginStep() const { return isSet(STEPVARS_FLAG_STAGE_IN_STEP); }
    bool dstgoutStep() const { return isSet(STEPVARS_FLAG_STAGE_OUT_STEP); }
    bool dstgStep() const { return dstginStep() || dstgoutStep(); }
    bool dstgDependent() const { return isDstgDependentFlagSet() && !dstgDependency().empty(); }

private:
    bool isSet(int bit) const { return (_flags & bit) != 0; }

    struct Limits {
        ProcessLimit core{ZvLimit::LIMIT_CORE};
        ProcessLimit cpu{ZvLimit::LIMIT_CPU};
        ProcessLimit data{ZvLimit::LIMIT_DATA};
        ProcessLimit as{ZvLimit::LIMIT_AS};
        ProcessLimit nproc{ZvLimit::LIMIT_NPROC};
        ProcessLimit memlock{ZvLimit::LIMIT_MEMLOCK};
        ProcessLimit locks{ZvLimit::LIMIT_LOCKS};
        ProcessLimit nofile{ZvLimit::LIMIT_NOFILE};
        ProcessLimit file{ZvLimit::LIMIT_FILE};
        ProcessLimit rss{ZvLimit::LIMIT_RSS};
        ProcessLimit stack{ZvLimit::LIMIT_STACK};
        ZvLimit ckptTime{ZvLimit::LIMIT_CKPT_TIME};
        ZvLimit stepCpu{ZvLimit::LIMIT_TASK_CPU};
        ZvLimit wallClock{ZvLimit::LIMIT_WALL_CLOCK};
        ZvLimit origWallClock{ZvLimit::LIMIT_WALL_CLOCK};
        ZvLimit *at(int i);
        // Every limit, in the order of the identifiers (at(0) first).
        void all(ZvLimit *(&out)[LIMIT_COUNT]);
    };
    // The texts of the job command file that the central manager only
    // carries: most steps give none of them, so they are held apart from
    // the first that is not empty (docs/steps.md, "Memory of a step").
    struct Texts {
        string ckptDir;
        string ckptExecuteDir;
        string ckptFile;
        string comment;
        string errorFile;
        string initialDir;
        string shell;
        string inputFile;
        string notifyUser;
        string outputFile;
        string hxBlock;
        string hxRequirements;
        string hxNodeConfiguration;
        Shape5D hxShape;
        string clusterOption;
        string dstgDependency;
    };
    const Texts &textsOrNone() const { return _texts.orNone(); }
    // An empty text stored into a record without texts makes none.
    void setText(string Texts::*field, const char *text) {
        if (_texts.get() == nullptr && (text == nullptr || *text == '\0')) return;
        _texts.make().*field = text;
    }
    // Each stores a received attribute into its field, one of the kind
    // named (platform/zvapi/job/StepVarsRead.cpp).
    void storeInt(ZV_Specification spec, int v);
    void storeInt64(ZV_Specification spec, int64_t v);
    // v holds length bytes and a NUL after them.
    void storeText(ZV_Specification spec, const char *v, int length);
    // An attribute other than a limit: one that arrives in its field's kind
    // is read straight into the field, any other through insert.
    int decodeField(ZV_Specification spec, NetStream &s);
    // A text's length and bytes, after its kind, into the field of spec.
    int decodeText(ZV_Specification spec, NetStream &s);
    // route's attribute stored at once; false, with nothing read, for any
    // other form or where its words are not held.
    bool readHeldField(NetStream &s);
    // Limit i, read into the record's own limit object.
    int decodeLimit(int i, NetStream &s);
    // write_variable's form into a stream or an AttributeBuffer; -1 for a
    // limit and for what the class has no form for.
    template <class Out>
    int writeField(Out &out, ZV_Specification spec);

    Limits &own() { return _limits.make(); }
    const Limits &held() const { return _limits.orNone(); }
    // Every limit at -1, sent for the records without limits of their own;
    // only read (an element for the stream form must not be const).
    static Limits &defaults();

    static const ZV_Specification ATTRIBUTES[];

    // Fields in the record's order, but for three ints moved beside others
    // so that no padding lies between them.
    string _account;
    checkpoint_t _checkpoint;
    int _ckptExecDirSrc;  // 0 not set, 1 from the configuration, 2 from the job
    string _jobClass;
    LazyPart<EnvRef> _EnvRef;
    int64_t _imageSize;  // KB
    string _group;
    int _hold;
    int _notification;
    time_t _startdate;
    int _userPriority;
    int _largePage;  // 0 none, 1 large pages count, 2 only large pages count
    int64_t _disk;
    int _machine_order;
    Bound<int> _blocking;
    int _rsetSwitch = RSET_CHECK;
    int _totalTasksRequested;
    int _flags;  // stepvar_flag_bits
    int _hxSize;
    int _smtRequired;
    LazyPart<Limits> _limits;  // made at the first limit that is given
    LazyPart<Texts> _texts;    // made at the first of its texts that is not empty
    LazyPart<UserSpecifiedStepData> _UserSpecifiedStepData;
};

inline StepVars::StepVars()
    : _checkpoint(CHECKPOINT_NO),
      _ckptExecDirSrc(0),
      _jobClass(nullptr),
      _imageSize(0),
      _hold(0),
      _notification(NOTIFY_NEVER),
      _startdate(0),
      _userPriority(50),
      _largePage(0),
      _disk(0),
      _machine_order(0),
      _blocking{0, Bound<int>::UNSPECIFIED},
      _totalTasksRequested(0),
      _flags(STEPVARS_FLAG_HX_ROTATE),
      _hxSize(0),
      _smtRequired(2) {
    attribute_list = ATTRIBUTES;
}
