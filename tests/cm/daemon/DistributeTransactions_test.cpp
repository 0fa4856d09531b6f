/*
 * Two kinds of outbound traffic between clusters are sent through real queues to fake peers: the
 * order to a job-queue daemon to distribute a job, and the metadata list that tells the main
 * cluster a step has arrived. In each test a transaction is queued, the peer reads the body and
 * answers by script, and the test waits on the queue before it looks at what was read, logged or
 * changed. Peers run on threads of their own, so what they collect is kept under a mutex. The last
 * tests vary the receiver's protocol version, which decides the form of the list and how its
 * receipt is treated.
 */
#include "cm/daemon/DistributeTransactions.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvNetProcess.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"
#include "lib/util/ContextListStream.h"
#include "tests/peers/BodyPeer.h"
#include "tests/peers/ScriptedCentralManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// Stands in as the process object and notes the name of a cluster to be taken down where a thread
// would otherwise be started.
struct DownRecorder : ZvNetProcess {
    DownRecorder() : ZvNetProcess(1) {}
    void startClusterDownThread(ZvMCluster *c) override {
        // The call can come from a queue's thread while the test reads the names, so both sides
        // take the lock.
        std::lock_guard<std::mutex> hold(mtx);
        down.push_back(c->getMyName().c_str());
    }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> hold(mtx);
        return down;
    }
    std::mutex mtx;
    std::vector<std::string> down;
};

// What a job-queue daemon read of a distribution order.
struct Order {
    std::string job;
    std::vector<std::string> clusters;
};

// Job node1.5 has one scale-across step, marked as sent to both east and west. A test sends the
// order with a chosen answer and checks what that does to the two states.
class DistributeJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        ASSERT_EQ(readTestConfiguration("machine node1 {\n}\n"
                                        "cluster main {\n    LOCAL = true\n"
                                        "    MAIN_SCALE_ACROSS_CLUSTER = true\n}\n"
                                        "cluster east {\n    ALLOW_SCALE_ACROSS_JOBS = true\n}\n"
                                        "cluster west {\n    ALLOW_SCALE_ACROSS_JOBS = true\n}\n"),
                  0);
        own = ZvConfig::this_cluster->getMCluster();
        schedd = dynamic_cast<ZvMachine *>(Machine::get_machine("node1"));
        ASSERT_NE(schedd, nullptr);
        job = new cmJob;
        job->get_ref("test");
        job->scheddHost("node1");
        job->number(5);
        job->createId();
        step = new cmStep;
        step->id("node1.5.0");
        // The step has to be flagged and its data set up before the loop below writes cluster
        // states into it.
        step->stepVars().scaleAcross(1);
        step->initializeScaleAcrossStepData();
        job->addStep(step);
        for (const char *name : {"east", "west"}) {
            ZvMCluster *mc = own->getRemoteCluster(name);
            // The order of the names gives the index used by state(): 0 is east and 1 is west.
            // Each reference kept here is released in TearDown.
            clusters.push_back(mc);
            step->_scale_across_lock.p();
            step->getScaleAcross()->_distribute.state(mc, ScaleAcross::STATE_SENT);
            step->_scale_across_lock.v();
        }
    }
    void TearDown() override {
        for (ZvMCluster *mc : clusters) mc->rel_ref("test");
        own->rel_ref("test");
        schedd->rel_ref("test");
        job->rel_ref("test");
    }
    // Sends one order for the clusters named to a job-queue daemon that
    // answers with answer; the orders it read.
    std::vector<Order> send(int answer, std::vector<const char *> clusters = {"east", "west"}) {
        std::vector<Order> read;
        std::mutex read_mtx;
        // This reader runs on the peer's thread, once for each delivery, so an order that is
        // retried appears several times in read.
        BodyPeer peer(answer, [&](ZvStream &s) {
            Order o;
            string id;
            if (!s.route(id)) return false;
            o.job = id.c_str();
            Element *names = nullptr;
            // The names arrive as one list element that the decoder allocates. Its texts are
            // copied out before it is deallocated.
            if (!Element::route_decode(s, names) || names == nullptr) return false;
            SimpleVector<string> texts(0, 5);
            names->to_vector(texts);
            names->deallocate();
            for (int i = 0; i < texts.size(); i++) o.clusters.push_back(texts[i].c_str());
            // Locked only once the order has been read in full, so an order that breaks off part
            // way is never recorded.
            std::lock_guard<std::mutex> hold(read_mtx);
            read.push_back(o);
            return true;
        });
        EXPECT_TRUE(peer.ok());
        // The queue stands for node1 but connects to the peer's port. It is declared after the
        // peer and so destroyed before it.
        MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
        // Without this, the test of four attempts would sit through the delay between them.
        queue.setRetryDelay(0);
        Vector<string> names(0, 5);
        for (const char *name : clusters) names.insert(string(name));
        auto *tx = new DistributeJobOutboundTransaction(job, names);
        // The test's own reference keeps the transaction alive across the enqueue, whatever the
        // queue does with it meanwhile.
        tx->get_ref("test");
        queue.enqueue(tx);
        tx->rel_ref("test");
        // By now every attempt has ended, so the code and the orders read are final.
        queue.waitIdle();
        EXPECT_EQ(peer.lastCode(), DistributeJobCmd);
        std::lock_guard<std::mutex> hold(read_mtx);
        return read;
    }
    ScaleAcross::ArrivalState state(int i) {
        // A shared hold is enough to read the state, which is copied before the lock is released.
        step->_scale_across_lock.pr();
        ScaleAcross::ArrivalState s = step->getScaleAcross()->_distribute.state(clusters[i]);
        step->_scale_across_lock.v();
        return s;
    }

    ZvMCluster *own = nullptr;
    ZvMachine *schedd = nullptr;
    cmJob *job = nullptr;
    cmStep *step = nullptr;
    std::vector<ZvMCluster *> clusters;
};

