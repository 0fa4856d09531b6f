// The variables the submitter gave a job step in its job command file. The
// record travels with the step (JobStep::stepVars); the defaults below are
// what a step has for every variable the stream does not carry.
#pragma once

#include <cstdint>
#include <ctime>

#include "lib/job/Bound.h"
#include "lib/job/EnvRef.h"
#include "lib/job/UserSpecifiedStepData.h"
#include "lib/job/ZvLimit.h"
#include "lib/sdo/Context.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"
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
    int do_insert(ZV_Specification spec, Element *el) override;
    // A limit is read into the record's own limit object.
    int decode(ZV_Specification spec, NetStream &s) override;

    const string &account() const { return _account; }
    void account(const char *v) { _account = v; }
    checkpoint_t checkpoint() const { return _checkpoint; }
    const string &ckptDir() const { return _ckptDir; }
    const string &ckptExecuteDir() const { return _ckptExecuteDir; }
    int ckptExecDirSrc() const { return _ckptExecDirSrc; }
    const string &ckptFile() const { return _ckptFile; }
    const string &jobClass() const { return _jobClass; }
    void jobClass(const char *v) { _jobClass = v; }
    const string &comment() const { return _comment; }
    EnvRef &envRef() { return _EnvRef; }
    const string &errorFile() const { return _errorFile; }
    int64_t imageSize() const { return _imageSize; }
    int largePage() const { return _largePage; }
    const string &initialDir() const { return _initialDir; }
    const string &shell() const { return _shell; }
    const string &group() const { return _group; }
    int hold() const { return _hold; }
    const string &inputFile() const { return _inputFile; }
    int notification() const { return _notification; }
    const string &notifyUser() const { return _notifyUser; }
    const string &outputFile() const { return _outputFile; }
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

    ProcessLimit &coreLimit() { return _coreLimit; }
    ProcessLimit &cpuLimit() { return _cpuLimit; }
    ProcessLimit &dataLimit() { return _dataLimit; }
    ProcessLimit &asLimit() { return _asLimit; }
    ProcessLimit &nprocLimit() { return _nprocLimit; }
    ProcessLimit &memlockLimit() { return _memlockLimit; }
    ProcessLimit &locksLimit() { return _locksLimit; }
    ProcessLimit &nofileLimit() { return _nofileLimit; }
    ProcessLimit &fileLimit() { return _fileLimit; }
    ProcessLimit &rssLimit() { return _rssLimit; }
    ProcessLimit &stackLimit() { return _stackLimit; }
    ZvLimit &ckptTimeLimit() { return _ckptTimeLimit; }
    ZvLimit &stepCpuLimit() { return _stepCpuLimit; }
    ZvLimit &wallClockLimit() { return _wallClockLimit; }
    ZvLimit &origWallClockLimit() { return _origWallClockLimit; }
    // The i-th limit in the order of the fields above (0 to LIMIT_COUNT - 1);
    // null outside.
    ZvLimit *limit(int i);

    int hxSize() const { return _hxSize; }
    void hxSize(int v) { _hxSize = v; }
    const string &hxBlock() const { return _hxBlock; }
    void hxBlock(const char *v) { _hxBlock = v; }
    const string &hxRequirements() const { return _hxRequirements; }
    void hxRequirements(const char *v) { _hxRequirements = v; }
    const string &hxNodeConfiguration() const { return _hxNodeConfiguration; }
    void hxNodeConfiguration(const char *v) { _hxNodeConfiguration = v; }
    const string &clusterOption() const { return _clusterOption; }
    void clusterOption(const char *v) { _clusterOption = v; }
    int smtRequired() const { return _smtRequired; }
    UserSpecifiedStepData &userSpecifiedStepData() { return _UserSpecifiedStepData; }
    const string &dstgDependency() const { return _dstgDependency; }
    void dstgDependency(const char *v) { _dstgDependency = v; }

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
    bool isDistribute() const { return isSet(STEPVARS_FLAG_DISTRIBUTE); }
    void setDistribute() { _flags |= STEPVARS_FLAG_DISTRIBUTE; }
    bool isDstgDependentFlagSet() const { return isSet(STEPVARS_FLAG_DSTG_DEPENDENT); }
    bool dstginStep() const { return isSet(STEPVARS_FLAG_STAGE_IN_STEP); }
    bool dstgoutStep() const { return isSet(STEPVARS_FLAG_STAGE_OUT_STEP); }
    bool dstgStep() const { return dstginStep() || dstgoutStep(); }
    bool dstgDependent() const { return isDstgDependentFlagSet() && !_dstgDependency.empty(); }

