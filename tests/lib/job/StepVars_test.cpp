/*
 * Compares a new StepVars with tables of expected defaults, then checks how its flag word and
 * data-staging queries react to writers. The first table turns each field into text, so one loop
 * covers numbers and texts alike; the second reaches each limit by its own accessor and by its
 * index, and both ways must lead to the same object. The flag tests start from a word that already
 * has STEPVARS_FLAG_HX_ROTATE set, which their expected values take into account.
 */
#include "lib/job/StepVars.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// One row of the defaults table: read turns the field into text, so fields of different types
// share the one comparison with expected.
struct Default {
    const char *field;
    std::function<std::string(StepVars &)> read;
    std::string expected;
};

std::string num(int64_t v) {
    return std::to_string(v);
}

// The quotes keep an empty text visible in a failure message and apart from a number: an empty
// field gives two quote characters, not nothing.
std::string txt(const string &s) {
    return std::string("\"") + s.c_str() + "\"";
}

// A pointer cannot be compared as text, so the EnvRef vector row reads whether it is set: 0 stands
// for null. The blocking bound takes two rows, as its value 0 means nothing without its type.
const Default DEFAULTS[] = {
    {"account", [](StepVars &v) { return txt(v.account()); }, "\"\""},
    {"checkpoint", [](StepVars &v) { return num(v.checkpoint()); }, num(CHECKPOINT_NO)},
    {"ckptDir", [](StepVars &v) { return txt(v.ckptDir()); }, "\"\""},
    {"ckptExecuteDir", [](StepVars &v) { return txt(v.ckptExecuteDir()); }, "\"\""},
    {"ckptExecDirSrc", [](StepVars &v) { return num(v.ckptExecDirSrc()); }, "0"},
    {"ckptFile", [](StepVars &v) { return txt(v.ckptFile()); }, "\"\""},
    {"jobClass", [](StepVars &v) { return txt(v.jobClass()); }, "\"\""},
    {"comment", [](StepVars &v) { return txt(v.comment()); }, "\"\""},
    {"EnvRef index", [](StepVars &v) { return num(v.envRef().index()); }, "-1"},
    {"EnvRef vector", [](StepVars &v) { return num(v.envRef().vector() != nullptr); }, "0"},
    {"errorFile", [](StepVars &v) { return txt(v.errorFile()); }, "\"\""},
    {"imageSize", [](StepVars &v) { return num(v.imageSize()); }, "0"},
    {"largePage", [](StepVars &v) { return num(v.largePage()); }, "0"},
    {"initialDir", [](StepVars &v) { return txt(v.initialDir()); }, "\"\""},
    {"shell", [](StepVars &v) { return txt(v.shell()); }, "\"\""},
    {"group", [](StepVars &v) { return txt(v.group()); }, "\"\""},
    {"hold", [](StepVars &v) { return num(v.hold()); }, "0"},
    {"inputFile", [](StepVars &v) { return txt(v.inputFile()); }, "\"\""},
    {"notification", [](StepVars &v) { return num(v.notification()); }, "3"},
    {"notifyUser", [](StepVars &v) { return txt(v.notifyUser()); }, "\"\""},
    {"outputFile", [](StepVars &v) { return txt(v.outputFile()); }, "\"\""},
    {"startdate", [](StepVars &v) { return num(v.startdate()); }, "0"},
    {"userPriority", [](StepVars &v) { return num(v.userPriority()); }, "50"},
    {"disk", [](StepVars &v) { return num(v.disk()); }, "0"},
    {"machine_order", [](StepVars &v) { return num(v.machine_order()); }, "0"},
    {"blocking value", [](StepVars &v) { return num(v.blocking()._value); }, "0"},
    {"blocking type", [](StepVars &v) { return num(v.blocking()._type); },
     num(Bound<int>::UNSPECIFIED)},
    {"totalTasksRequested", [](StepVars &v) { return num(v.totalTasksRequested()); }, "0"},
    {"flags", [](StepVars &v) { return num(v.flags()); }, num(STEPVARS_FLAG_HX_ROTATE)},
    {"hxSize", [](StepVars &v) { return num(v.hxSize()); }, "0"},
    {"hxBlock", [](StepVars &v) { return txt(v.hxBlock()); }, "\"\""},
    {"hxRequirements", [](StepVars &v) { return txt(v.hxRequirements()); }, "\"\""},
    {"hxNodeConfiguration", [](StepVars &v) { return txt(v.hxNodeConfiguration()); }, "\"\""},
    {"clusterOption", [](StepVars &v) { return txt(v.clusterOption()); }, "\"\""},
    {"smtRequired", [](StepVars &v) { return num(v.smtRequired()); }, "2"},
    {"UserSpecifiedStepData", [](StepVars &v) { return num(v.userSpecifiedStepData().flags()); },
     "0"},
    {"dstgDependency", [](StepVars &v) { return txt(v.dstgDependency()); }, "\"\""},
};