TEST_F(DistributeJobTest, AnAcceptedOrderCarriesTheJobAndItsClusters) {
    // Answer 0 accepts the order, so both clusters simply stay as sent.
    std::vector<Order> read = send(0);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].job, "node1.5");
    EXPECT_EQ(read[0].clusters, (std::vector<std::string>{"east", "west"}));
    EXPECT_EQ(state(0), ScaleAcross::STATE_SENT);
    EXPECT_EQ(state(1), ScaleAcross::STATE_SENT);
}

TEST_F(DistributeJobTest, ARefusedOrderOffersEveryListedClusterAgain) {
    LogCapture log(DBG_DETAIL);
    // Answer 3 is a refusal. Of the three names, east and west are clusters of the step, while
    // north is in no configuration.
    std::vector<Order> read = send(3, {"east", "north", "west"});
    // Delivered once: a refusal is no failed send.
    EXPECT_EQ(read.size(), 1u);
    EXPECT_TRUE(log->contains(":get ack=3"));
    EXPECT_EQ(state(0), ScaleAcross::STATE_NOT_SENT);
    EXPECT_EQ(state(1), ScaleAcross::STATE_NOT_SENT);
    // A name no cluster has only wakes the waiter, and gets no entry.
    EXPECT_EQ(log->count("SA: postRetry(), wake up node1.5.0\n"), 1u) << log->text();
    // Still the two entries made in SetUp; looking up north must not have added a third.
    EXPECT_EQ(step->getScaleAcross()->_distribute._clusters.size(), 2);
    EXPECT_NE(step->getScaleAcross()->_event.isPosted(), 0);
}

TEST_F(DistributeJobTest, AnUnansweredOrderIsTriedFourTimesThenGivenUp) {
    LogCapture log(DBG_ALWAYS);
    // The peer reads the order and then gives no answer, so it is recorded on each of the four
    // attempts.
    std::vector<Order> read = send(BodyPeer::REFUSE_CONNECTION);
    EXPECT_EQ(read.size(), 4u);
    EXPECT_TRUE(
        log->contains(": Could not send distribute order for job node1.5 to schedd on node1."));
    // The step's timer, not the transaction, ends the wait for these.
    EXPECT_EQ(state(0), ScaleAcross::STATE_SENT);
}