private:
    bool isSet(int bit) const { return (_flags & bit) != 0; }

    static const ZV_Specification ATTRIBUTES[];

    // Fields in the record's order.
    string _account;
    checkpoint_t _checkpoint;
    string _ckptDir;
    string _ckptExecuteDir;
    int _ckptExecDirSrc;  // 0 not set, 1 from the configuration, 2 from the job
    string _ckptFile;
    string _jobClass;
    string _comment;
    EnvRef _EnvRef;
    string _errorFile;
    int64_t _imageSize;  // KB
    int _largePage;      // 0 none, 1 large pages count, 2 only large pages count
    string _initialDir;
    string _shell;
    string _group;
    int _hold;
    string _inputFile;
    int _notification;
    string _notifyUser;
    string _outputFile;
    time_t _startdate;
    int _userPriority;
    int64_t _disk;
    int _machine_order;
    Bound<int> _blocking;
    int _rsetSwitch = RSET_CHECK;
    int _totalTasksRequested;
    int _flags;  // stepvar_flag_bits
    ProcessLimit _coreLimit;
    ProcessLimit _cpuLimit;
    ProcessLimit _dataLimit;
    ProcessLimit _asLimit;
    ProcessLimit _nprocLimit;
    ProcessLimit _memlockLimit;
    ProcessLimit _locksLimit;
    ProcessLimit _nofileLimit;
    ProcessLimit _fileLimit;
    ProcessLimit _rssLimit;
    ProcessLimit _stackLimit;
    ZvLimit _ckptTimeLimit;
    ZvLimit _stepCpuLimit;
    ZvLimit _wallClockLimit;
    ZvLimit _origWallClockLimit;
    int _hxSize;
    string _hxBlock;
    string _hxRequirements;
    string _hxNodeConfiguration;
    string _clusterOption;
    int _smtRequired;
    UserSpecifiedStepData _UserSpecifiedStepData;
    string _dstgDependency;
};

inline StepVars::StepVars()
    : _checkpoint(CHECKPOINT_NO),
      _ckptExecDirSrc(0),
      _jobClass(nullptr),
      _imageSize(0),
      _largePage(0),
      _hold(0),
      _notification(NOTIFY_NEVER),
      _startdate(0),
      _userPriority(50),
      _disk(0),
      _machine_order(0),
      _blocking{0, Bound<int>::UNSPECIFIED},
      _totalTasksRequested(0),
      _flags(STEPVARS_FLAG_HX_ROTATE),
      _coreLimit(ZvLimit::LIMIT_CORE),
      _cpuLimit(ZvLimit::LIMIT_CPU),
      _dataLimit(ZvLimit::LIMIT_DATA),
      _asLimit(ZvLimit::LIMIT_AS),
      _nprocLimit(ZvLimit::LIMIT_NPROC),
      _memlockLimit(ZvLimit::LIMIT_MEMLOCK),
      _locksLimit(ZvLimit::LIMIT_LOCKS),
      _nofileLimit(ZvLimit::LIMIT_NOFILE),
      _fileLimit(ZvLimit::LIMIT_FILE),
      _rssLimit(ZvLimit::LIMIT_RSS),
      _stackLimit(ZvLimit::LIMIT_STACK),
      _ckptTimeLimit(ZvLimit::LIMIT_CKPT_TIME),
      _stepCpuLimit(ZvLimit::LIMIT_TASK_CPU),
      _wallClockLimit(ZvLimit::LIMIT_WALL_CLOCK),
      _origWallClockLimit(ZvLimit::LIMIT_WALL_CLOCK),
      _hxSize(0),
      _clusterOption(nullptr),
      _smtRequired(2) {
    attribute_list = ATTRIBUTES;
}
