/*
 * Checks how a step's scale-across data is made, how answers from another cluster reach a thread
 * that waits for them, and what is given back when the step goes. The fixture holds one step and
 * one cluster by a "test" reference and reaches the data through the step. The per-cluster states
 * and the answer queue are changed under the step's _scale_across_lock, while waiters are woken by
 * a post or by a timer. Timers run on a fake clock, so time passes only where a test advances it.
 */
#include "cm/step/ScaleAcrossStepData.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cm/place/Accumulator.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvNetProcess.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"

namespace {

// Stands in for the process and notes the name of a cluster reported down instead of starting a
// thread for it.
struct DownRecorder : ZvNetProcess {
    DownRecorder() : ZvNetProcess(1) {}
    void startClusterDownThread(ZvMCluster *c) override { down.push_back(c->getMyName().c_str()); }
    std::vector<std::string> down;
};

class ScaleAcrossStepDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        step = new cmStep;
        step->id("c1.7.0");
        // The flag has to be set before initializeScaleAcrossStepData, which makes no data for a
        // step without it.
        step->stepVars().scaleAcross(1);
        step->get_ref("test");
        step->initializeScaleAcrossStepData();
        data = step->getScaleAcross();
        east = new ZvMCluster;
        east->init("east");
        east->get_ref("test");
    }
    void TearDown() override {
        // A test that releases the step itself sets the pointer to null, so the reference is not
        // dropped twice.
        if (step != nullptr) step->rel_ref("test");
        east->rel_ref("test");
    }
    void set(ZvMCluster *c, ScaleAcross::ArrivalState s) {
        step->_scale_across_lock.p();
        data->_for_scheduling.state(c, s);
        step->_scale_across_lock.v();
    }
    ScaleAcross::ArrivalState get(ZvMCluster *c) {
        step->_scale_across_lock.pr();
        ScaleAcross::ArrivalState s = data->_for_scheduling.state(c);
        step->_scale_across_lock.v();
        return s;
    }
    // An answer that arrives from another cluster: queued, then posted.
    void answer(MetaData *m) {
        // Queue and state change under one hold of the lock, so a waiter cannot see STATE_RECEIVED
        // without the answer being queued. The post comes after the release, so the thread it
        // wakes does not find the lock still held here.
        step->_scale_across_lock.p();
        data->pushQueue(m);
        data->_for_scheduling.state(east, ScaleAcross::STATE_RECEIVED);
        step->_scale_across_lock.v();
        data->_for_scheduling.post();
    }

    // As a member it exists before SetUp runs and outlives TearDown, so it covers the whole life
    // of the step's timers.
    FakeClock clock;
    cmStep *step = nullptr;
    ScaleAcrossStepData *data = nullptr;
    ZvMCluster *east = nullptr;
};

TEST_F(ScaleAcrossStepDataTest, OnlyAScaleAcrossStepGetsDataAndOnlyOnce) {
    cmStep *plain = new cmStep;
    plain->get_ref("test");
    plain->initializeScaleAcrossStepData();
    EXPECT_EQ(plain->_scale_across_step_data, nullptr);
    plain->rel_ref("test");
    // A second call must keep the existing data, because the fixture's pointer and any waiter
    // refer to it.
    step->initializeScaleAcrossStepData();
    EXPECT_EQ(step->getScaleAcross(), data);
    EXPECT_EQ(data->_distribute._name, string("c1.7.0"));
    EXPECT_EQ(data->_distribute._lock, &step->_scale_across_lock);
    EXPECT_EQ(data->_for_scheduling._event, &data->_event);
}

TEST(ScaleAcrossStepDataDeath, AStepWithoutDataIsAnInternalError) {
    cmStep *plain = new cmStep;
    plain->get_ref("test");
    // NULL expands to __null under GCC, and the pattern matches the asserted text after that
    // expansion.
    EXPECT_DEATH(plain->getScaleAcross(), "_scale_across_step_data != __null");
    plain->rel_ref("test");
}

TEST_F(ScaleAcrossStepDataTest, AQueuedAnswerComesFirstAndNoneWithNothingPending) {
    MetaData *m = new MetaData;
    m->get_ref("test");
    set(east, ScaleAcross::STATE_SENT);
    step->_scale_across_lock.p();
    data->pushQueue(m);
    step->_scale_across_lock.v();
    // One reference is the test's and one the queue's. The pop hands the queue's reference to the
    // caller, which is why got is released separately from m.
    EXPECT_EQ(m->display_ref(), 2);
    MetaData *got = data->waitMetaData(data->_for_scheduling);
    EXPECT_EQ(got, m);
    got->rel_ref("test");

    set(east, ScaleAcross::STATE_RECEIVED);
    // No timer was started, so this returns only because no cluster is left in STATE_SENT.
    EXPECT_EQ(data->waitMetaData(data->_for_scheduling), nullptr);
    // The pop gave the lock back.
    EXPECT_EQ(data->popMetaData(data->_for_scheduling), nullptr);
    step->_scale_across_lock.p();
    step->_scale_across_lock.v();
    m->rel_ref("test");
}

