/*
 * Checks how a scale-across step tracks, cluster by cluster, whether its distribution was sent,
 * answered or timed out. Reconciling with another copy of the step rebuilds the distribution table
 * and starts a timer if something was sent. A thread in waitForDistribute() then sleeps on the
 * table's event until the clusters have answered or the timer expires. Tests play the remote side
 * by changing a state under the table's lock and posting the event, and they move time with a fake
 * clock instead of sleeping.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Table states are read and written here only through the helpers that take the table's lock,
// except where a test looks at the table with no waiter running.
class cmStepScaleAcrossTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        // The timeout must be configured before a reconcile starts a timer; the trace is later
        // expected to name the same 120 seconds.
        ASSERT_EQ(0, config.read("SCALE_ACROSS_SCHEDULING_TIMEOUT = 120\n"));
        step = newStep("c1.9.0");
        data = step->getScaleAcross();
    }
    void TearDown() override {
        // The step is null when a test has already released it. Clusters are released after the
        // step because its tables point to them.
        if (step != nullptr) step->rel_ref("test");
        for (ZvMCluster *c : made) c->rel_ref("test");
    }
    cmStep *newStep(const char *id) {
        cmStep *s = new cmStep;
        s->id(id);
        // The step is marked as scale-across before its scale-across data is set up, and SetUp()
        // fetches that data only afterwards.
        s->stepVars().scaleAcross(1);
        s->get_ref("test");
        s->initializeScaleAcrossStepData();
        return s;
    }
    ZvMCluster *cluster(const char *name, int flags) {
        ZvMCluster *c = new ZvMCluster;
        c->init(name);
        c->insert(ZV_VarClusterFlags, Element::allocate_int(flags));
        c->get_ref("test");
        // Clusters are kept in order of creation, and tests rely on that order when they index
        // this list.
        made.push_back(c);
        return c;
    }
    ScaleAcross::ArrivalState get(ScaleAcrossClusterStates &table, ZvMCluster *c) {
        // Reading takes the lock shared and writing, in set(), takes it exclusively, since a
        // waiting thread may be looking at the same table.
        table._lock->pr();
        ScaleAcross::ArrivalState s = table.state(c);
        table._lock->v();
        return s;
    }
    void set(ScaleAcrossClusterStates &table, ZvMCluster *c, ScaleAcross::ArrivalState s) {
        table._lock->p();
        table.state(c, s);
        table._lock->v();
    }

    static constexpr int UP = ZvMCluster::CLUSTER_UP;
    static constexpr int KNOWN = ZvMCluster::CM_ADDRESS_KNOWN;

    // Timers follow this clock, so 120 seconds pass at once when a test advances it by 120 * 1000
    // milliseconds.
    FakeClock clock;
    cmTestConfig config;
    cmStep *step = nullptr;
    ScaleAcrossStepData *data = nullptr;
    std::vector<ZvMCluster *> made;
};

// A cluster must be both up and have a known central manager address to be sent to. Any other
// combination is put straight to TIMEOUT, so the wait does not depend on a cluster that cannot
// answer.
TEST_F(cmStepScaleAcrossTest, ReconciledClustersAreSentOnlyWhenUpAndContacted) {
    LogCapture log(DBG_DETAIL);
    struct Case {
        const char *name;
        int flags;
        ScaleAcross::ArrivalState state;
    };
    const Case cases[] = {
        {"ready", UP | KNOWN, ScaleAcross::STATE_SENT},
        {"nocontact", UP, ScaleAcross::STATE_TIMEOUT},
        {"down", KNOWN, ScaleAcross::STATE_TIMEOUT},
        {"none", 0, ScaleAcross::STATE_TIMEOUT},
    };
    // This entry is in the step's table but not in the other copy's list, so it must be gone after
    // the reconcile. It is also made[0], which is why the comparison below uses made[i + 1].
    ZvMCluster *stale = cluster("stale", UP | KNOWN);
    set(data->_distribute, stale, ScaleAcross::STATE_RECEIVED);
    cmStep *other = newStep("c1.9.0");
    for (const Case &k : cases) other->addScaleAcrossCluster(cluster(k.name, k.flags));

    step->reconcileStepClusters(other);
    // The table is rebuilt from the other copy's list, in its order.
    ASSERT_EQ(data->_distribute._clusters.size(), 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(data->_distribute._clusters[i]->_cluster, made[i + 1]) << i;
        EXPECT_EQ(data->_distribute._clusters[i]->_state, cases[i].state) << cases[i].name;
    }
    EXPECT_TRUE(log->contains("SA: ScaleAcrossStepCluster::state(c1.9.0, ready) NOT_FOUND->SENT"));
    EXPECT_TRUE(log->contains("SA: Timer started for c1.9.0. Will timeout in 120 seconds"));
    EXPECT_TRUE(data->_distribute.timerArmed());
    other->rel_ref("test");
}

// With its only cluster timed out at once there is no answer to wait for, and a timer would have
// nothing to end.
TEST_F(cmStepScaleAcrossTest, WithNoClusterReachableNoTimerRuns) {
    LogCapture log(DBG_DETAIL);
    cmStep *other = newStep("c1.9.0");
    other->addScaleAcrossCluster(cluster("down", KNOWN));
    step->reconcileStepClusters(other);
    EXPECT_EQ(get(data->_distribute, made[0]), ScaleAcross::STATE_TIMEOUT);
    EXPECT_FALSE(data->_distribute.timerArmed());
    EXPECT_FALSE(log->contains("SA: Timer started"));
    other->rel_ref("test");
}

TEST_F(cmStepScaleAcrossTest, AnEmptyListTurnsEveryEntryBackToNotSentOnAHeldStep) {
    ZvMCluster *a = cluster("a", UP | KNOWN);
    ZvMCluster *b = cluster("b", UP | KNOWN);
    set(data->_distribute, a, ScaleAcross::STATE_RECEIVED);
    set(data->_distribute, b, ScaleAcross::STATE_TIMEOUT);
    // The hold keeps the reconcile from distributing the step again: the entries go back to
    // NOT_SENT from RECEIVED and TIMEOUT alike, and no timer is armed.
    step->flags(step->flags() | Step::FLAG_USER_HOLD);
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    // The step is reconciled with itself. No cluster was added to its list, so the list is empty
    // although the table has two entries.
    step->reconcileStepClusters(step);
    EXPECT_EQ(get(data->_distribute, a), ScaleAcross::STATE_NOT_SENT);
    EXPECT_EQ(get(data->_distribute, b), ScaleAcross::STATE_NOT_SENT);
    EXPECT_TRUE(log->contains("SA: ScaleAcrossStepCluster::state(c1.9.0, a) RECEIVED->NOT_SENT"));
    EXPECT_FALSE(log->contains("SA: Distribute"));
    EXPECT_FALSE(data->_distribute.timerArmed());
}

TEST_F(cmStepScaleAcrossTest, TheDistributionWaitEndsWhenEveryClusterAnswered) {
    ZvMCluster *a = cluster("a", UP | KNOWN);
    ZvMCluster *b = cluster("b", UP | KNOWN);
    set(data->_distribute, a, ScaleAcross::STATE_SENT);
    set(data->_distribute, b, ScaleAcross::STATE_SENT);
    // No reconcile runs in this test, so the timer the waiter is to cancel has to be started by
    // hand.
    data->_distribute.startTimer(120);
    LogCapture log(DBG_DETAIL);
    std::thread waiter([this] { step->waitForDistribute(); });
    for (ZvMCluster *c : {a, b}) {
        set(data->_distribute, c, ScaleAcross::STATE_RECEIVED);
        // The state is changed before the post, so a waiter woken by it finds the new state. After
        // the first post b is still SENT, and the wait must go on.
        data->_distribute.post();
    }
    waiter.join();
    EXPECT_TRUE(log->contains("SA: Distribute: step c1.9.0 all StepArrived responses received"));
    EXPECT_TRUE(log->contains("SA: Timer canceled for c1.9.0."));
    EXPECT_TRUE(log->contains("SA: Distribute: step c1.9.0 is ready"));
    EXPECT_FALSE(log->contains("timeout waiting for StepArrived"));
    EXPECT_FALSE(data->_distribute.timerArmed());
}

TEST_F(cmStepScaleAcrossTest, TheDistributionWaitTimesOutTheSilentClusters) {
    ZvMCluster *quiet = cluster("quiet", UP | KNOWN);
    ZvMCluster *answered = cluster("answered", UP | KNOWN);
    set(data->_distribute, quiet, ScaleAcross::STATE_SENT);
    set(data->_distribute, answered, ScaleAcross::STATE_RECEIVED);
    data->_distribute.startTimer(120);
    LogCapture log(DBG_DETAIL);
    std::thread waiter([this] { step->waitForDistribute(); });
    // Moves the clock exactly to the timer's end. Only the cluster still SENT becomes TIMEOUT; the
    // one that had answered keeps RECEIVED, and the step counts as ready all the same.
    clock.advance(120 * 1000);
    waiter.join();
    EXPECT_TRUE(log->contains("SA: Distribute: step c1.9.0 timeout waiting for StepArrived"));
    EXPECT_FALSE(log->contains("all StepArrived responses received"));
    EXPECT_TRUE(log->contains("SA: Distribute: step c1.9.0 is ready"));
    EXPECT_EQ(get(data->_distribute, quiet), ScaleAcross::STATE_TIMEOUT);
    EXPECT_EQ(get(data->_distribute, answered), ScaleAcross::STATE_RECEIVED);
}

// The waiter's own reference keeps the step, and so its tables, alive
// after every other holder let go.
TEST_F(cmStepScaleAcrossTest, AWaiterKeepsItsStepUntilItHasWoken) {
    ZvMCluster *a = cluster("a", UP | KNOWN);
    set(data->_distribute, a, ScaleAcross::STATE_SENT);
    data->_distribute.startTimer(120);
    Event &event = data->_event;
    std::thread waiter([this] { step->waitForDistribute(); });
    // Waiting on a condition: the waiter has blocked on the event.
    while (event.waiterCount() == 0) std::this_thread::yield();
    LogCapture log(DBG_JOBQUEUE | DBG_DETAIL);
    step->rel_ref("test");
    // The thread reads this member when it starts, so it may be cleared only once the waiter is
    // known to be blocked. Clearing it also tells TearDown() that the reference is gone.
    step = nullptr;
    EXPECT_FALSE(log->contains("Entering cmStep destructor"));
    clock.advance(120 * 1000);
    waiter.join();
    // The destructor's trace appears only after the waiter has returned, so it was the waiter's
    // reference that ended the step.
    EXPECT_TRUE(log->contains("Entering cmStep destructor for Step"));
}

// Cluster b fails because the step's own table has it only as SENT, and d because that table does
// not have it. The two that remain come out in the order of the process-wide table, c before a,
// not in the step's order.
TEST_F(cmStepScaleAcrossTest, ActiveSynchronizedClustersAreThoseReceivedInBothTables) {
    std::unique_ptr<cm> process = std::make_unique<cm>();
    ZvMCluster *a = cluster("a", UP | KNOWN);
    ZvMCluster *b = cluster("b", UP | KNOWN);
    ZvMCluster *c = cluster("c", UP | KNOWN);
    ZvMCluster *d = cluster("d", UP | KNOWN);
    set(data->_distribute, a, ScaleAcross::STATE_RECEIVED);
    set(data->_distribute, b, ScaleAcross::STATE_SENT);
    set(data->_distribute, c, ScaleAcross::STATE_RECEIVED);
    ScaleAcrossClusterStates &sync = process->_scale_across_synchronize;
    set(sync, c, ScaleAcross::STATE_RECEIVED);
    set(sync, b, ScaleAcross::STATE_RECEIVED);
    set(sync, d, ScaleAcross::STATE_RECEIVED);
    set(sync, a, ScaleAcross::STATE_RECEIVED);
    SimpleVector<ZvMCluster *> out(0, 5);
    step->getScaleAcrossActiveSynchronizedClusters(out);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0], c);
    EXPECT_EQ(out[1], a);
    sync._lock->p();
    // The process-wide table is emptied while its clusters still exist, as TearDown() releases
    // them after this test body.
    sync.clear();
    sync._lock->v();
    delete process->globalCMFairShareHashtable;
}

}  // namespace