TEST(StepVarsDefaults, EveryFieldHasItsDefault) {
    StepVars v;
    for (const Default &d : DEFAULTS) EXPECT_EQ(d.read(v), d.expected) << d.field;
}

// get returns a reference rather than a copy, because the test compares the limit's address with
// the one limit(i) gives.
struct LimitDefault {
    ZvLimit &(*get)(StepVars &);
    ZvLimit::resource_t resource;
    ZV_Type type;
};

// The rows follow the index order of StepVars::limit, so a row moved or added out of place fails
// the address check. The last two rows share LIMIT_WALL_CLOCK and ZV_LimitType; only their
// addresses, at indexes 13 and 14, tell them apart.
const LimitDefault LIMITS[] = {
    {[](StepVars &v) -> ZvLimit & { return v.coreLimit(); }, ZvLimit::LIMIT_CORE,
     ZV_ProcessLimitType},
    {[](StepVars &v) -> ZvLimit & { return v.cpuLimit(); }, ZvLimit::LIMIT_CPU,
     ZV_ProcessLimitType},
    {[](StepVars &v) -> ZvLimit & { return v.dataLimit(); }, ZvLimit::LIMIT_DATA,
     ZV_ProcessLimitType},
    {[](StepVars &v) -> ZvLimit & { return v.asLimit(); }, ZvLimit::LIMIT_AS, ZV_ProcessLimitType},
    {[](StepVars &v) -> ZvLimit & { return v.nprocLimit(); }, ZvLimit::LIMIT_NPROC,
     ZV_ProcessLimitType},
    {[](StepVars &v) -> ZvLimit & { return v.memlockLimit(); }, ZvLimit::LIMIT_MEMLOCK,
     ZV_ProcessLimitType},
    {[](StepVars &v) -> ZvLimit & { return v.locksLimit(); }, ZvLimit::LIMIT_LOCKS,
     ZV_ProcessLimitType},
    {[](StepVars &v) -> ZvLimit & { return v.nofileLimit(); }, ZvLimit::LIMIT_NOFILE,
     ZV_ProcessLimitType},
    {[](StepVars &v) -> ZvLimit & { return v.fileLimit(); }, ZvLimit::LIMIT_FILE,
     ZV_ProcessLimitType},
    {[](StepVars &v) -> ZvLimit & { return v.rssLimit(); }, ZvLimit::LIMIT_RSS,
     ZV_ProcessLimitType},
    {[](StepVars &v) -> ZvLimit & { return v.stackLimit(); }, ZvLimit::LIMIT_STACK,
     ZV_ProcessLimitType},
    {[](StepVars &v) -> ZvLimit & { return v.ckptTimeLimit(); }, ZvLimit::LIMIT_CKPT_TIME,
     ZV_LimitType},
    {[](StepVars &v) -> ZvLimit & { return v.stepCpuLimit(); }, ZvLimit::LIMIT_TASK_CPU,
     ZV_LimitType},
    {[](StepVars &v) -> ZvLimit & { return v.wallClockLimit(); }, ZvLimit::LIMIT_WALL_CLOCK,
     ZV_LimitType},
    {[](StepVars &v) -> ZvLimit & { return v.origWallClockLimit(); }, ZvLimit::LIMIT_WALL_CLOCK,
     ZV_LimitType},
};