// A local cluster, east, whose main cluster's central manager is a fake.
class StepArrivedTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        // The build order matters: the process object comes first, then the log, then the peer,
        // and last the configuration, which needs the peer's port.
        process = std::make_unique<DownRecorder>();
        // The peer's thread logs until it is stopped: the capture outlives it.
        log = std::make_unique<LogCapture>(DBG_ALWAYS | DBG_DETAIL);
        peer = std::make_unique<BodyPeer>(0, [this](ZvStream &s) { return readList(s); });
        ASSERT_TRUE(peer->ok());
        std::string text =
            "cluster main {\n    MAIN_SCALE_ACROSS_CLUSTER = true\n"
            "    CENTRAL_MANAGER_HOST = 127.0.0.1\n    CENTRAL_MANAGER_PORT = " +
            std::to_string(peer->port()) +
            "\n}\n"
            "cluster east {\n    LOCAL = true\n    ALLOW_SCALE_ACROSS_JOBS = true\n}\n";
        ASSERT_EQ(readTestConfiguration(text), 0);
        ZvMCluster::requestRemoteCMContacts();
        ZvMCluster *own = ZvConfig::this_cluster->getMCluster();
        main = own->getRemoteCluster("main");
        own->rel_ref("test");
        ASSERT_NE(main, nullptr);
        // Reports go only to a main cluster that is up; one of the tests below sets this to 0 and
        // expects nothing to be sent.
        main->set_cluster_up(1);
        main->cmQueue()->setRetryDelay(0);
    }
    void TearDown() override {
        // The queue is drained while the peer can still answer. After that the members go in the
        // reverse of the order in which SetUp made them.
        main->cmQueue()->waitIdle();
        main->rel_ref("test");
        peer.reset();
        log.reset();
        process.reset();
    }
    // The list in its fast form: three settings, then per item its key, its
    // type and its step id, up to the terminator.
    bool readList(ZvStream &s) {
        // The settings are read only to get past them; no test looks at their values.
        int settings[3];
        for (int &v : settings)
            if (!s.route(v)) return false;
        for (;;) {
            // A key comes before each item, and a string key equal to ENDOFCONTEXTLIST ends the
            // list. A body that stops before that makes a route call fail, and the reader reports
            // false.
            Element *key = nullptr;
            if (!Element::route_decode(s, key) || key == nullptr) return false;
            string text;
            // The type is tested first, so only a string key is compared with the terminator. The
            // result is kept because the key is freed before it is used.
            bool end = key->type() == ZV_StringType &&
                       std::string(key->to_string(text).c_str()) == ENDOFCONTEXTLIST;
            key->deallocate();
            if (end) return true;
            int type = 0;
            string id;
            if (!s.route(type) || !s.route(id)) return false;
            // Held just for the push, not while waiting for more of the body.
            std::lock_guard<std::mutex> hold(mtx);
            items.push_back({type, id.c_str()});
        }
    }
    std::vector<std::pair<int, std::string>> received() {
        std::lock_guard<std::mutex> hold(mtx);
        return items;
    }

    std::unique_ptr<DownRecorder> process;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<BodyPeer> peer;
    ZvMCluster *main = nullptr;
    std::mutex mtx;
    std::vector<std::pair<int, std::string>> items;  // guarded by mtx
};

// One arrival makes one delivery holding one item, and since the answer is 0 no cluster is marked
// down.
TEST_F(StepArrivedTest, TheMainClusterIsToldOnceWithTheStepId) {
    cm::distributed_step_arrived(string("node1.5.0"));
    main->cmQueue()->waitIdle();
    EXPECT_EQ(peer->servedCount(), 1);
    EXPECT_EQ(peer->lastCode(), MetaCmd);
    EXPECT_EQ(
        received(),
        (std::vector<std::pair<int, std::string>>{{ZV_MetaResponseStepArrivedType, "node1.5.0"}}));
    EXPECT_TRUE((*log)->contains("SA: Step node1.5.0 arrived"));
    EXPECT_TRUE((*log)->contains("SA: MetaOutboundTransaction: sent " +
                                 std::string(type_to_string(ZV_MetaResponseStepArrivedType)) +
                                 " for step node1.5.0"));
    EXPECT_TRUE(process->names().empty());
}

TEST_F(StepArrivedTest, ARefusedReportIsRetriedThenTheMainClusterIsMarkedDown) {
    // With -1 as the receipt each attempt counts as failed, so the list is sent four times. Only
    // after the last is the cluster marked down, and just once.
    peer->setAnswer(-1);
    cm::distributed_step_arrived(string("node1.5.0"));
    main->cmQueue()->waitIdle();
    EXPECT_EQ(peer->servedCount(), 4);
    EXPECT_TRUE((*log)->contains("SA: Receiving cluster was unable to accept the transaction."));
    // Named by the machine the queue stands for.
    EXPECT_TRUE((*log)->contains(": Could not send MetaOutboundTransaction to CM on 127.0.0.1.\n"))
        << (*log)->text();
    EXPECT_EQ(process->names(), std::vector<std::string>{"main"});
}

