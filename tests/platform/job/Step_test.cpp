/*
 * Checks the stream form of a Step in both directions over a MemoryStream. A filled step is
 * encoded with Element::route, the stream is rewound, and route_decode reads it into a second, new
 * step whose values are then compared. Another test reads the start of the encoding as raw values,
 * which pins the order of type, attribute, element type and text. For refused input, decodeInts
 * writes a hand-made sequence of ints and returns the result of decoding it, while a LogCapture
 * set up beforehand holds the messages.
 */
#include "lib/job/Step.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "lib/fwork/Debug.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

// A step whose every routed attribute differs from a new step's.
void fill(Step &s) {
    s.id("node1.example.org.12.3");
    s.state(STATE_RUNNING);
    s.flags(Step::FLAG_USER_HOLD | Step::FLAG_MAX_STEPS_SCHEDULED);
    s.setMessages("waiting for resources");
    s.prio(70);
    s.queueSysprio(-12);
    s.mode(Step::PARALLEL);
    s.dispatched(1700000123);
    s.consideredAt(1700000200);
    // 1 << 33 is 8589934592, which needs more than 32 bits, so a narrowing anywhere on the way
    // would show in the comparison.
    s.estimatedStartTime(int64_t{1} << 33);
    s.queueId(4);
    s.queueIndex(9);
    s.number(3);

    StepVars &v = s.stepVars();
    v.account("chem");
    v.jobClass("long");
    v.startdate(1699999999);
    v.clusterOption("any");
    v.hxSize(128);
    v.hxBlock("B001");
    v.hxRequirements("(Memory > 16)");
    v.hxNodeConfiguration("cnk");
    v.dstgDependency("stage_in == 0");
    v.setDistribute();
    // The flags expected after the trip are the distribute flag alone, so a rotate value of 0 must
    // add none of its own.
    v.hxRotate(0);
    v.wallClockLimit().hard(7200);
    v.wallClockLimit().soft(3600);
    // Zero is a real limit and must not come back as the unset value -1; the hard core limit stays
    // unset for contrast.
    v.coreLimit().soft(0);
    v.stackLimit().hard(int64_t{1} << 40);
}

TEST(StepRoute, RoundTripsWithItsStepVarsThroughAMemoryStream) {
    Step sent;
    fill(sent);
    MemoryStream s;
    ASSERT_TRUE(Element::route(s, &sent));
    s.rewind();

    Step got;
    // A non-null pointer makes route_decode fill this step in place; the check on into below shows
    // that no new object was put in its stead.
    Element *into = &got;
    ASSERT_TRUE(Element::route_decode(s, into));
    EXPECT_EQ(into, &got);

    string text;
    EXPECT_STREQ(got.id(), "node1.example.org.12.3");
    EXPECT_EQ(got.state(), STATE_RUNNING);
    EXPECT_EQ(got.flags(), sent.flags());
    EXPECT_STREQ(got.getMessages(text).c_str(), "waiting for resources");
    EXPECT_EQ(got.prio(), 70);
    EXPECT_EQ(got.queueSysprio(), -12);
    EXPECT_EQ(got.mode(), Step::PARALLEL);
    EXPECT_EQ(got.dispatched(), 1700000123);
    EXPECT_EQ(got.consideredAt(), 1700000200);
    EXPECT_EQ(got.estimatedStartTime(), int64_t{1} << 33);
    EXPECT_EQ(got.queueId(), 4);
    EXPECT_EQ(got.queueIndex(), 9);
    EXPECT_EQ(got.number(), 3);

    StepVars &v = got.stepVars();
    EXPECT_STREQ(v.account().c_str(), "chem");
    EXPECT_STREQ(v.jobClass().c_str(), "long");
    EXPECT_EQ(v.startdate(), 1699999999);
    EXPECT_STREQ(v.clusterOption().c_str(), "any");
    EXPECT_EQ(v.hxSize(), 128);
    EXPECT_STREQ(v.hxBlock().c_str(), "B001");
    EXPECT_STREQ(v.hxRequirements().c_str(), "(Memory > 16)");
    EXPECT_STREQ(v.hxNodeConfiguration().c_str(), "cnk");
    EXPECT_STREQ(v.dstgDependency().c_str(), "stage_in == 0");
    EXPECT_EQ(v.flags(), STEPVARS_FLAG_DISTRIBUTE);
    EXPECT_EQ(v.wallClockLimit().hard(), 7200);
    EXPECT_EQ(v.wallClockLimit().soft(), 3600);
    EXPECT_EQ(v.coreLimit().soft(), 0);
    EXPECT_EQ(v.coreLimit().hard(), -1);
    EXPECT_EQ(v.stackLimit().hard(), int64_t{1} << 40);
    // Setting the wall-clock limit to 7200 and 3600 leaves this separate limit unset.
    EXPECT_EQ(v.origWallClockLimit().hard(), -1);
    // The defaults that travelled unchanged.
    EXPECT_EQ(v.notification(), StepVars::NOTIFY_NEVER);
    EXPECT_EQ(v.userPriority(), 50);
    EXPECT_EQ(v.checkpoint(), CHECKPOINT_NO);
    EXPECT_EQ(v.smtRequired(), 2);
}