TEST(StepVarsDefaults, EveryLimitIsUnlimitedForItsResource) {
    StepVars v;
    // This has to stop the test when the sizes differ, since the loop below indexes LIMITS up to
    // LIMIT_COUNT and would run past a shorter table.
    ASSERT_EQ(std::size(LIMITS), static_cast<size_t>(StepVars::LIMIT_COUNT));
    for (int i = 0; i < StepVars::LIMIT_COUNT; i++) {
        ZvLimit &l = LIMITS[i].get(v);
        EXPECT_EQ(v.limit(i), &l) << i;
        EXPECT_EQ(l.resource(), LIMITS[i].resource) << i;
        EXPECT_EQ(l.sub_type(), LIMITS[i].type) << i;
        // In both values -1 stands for unlimited, which is why 0 remains usable as a real limit.
        EXPECT_EQ(l.hard(), -1) << i;
        EXPECT_EQ(l.soft(), -1) << i;
        EXPECT_STRNE(l.nameLabel(), "") << i;
    }
    // An index just past either end gives null instead of a neighbouring object, so callers can
    // probe an index without checking it first.
    EXPECT_EQ(v.limit(StepVars::LIMIT_COUNT), nullptr);
    EXPECT_EQ(v.limit(-1), nullptr);
}

TEST(StepVarsFlags, HxRotateWriterSetsForNonZeroAndClearsForZero) {
    StepVars v;
    // The flag is on in a new StepVars, so clearing comes first; the word is then 0, and the later
    // 7 must set the one flag bit rather than store 7.
    v.hxRotate(0);
    EXPECT_FALSE(v.hxRotate());
    EXPECT_EQ(v.flags(), 0);
    v.hxRotate(7);
    EXPECT_TRUE(v.hxRotate());
    EXPECT_EQ(v.flags(), STEPVARS_FLAG_HX_ROTATE);
}

TEST(StepVarsFlags, DistributeAndScaleAcrossWritersOnlySet) {
    StepVars v;
    v.setDistribute();
    // Unlike hxRotate(0), the argument 0 does not clear here: this writer sets its flag whatever
    // it is given.
    v.scaleAcross(0);
    EXPECT_TRUE(v.isDistribute());
    EXPECT_TRUE(v.scaleAcross());
    EXPECT_EQ(v.flags(),
              STEPVARS_FLAG_HX_ROTATE | STEPVARS_FLAG_DISTRIBUTE | STEPVARS_FLAG_SCALE_ACROSS);
}

struct DstgCase {
    int flags;
    const char *dependency;
    bool dependent;
    bool staging;
};

class StepVarsDataStaging : public ::testing::TestWithParam<DstgCase> {};

TEST_P(StepVarsDataStaging, DependentNeedsTheFlagAndAnExpression) {
    StepVars v;
    // Inserting the flags replaces the whole word, the default rotate flag included, so each case
    // runs with exactly the flags it names.
    ASSERT_EQ(v.insert(ZV_VarStepVarsFlags, Element::allocate_int(GetParam().flags)), 1);
    v.dstgDependency(GetParam().dependency);
    EXPECT_EQ(v.dstgDependent(), GetParam().dependent);
    EXPECT_EQ(v.dstgStep(), GetParam().staging);
}

// The first three rows cover the dependent query: the flag with an expression gives true, and
// either one alone gives false. The last two show that a stage-in or a stage-out flag is enough
// for dstgStep, with no expression needed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepVarsDataStaging,
    ::testing::Values(DstgCase{STEPVARS_FLAG_DSTG_DEPENDENT, "in == done", true, false},
                      DstgCase{STEPVARS_FLAG_DSTG_DEPENDENT, "", false, false},
                      DstgCase{0, "in == done", false, false},
                      DstgCase{STEPVARS_FLAG_STAGE_IN_STEP, "", false, true},
                      DstgCase{STEPVARS_FLAG_STAGE_OUT_STEP, "", false, true}));

}  // namespace