TEST_F(StepArrivedTest, WithoutAMainClusterUpNothingIsSent) {
    main->set_cluster_up(0);
    cm::distributed_step_arrived(string("node1.5.0"));
    main->cmQueue()->waitIdle();
    // The arrival itself is logged whether or not there is a cluster to tell.
    EXPECT_TRUE((*log)->contains("SA: Step node1.5.0 arrived"));
    EXPECT_EQ(peer->servedCount(), 0);
}

// Without a receipt check a refusal counts as delivered.
TEST_F(StepArrivedTest, ARefusalCountsAsDeliveredWhenTheReceiptIsNotChecked) {
    peer->setAnswer(-1);
    // Built by hand because the tests above go through distributed_step_arrived, whose transaction
    // does check the receipt. Here verifyReceipt() is left uncalled.
    auto *tx = new MetaOutboundTransaction;
    tx->get_ref("test");
    MetaResponseStepArrived *m = new MetaResponseStepArrived;
    m->setStepId(string("node1.5.0"));
    tx->addMetaData(m);
    // The result 1 means the transaction was accepted for the queue; it does not say that it was
    // delivered.
    EXPECT_EQ(tx->queueCM(main), 1);
    tx->rel_ref("test");
    main->cmQueue()->waitIdle();
    // The receipt is not read: the peer may count after the queue is idle.
    EXPECT_TRUE(peer->waitFor(1));
    // One delivery despite the refusal, where a checked receipt would have led to four, and the
    // cluster is not marked down.
    EXPECT_EQ(peer->servedCount(), 1);
    EXPECT_TRUE(process->names().empty());
}

// A list sent to central managers of both sides of the receipt gate: at 180
// the receiver's empty record after the receipt is skipped, above it the
// receipt is checked when the sender asks for it. Every refusal is logged.
TEST(MetaReceiptTest, TheReceiptCountsByTheReceiversVersion) {
    // verify is whether the sender asks for the receipt to be checked, and attempts is how many
    // lists the peer should hear. In the table, 1 goes with a delivery and 4 with a send that was
    // given up.
    struct Case {
        int version;
        int receipt;
        bool verify;
        int attempts;
        bool refusal_logged;
        bool failed;
    };
    // Compare the two unverified refusals. At 181 the refusal is logged but the list counts as
    // sent, after one attempt. At 180 it fails all the same, after four, because the sender waits
    // for a record that does not come.
    const Case cases[] = {
        {180, 0, true, 1, false, false},
        {181, 0, true, 1, false, false},
        {ZV_PROTOCOL_VERSION, 0, true, 1, false, false},
        {181, -1, true, 4, true, true},
        {181, -1, false, 1, true, false},
        {ZV_PROTOCOL_VERSION, -1, true, 4, true, true},
        // A refusing receiver at 180 sends no second record: the skip fails.
        {180, -1, false, 4, true, true},
    };
    Thread::setup();
    ASSERT_EQ(readTestConfiguration("machine cmpeer {\n}\n"), 0);
    ZvMachine *m = dynamic_cast<ZvMachine *>(Machine::get_machine("cmpeer"));
    ASSERT_NE(m, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", receipt " << c.receipt
                                        << ", verify " << c.verify);
        LogCapture log(DBG_ALWAYS | DBG_DETAIL);
        // A new peer and queue for each case, so the lists heard and the attempts made belong to
        // that case alone.
        ScriptedCentralManager peer("127.0.0.1", c.version);
        ASSERT_TRUE(peer.ok());
        peer.setReceipt(c.receipt);
        // The sender goes by the version stored on the machine, so it must match the one the peer
        // plays, or the peer would read the list in the wrong form.
        m->setLastKnownVersion(c.version);
        MachineQueue queue(m, ZV_XactCM, "127.0.0.1", peer.port());
        queue.setRetryDelay(0);
        auto *tx = new MetaOutboundTransaction;
        tx->get_ref("test");
        // Set before the transaction is queued, since the queue may start sending at once.
        tx->verifyReceipt(c.verify);
        MetaResponseStepArrived *arrived = new MetaResponseStepArrived;
        arrived->setStepId(string("n1.5.0"));
        tx->addMetaData(arrived);
        queue.enqueue(tx);
        tx->rel_ref("test");
        queue.waitIdle();
        std::vector<HeardCM> heard = peer.heard();
        // An assertion that stops the test, because the lines below read heard[0] and an empty
        // list would have none.
        ASSERT_EQ(static_cast<int>(heard.size()), c.attempts);
        // Below 200 the list counts its items; the peer reads it so.
        EXPECT_TRUE(heard[0].read_whole);
        EXPECT_EQ(heard[0].items,
                  (std::vector<MetaItem>{{ZV_MetaResponseStepArrivedType, "n1.5.0", 0, ""}}));
        EXPECT_EQ(log->contains("SA: Receiving cluster was unable to accept the transaction."),
                  c.refusal_logged);
        // Exactly one of the two closing messages is expected in each case. A refusal nobody asked
        // about is logged and still ends in the message that the list was sent.
        EXPECT_EQ(log->contains("SA: Could not send the MetaOutboundTransaction"), c.failed);
        EXPECT_EQ(log->contains("SA: MetaOutboundTransaction: sent"), !c.failed);
    }
    // The last case leaves the machine at 180, so it is put back to the current version before it
    // is let go.
    m->setLastKnownVersion(ZV_PROTOCOL_VERSION);
    m->rel_ref("test");
}