TEST(StepRoute, BeginsWithTheStepTypeAndItsIdentifier) {
    Step sent;
    sent.id("a.1.0");
    MemoryStream s;
    ASSERT_TRUE(Element::route(s, &sent));
    s.rewind();
    int type = 0, spec = 0, element = 0;
    string id;
    // The reads must follow the order of writing, and && stops at the first that fails.
    ASSERT_TRUE(s.route(type) && s.route(spec) && s.route(element) && s.route(id));
    EXPECT_EQ(type, ZV_StepType);
    EXPECT_EQ(spec, ZV_VarStepId);
    EXPECT_EQ(element, ZV_StringType);
    EXPECT_STREQ(id.c_str(), "a.1.0");
}

// Decodes the XDR ints into a new step; the read's result.
int decodeInts(Step &into, std::initializer_list<int> ints) {
    MemoryStream s;
    for (int i : ints) s.route(i);
    s.rewind();
    Element *e = &into;
    // The step is decoded in place, so the caller can look at what a refused read left in it.
    return Element::route_decode(s, e);
}

TEST(StepRoute, RefusesAnUnknownStateAndLogsIt) {
    LogCapture log(DBG_ALWAYS);
    Step got;
    EXPECT_FALSE(decodeInts(got, {ZV_StepType, ZV_VarStepState, ZV_IntegerType, 99, ZV_SpecEnd}));
    // The refused 99 was not stored: the state is still that of a new step.
    EXPECT_EQ(got.state(), STATE_IDLE);
    EXPECT_TRUE(log->contains("refusing the unknown state 99"));
}

TEST(StepRoute, RefusesALimitOfAnotherResource) {
    LogCapture log(DBG_ALWAYS);
    Step got;
    // The wall-clock limit's field, carrying a CPU limit.
    int wall_clock_field = ZV_VarStepVarsFirstLimit + 13;
    // Three objects are nested here, the step, its step vars and the limit, and each needs its own
    // ZV_SpecEnd.
    EXPECT_FALSE(
        decodeInts(got, {ZV_StepType, ZV_VarJobStepStepVars, ZV_StepVarsType, wall_clock_field,
                         ZV_LimitType, ZV_VarLimitResource, ZV_IntegerType, ZvLimit::LIMIT_CPU,
                         ZV_SpecEnd, ZV_SpecEnd, ZV_SpecEnd}));
    EXPECT_TRUE(log->contains("Received the limit of resource 0 where resource 18 was expected."));
}

TEST(StepRoute, RefusesALimitOfTheOtherKind) {
    LogCapture log(DBG_ALWAYS);
    Step got;
    int core_field = ZV_VarStepVarsFirstLimit;  // a process limit
    // The 64-bit value takes two ints, high word first, so 0, 5 is the limit 5.
    EXPECT_FALSE(decodeInts(
        got, {ZV_StepType, ZV_VarJobStepStepVars, ZV_StepVarsType, core_field, ZV_LimitType,
              ZV_VarLimitHard, ZV_Int64Type, 0, 5, ZV_SpecEnd, ZV_SpecEnd, ZV_SpecEnd}));
    // The 5 never reached the limit, which keeps its unset value.
    EXPECT_EQ(got.stepVars().coreLimit().hard(), -1);
}

}  // namespace
