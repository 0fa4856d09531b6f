/*
 * Drives cm::distribute_job on a job with one scale-across step and checks the outcome in four
 * places: the state kept per cluster in the step's _distribute, the reason text on the step, the
 * log, and the cluster names of the orders that reach the schedd queue. The fixture reads a
 * configuration of five clusters, marks the remote ones up or down and hangs a capture sink on the
 * queue, which copies each order's names into a vector. State is read and changed under the step's
 * scale-across lock, while the captured orders have a mutex of their own.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/DistributeTransactions.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ClusterInfo.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// This cluster is the main one; east and south are up, west is down, south's
// central manager cannot be found, north takes no scale-across jobs.
const char *const CLUSTERS =
    "machine node1 {\n}\n"
    "SCALE_ACROSS_SCHEDULING_TIMEOUT = 90\n"
    "cluster main {\n"
    "    LOCAL = true\n"
    "    MAIN_SCALE_ACROSS_CLUSTER = true\n"
    "    ALLOW_SCALE_ACROSS_JOBS = true\n"
    "    CENTRAL_MANAGER_HOST = 127.0.0.1\n"
    "}\n"
    "cluster east {\n"
    "    ALLOW_SCALE_ACROSS_JOBS = true\n"
    "    CENTRAL_MANAGER_HOST = 127.0.0.1\n"
    "}\n"
    "cluster west {\n"
    "    ALLOW_SCALE_ACROSS_JOBS = true\n"
    "    CENTRAL_MANAGER_HOST = 127.0.0.1\n"
    "}\n"
    "cluster north {\n"
    "    CENTRAL_MANAGER_HOST = 127.0.0.1\n"
    "}\n"
    "cluster south {\n"
    "    ALLOW_SCALE_ACROSS_JOBS = true\n"
    "}\n";

// Holds references labelled "test" on the job, the schedd machine, this cluster and each remote
// cluster looked up; TearDown gives them back under the same label.
class cmDistributeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        ASSERT_EQ(readTestConfiguration(CLUSTERS), 0);
        // The configuration must have been read by now, since this_cluster comes from it.
        own = ZvConfig::this_cluster->getMCluster();
        ASSERT_NE(own, nullptr);
        ZvMCluster::requestRemoteCMContacts();
        // Records stay in place from one reading to the next, up or not.
        for (const char *c : {"east", "west", "north", "south"})
            named(c)->set_cluster_up(std::string(c) == "east" || std::string(c) == "south");

        schedd = dynamic_cast<ZvMachine *>(Machine::get_machine("node1"));
        ASSERT_NE(schedd, nullptr);
        queue = new MachineQueue(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        // The cast is to a reference, so a transaction of another type throws instead of being
        // recorded as an empty order.
        queue->setCaptureSink([this](OutboundTransAction &tx) {
            auto &d = dynamic_cast<DistributeJobOutboundTransaction &>(tx);
            std::lock_guard<std::mutex> hold(mtx);
            std::vector<std::string> names;
            for (int i = 0; i < d.clusterList().size(); i++)
                names.push_back(d.clusterList()[i].c_str());
            orders.push_back(names);
            return 1;
        });
        schedd->setScheddQueue(queue);

        job = new cmJob;
        job->get_ref("test");
        job->scheddHost("node1");
        job->number(5);
        job->createId();
        step = new cmStep;
        // The id is the job's host and number with step 0 added: host node1 and number 5 give the
        // job node1.5 and the step node1.5.0, the names the log checks look for.
        step->id("node1.5.0");
        step->stepVars().scaleAcross(1);
        // Needed before a test runs, because the helpers and tests use getScaleAcross() without a
        // null check.
        step->initializeScaleAcrossStepData();
        job->addStep(step);
    }
    void TearDown() override {
        // The sink uses mtx and orders of this object, so the queue has to be drained before it is
        // detached and deleted.
        queue->waitIdle();
        schedd->setScheddQueue(nullptr);
        delete queue;
        schedd->rel_ref("test");
        // A cluster looked up three times stands in the list three times, so there is one release
        // for each lookup.
        for (ZvMCluster *mc : held) mc->rel_ref("test");
        own->rel_ref("test");
        job->rel_ref("test");
    }
    // Each successful lookup adds an entry to held. A name without a cluster gives null and adds
    // nothing, so callers that dereference the result must use a configured name.
    ZvMCluster *named(const char *name) {
        ZvMCluster *mc = own->getRemoteCluster(name);
        if (mc != nullptr) held.push_back(mc);
        return mc;
    }
    // Gives the job a new ClusterInfo each time, so names from an earlier request do not carry
    // over. The fixture does not delete it.
    void request(std::vector<const char *> names) {
        ClusterInfo *info = new ClusterInfo;
        for (const char *n : names) info->requested_cluster_list.insert(string(n));
        job->clusterInfo(info);
    }
    // Reads one cluster's state under pr(), where the tests that change states use p(). The lookup
    // is done before the lock is taken. A cluster without a record reads as STATE_NOT_FOUND.
    ScaleAcross::ArrivalState state(const char *name) {
        ZvMCluster *mc = named(name);
        step->_scale_across_lock.pr();
        ScaleAcross::ArrivalState s = step->getScaleAcross()->_distribute.state(mc);
        step->_scale_across_lock.v();
        return s;
    }
    // Waits for the queue to go idle first, as an order may still be on its way to the sink when
    // distribute_job returns. The result is a copy, so it can be compared without holding mtx.
    std::vector<std::vector<std::string>> sent() {
        queue->waitIdle();
        std::lock_guard<std::mutex> hold(mtx);
        return orders;
    }

    FakeClock clock;
    ZvMCluster *own = nullptr;
    std::vector<ZvMCluster *> held;
    ZvMachine *schedd = nullptr;
    MachineQueue *queue = nullptr;
    cmJob *job = nullptr;
    cmStep *step = nullptr;
    std::mutex mtx;
    std::vector<std::vector<std::string>> orders;  // guarded by mtx
};

// Three of the five clusters get a record: east is sent, while west and south stay unsent with a
// reason line each. North and main are left out without a reason, because here nobody asked for
// them by name.
TEST_F(cmDistributeTest, AnyOffersEveryLocalClusterThatTakesScaleAcrossJobs) {
    LogCapture log(DBG_DETAIL | DBG_SCHEDULE);
    request({"any"});
    cm::distribute_job(job);
    EXPECT_TRUE(log->contains("SA: Distribute: request cluster list is empty or 'any'."));
    EXPECT_EQ(state("east"), ScaleAcross::STATE_SENT);
    EXPECT_EQ(state("west"), ScaleAcross::STATE_NOT_SENT);
    EXPECT_EQ(state("south"), ScaleAcross::STATE_NOT_SENT);
    EXPECT_EQ(state("north"), ScaleAcross::STATE_NOT_FOUND);
    EXPECT_EQ(state("main"), ScaleAcross::STATE_NOT_FOUND);
    EXPECT_EQ(step->distributeJobMessages(),
              string("Cluster west: cluster is down\nCluster south: CM contact is unknown.\n"));
    EXPECT_TRUE(log->contains("SA: Distribute: Cluster west: cluster is down"));
    EXPECT_TRUE(log->contains("SA: Distribute: job node1.5 to clusters east \n"));
    EXPECT_EQ(sent(), (std::vector<std::vector<std::string>>{{"east"}}));
    // The 90 seconds are SCALE_ACROSS_SCHEDULING_TIMEOUT from the configuration above.
    EXPECT_TRUE(log->contains("SA: Timer started for node1.5.0. Will timeout in 90 seconds"));
    EXPECT_TRUE(step->getScaleAcross()->_distribute.timerArmed());
}

TEST_F(cmDistributeTest, NamedClustersGetAReasonLineEachWhenNotSent) {
    struct Case {
        std::vector<const char *> requested;
        const char *messages;
        std::vector<std::vector<std::string>> orders;
    };
    // An empty list acts like a lone "any". Next to another name, "any" is taken as a cluster name
    // and reported as unknown. Unlike in the test above, main and north get a reason line when
    // they are named.
    const Case cases[] = {
        {{}, "Cluster west: cluster is down\nCluster south: CM contact is unknown.\n", {{"east"}}},
        {{"any", "east"}, "Cluster any: unknown cluster\n", {{"east"}}},
        {{"main"}, "Cluster main: the main cluster\n", {}},
        {{"north"}, "Cluster north: does not allow scale-across jobs\n", {}},
        {{"nowhere", "west"},
         "Cluster nowhere: unknown cluster\nCluster west: cluster is down\n",
         {}},
    };
    for (const Case &k : cases) {
        // Every case starts without records, timer or captured orders. If the records stayed, east
        // would still count as sent from the first case and the second would produce no order.
        step->_scale_across_lock.p();
        step->getScaleAcross()->_distribute.clear();
        step->_scale_across_lock.v();
        step->getScaleAcross()->_distribute.cancelTimer();
        {
            std::lock_guard<std::mutex> hold(mtx);
            orders.clear();
        }
        request(k.requested);
        cm::distribute_job(job);
        EXPECT_EQ(step->distributeJobMessages(), string(k.messages)) << k.messages;
        EXPECT_EQ(sent(), k.orders) << k.messages;
        // The timer is armed exactly when an order went out; with nothing sent there is no answer
        // to wait for.
        EXPECT_EQ(step->getScaleAcross()->_distribute.timerArmed(), !k.orders.empty())
            << k.messages;
    }
    // Refused names get no record.
    EXPECT_EQ(state("main"), ScaleAcross::STATE_NOT_FOUND);
    EXPECT_EQ(state("north"), ScaleAcross::STATE_NOT_FOUND);
}

TEST_F(cmDistributeTest, AClusterSentBeforeIsNotSentAgain) {
    request({"east", "west"});
    cm::distribute_job(job);
    EXPECT_EQ(sent().size(), 1u);
    // West comes up: only it is sent the second time.
    named("west")->set_cluster_up(1);
    cm::distribute_job(job);
    EXPECT_EQ(sent(), (std::vector<std::vector<std::string>>{{"east"}, {"west"}}));
    // Answered or timed out clusters are not sent again either, and no
    // reason line is written for them.
    step->_scale_across_lock.p();
    // Set by hand in place of an answer from east and an expired wait for west.
    step->getScaleAcross()->_distribute.state(named("east"), ScaleAcross::STATE_RECEIVED);
    step->getScaleAcross()->_distribute.state(named("west"), ScaleAcross::STATE_TIMEOUT);
    step->_scale_across_lock.v();
    cm::distribute_job(job);
    EXPECT_EQ(sent().size(), 2u);
    // The first call left a line about west being down. The empty text shows that each call starts
    // its messages afresh.
    EXPECT_EQ(step->distributeJobMessages(), string(""));
}

// The job never goes through request(), so it has no ClusterInfo; the call must log that, send
// nothing and create no records.
TEST_F(cmDistributeTest, WithoutClusterInfoNothingChanges) {
    LogCapture log(DBG_ALWAYS);
    cm::distribute_job(job);
    EXPECT_TRUE(
        log->contains("SA: Distribute: cluster info of job node1.5 is NULL, cannot distribute."));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(state("east"), ScaleAcross::STATE_NOT_FOUND);
}

// Nothing was sent, so no answer can come: the chosen clusters are offered
// the job again instead of waiting as sent for ever.
TEST_F(cmDistributeTest, AnOrderThatCannotBeQueuedLeavesTheClustersToBeTriedAgain) {
    LogCapture log(DBG_DETAIL | DBG_ALWAYS);
    request({"east"});
    // The configuration has no machine of this name, so no schedd can be found for the order.
    job->scheddHost("ghost");
    cm::distribute_job(job);
    EXPECT_TRUE(log->contains("SA: Distribute: schedd_machine(ghost)==NULL"));
    EXPECT_EQ(state("east"), ScaleAcross::STATE_NOT_SENT);
    EXPECT_FALSE(step->getScaleAcross()->_distribute.timerArmed());

    // A job-queue daemon queue that is stopped refuses the order.
    job->scheddHost("node1");
    // This queue lives on the stack, so the schedd must be given the normal queue again before the
    // test ends.
    MachineQueue stopped(schedd, ZV_XactSchedd, "node1", 1);
    stopped.stop();
    schedd->setScheddQueue(&stopped);
    cm::distribute_job(job);
    EXPECT_EQ(state("east"), ScaleAcross::STATE_NOT_SENT);
    // The capture covers both failed attempts, so neither of them may have started a timer.
    EXPECT_FALSE(log->contains("SA: Timer started"));
    schedd->setScheddQueue(queue);
    cm::distribute_job(job);
    EXPECT_EQ(state("east"), ScaleAcross::STATE_SENT);
    // The one order comes from the third call, which could choose east again because its state had
    // stayed STATE_NOT_SENT.
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(cmDistributeTest, AnEmptyClusterListRedistributesAStepThatIsNotHeld) {
    request({"east"});
    step->cm_job = job;
    // The step now points to the job, and this reference goes with that pointer; both are undone
    // at the end of the test.
    job->get_ref("test step");
    step->_scale_across_lock.p();
    // distribute_job alone skips a cluster that has answered, so ending in STATE_SENT with a new
    // order shows that the old state did not hold it back.
    step->getScaleAcross()->_distribute.state(named("east"), ScaleAcross::STATE_RECEIVED);
    step->_scale_across_lock.v();
    step->reconcileStepClusters(step);
    EXPECT_EQ(state("east"), ScaleAcross::STATE_SENT);
    EXPECT_EQ(sent(), (std::vector<std::vector<std::string>>{{"east"}}));
    step->cm_job = nullptr;
    job->rel_ref("test step");
}

}  // namespace