// The send queue to another cluster's central manager stands for the
// machine that central manager's connections come in as: one heard at 180
// is sent the counted list, and its empty record after the receipt is
// skipped; one heard at the current version gets the ended list.
TEST(MetaReceiptTest, TheQueueToACentralManagerSpeaksTheVersionItLastCameWith) {
    Thread::setup();
    // Each pass starts a peer on a port of its own, so the configuration is read again to point
    // main at it.
    for (int version : {180, ZV_PROTOCOL_VERSION}) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        LogCapture log(DBG_ALWAYS | DBG_DETAIL);
        ScriptedCentralManager peer("127.0.0.1", version);
        ASSERT_TRUE(peer.ok());
        ASSERT_EQ(readTestConfiguration("cluster main {\n    MAIN_SCALE_ACROSS_CLUSTER = true\n"
                                        "    CENTRAL_MANAGER_HOST = 127.0.0.1\n"
                                        "    CENTRAL_MANAGER_PORT = " +
                                        std::to_string(peer.port()) +
                                        "\n}\ncluster east {\n    LOCAL = true\n"
                                        "    ALLOW_SCALE_ACROSS_JOBS = true\n}\n"),
                  0);
        ZvMCluster::requestRemoteCMContacts();
        ZvMCluster *own = ZvConfig::this_cluster->getMCluster();
        ZvMCluster *main = own->getRemoteCluster("main");
        own->rel_ref("test");
        ASSERT_NE(main, nullptr);
        // A cluster that is not up would not be sent anything.
        main->set_cluster_up(1);
        ZvMachine *m = ZvMCluster::centralManagerMachineAt("127.0.0.1");
        ASSERT_NE(m, nullptr);
        // The version is set on m below. That can affect the queue only if both refer to the very
        // same machine object, so the pointers are compared, not the names.
        EXPECT_EQ(main->cmQueue()->peer(), m);
        // As its last connection in recorded it.
        m->setLastKnownVersion(version);
        auto *tx = new MetaOutboundTransaction;
        tx->get_ref("test");
        tx->verifyReceipt(true);
        MetaResponseStepArrived *arrived = new MetaResponseStepArrived;
        arrived->setStepId(string("n1.5.0"));
        tx->addMetaData(arrived);
        // Queued only after the version has been recorded, because the form of the list depends on
        // it.
        EXPECT_EQ(tx->queueCM(main), 1);
        tx->rel_ref("test");
        main->cmQueue()->waitIdle();
        std::vector<HeardCM> heard = peer.heard();
        // One list heard means the first attempt succeeded. At 180 that includes skipping the
        // empty record; a sender using the wrong form would be expected to retry.
        ASSERT_EQ(heard.size(), 1u) << log->text();
        EXPECT_TRUE(heard[0].read_whole);
        EXPECT_EQ(heard[0].items,
                  (std::vector<MetaItem>{{ZV_MetaResponseStepArrivedType, "n1.5.0", 0, ""}}));
        EXPECT_TRUE(log->contains("SA: MetaOutboundTransaction: sent")) << log->text();
        // The first pass leaves the machine at 180, and this keeps that from reaching whatever
        // uses the address next.
        m->setLastKnownVersion(ZV_PROTOCOL_VERSION);
        main->rel_ref("test");
    }
}

}  // namespace