TEST_F(ScaleAcrossStepDataTest, AWaiterGetsTheAnswerThatArrivesWhileItWaits) {
    set(east, ScaleAcross::STATE_SENT);
    data->_for_scheduling.startTimer(60);
    MetaData *got = nullptr;
    // The thread may begin waiting before or after the answer is queued; both orders must yield m.
    std::thread waiter([&] { got = data->waitMetaData(data->_for_scheduling); });
    MetaData *m = new MetaData;
    m->get_ref("test");
    answer(m);
    waiter.join();
    EXPECT_EQ(got, m);
    if (got != nullptr) got->rel_ref("test");
    m->rel_ref("test");
}

TEST_F(ScaleAcrossStepDataTest, WhenTheTimerRunsOutTheWaiterGetsNothingAndTheClusterTimesOut) {
    DownRecorder process;
    LogCapture log(DBG_DETAIL);
    set(east, ScaleAcross::STATE_SENT);
    data->_for_scheduling.startTimer(60);
    // A non-null start value shows that the null seen later really came from waitMetaData.
    MetaData unset;
    MetaData *got = &unset;
    std::thread waiter([&] { got = data->waitMetaData(data->_for_scheduling); });
    // The timer was set to 60 seconds and the clock moves in milliseconds, so 60000 just reaches
    // its end.
    clock.advance(60 * 1000);
    waiter.join();
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(get(east), ScaleAcross::STATE_TIMEOUT);
    EXPECT_TRUE(log->contains("SA: timeout waiting on c1.7.0"));
    EXPECT_EQ(process.down, std::vector<std::string>{"east"});
}

TEST_F(ScaleAcrossStepDataTest, APlacementIsHeldOnceAndGivenBack) {
    Accumulator *a = new Accumulator(1);
    Accumulator *b = new Accumulator(1);
    a->get_ref("test");
    b->get_ref("test");
    ScaleAcrossLocalAccumulator local(100);
    local.setAccumulator(a);
    // Setting the held accumulator again must not add a reference: the count stays at 2, one for
    // the test and one for the holder.
    local.setAccumulator(a);
    EXPECT_EQ(a->display_ref(), 2);
    local.setAccumulator(b);
    EXPECT_EQ(a->display_ref(), 1);
    EXPECT_EQ(b->display_ref(), 2);
    local.setAccumulator(nullptr);
    EXPECT_EQ(b->display_ref(), 1);
    a->rel_ref("test");
    b->rel_ref("test");
}

TEST_F(ScaleAcrossStepDataTest, TeardownGivesBackAnswersPlacementsAndShares) {
    MetaData *m = new MetaData;
    Accumulator *a = new Accumulator(1);
    MetaResourceAllocation *r = new MetaResourceAllocation;
    MetaResponseSchedulingAid *aid = new MetaResponseSchedulingAid;
    for (Context *c : std::vector<Context *>{m, r, aid}) c->get_ref("test");
    a->get_ref("test");
    int east_refs = east->display_ref();
    step->_scale_across_lock.p();
    data->pushQueue(m);
    data->_local_accumulators.insert(new ScaleAcrossLocalAccumulator(10));
    data->_local_accumulators[0]->setAccumulator(a);
    ClusterMetaResourceAllocations *share = new ClusterMetaResourceAllocations(east);
    // The same allocation goes in as resource and as projection, so a final count of 1 needs both
    // holds released.
    share->addResource(r);
    share->addProjection(r);
    share->setSchedulingAid(aid);
    data->_cluster_resources._allocations.insert(share);
    data->_distribute.state(east, ScaleAcross::STATE_SENT);
    step->_scale_across_lock.v();
    data->_distribute.startTimer(30);
    // The two extra references belong to the share built for east and to its state entry in
    // _distribute.
    EXPECT_EQ(east->display_ref(), east_refs + 2);

    step->rel_ref("test");
    step = nullptr;
    EXPECT_EQ(m->display_ref(), 1);
    EXPECT_EQ(a->display_ref(), 1);
    EXPECT_EQ(r->display_ref(), 1);
    EXPECT_EQ(aid->display_ref(), 1);
    EXPECT_EQ(east->display_ref(), east_refs);
    // The 30 second timer started above must be gone with the step, or it could fire into freed
    // data.
    EXPECT_FALSE(clock.waitForArmedTimers(1, 0));
    for (Context *c : std::vector<Context *>{m, r, aid}) c->rel_ref("test");
    a->rel_ref("test");
}

}  // namespace
