/*
 * Checks how records of configured clusters are found, contacted and queued to, as seen from the
 * local cluster east. The fixture loads a three-cluster configuration, takes the local record from
 * ZvConfig::this_cluster, and releases in TearDown the references the tests gathered through
 * named(). Contact requests come first, since they give a record its known address and its queue;
 * queueing then depends on that state and on the up flag. Capture sinks stand at the end of the
 * queues, so the tests see which commands arrive without a peer daemon.
 */
#include "lib/config/ZvMCluster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/TransAction.h"
#include "tests/support/TestConfig.h"

namespace {

// The clusters differ in what the tests need: main has a numeric address and two inbound hosts,
// east is the local one, and west names a host under .invalid, a domain reserved so that it never
// resolves.
const char *const THREE_CLUSTERS =
    "cluster main {\n"
    "    MAIN_SCALE_ACROSS_CLUSTER = true\n"
    "    CENTRAL_MANAGER_HOST = 127.0.0.1\n"
    "    CENTRAL_MANAGER_PORT = 9700\n"
    "    INBOUND_HOSTS = 127.0.0.1 localhost\n"
    "    INBOUND_SCHEDD_PORT = 9701\n"
    "}\n"
    "cluster east {\n"
    "    LOCAL = true\n"
    "    ALLOW_SCALE_ACROSS_JOBS = true\n"
    "    CENTRAL_MANAGER_HOST = localhost\n"
    "}\n"
    "cluster west {\n"
    "    ALLOW_SCALE_ACROSS_JOBS = true\n"
    "    CENTRAL_MANAGER_HOST = no-such-host.invalid\n"
    "}\n";

struct Note : OutboundTransAction {
    Note() : OutboundTransAction(185, SockStream) {}
    void do_command() override {}
};

class ClusterLinks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(readTestConfiguration(THREE_CLUSTERS), 0);
        own = ZvConfig::this_cluster->getMCluster();
        ASSERT_NE(own, nullptr);
    }
    void TearDown() override {
        for (ZvMCluster *mc : held) mc->rel_ref("test");
        if (own != nullptr) own->rel_ref("test");
    }
    // The reference from getRemoteCluster goes into held for TearDown to release, so callers must
    // not release it themselves. This holds for "east" too, where the record is own with a further
    // reference.
    ZvMCluster *named(const char *name) {
        ZvMCluster *mc = own->getRemoteCluster(name);
        if (mc != nullptr) held.push_back(mc);
        return mc;
    }

    ZvMCluster *own = nullptr;
    std::vector<ZvMCluster *> held;
};

TEST_F(ClusterLinks, WalksEveryRecordInForceInFileOrder) {
    std::vector<std::string> names;
    int cursor;
    // The first call sets cursor, which starts uninitialised. The position lives in cursor and not
    // in the record, so the body can release each record before asking for the next.
    for (ZvMCluster *mc = own->getFirstRemoteCluster(cursor); mc != nullptr;
         mc = own->getNextRemoteCluster(cursor)) {
        names.push_back(mc->getMyName().c_str());
        mc->rel_ref("test");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"main", "east", "west"}));
    EXPECT_EQ(named("east"), own);
    EXPECT_EQ(named("nowhere"), nullptr);
}

TEST_F(ClusterLinks, UsageCopiesTheInboundJobQueueDaemons) {
    ZvMCluster *main = named("main");
    ASSERT_NE(main, nullptr);
    std::unique_ptr<ZvMClusterUsage> usage(own->clusterUsage(main));
    ASSERT_NE(usage, nullptr);
    EXPECT_STREQ(usage->cluster_name.c_str(), "main");
    ASSERT_EQ(usage->inbound_hosts.size(), 2);
    EXPECT_STREQ(usage->inbound_hosts[0].c_str(), "127.0.0.1");
    EXPECT_EQ(usage->inbound_schedd_port, 9701);

    // A default-made record belongs to no configured cluster, so there is no usage to copy and the
    // result is null.
    ZvMCluster stray;
    EXPECT_EQ(own->clusterUsage(&stray), nullptr);
}

TEST_F(ClusterLinks, AddressIsKnownOnlyWhileTheHostResolves) {
    struct Case {
        const char *cluster;
        int known;
    };
    const Case cases[] = {{"main", 1}, {"west", 0}};
    ZvMCluster::requestRemoteCMContacts();
    for (const Case &c : cases) {
        ZvMCluster *mc = named(c.cluster);
        ASSERT_NE(mc, nullptr);
        EXPECT_EQ(mc->flagIsSet(ZvMCluster::CM_ADDRESS_KNOWN), c.known) << c.cluster;
        EXPECT_EQ(mc->cmQueue() != nullptr, c.known == 1) << c.cluster;
    }
    // The own record is never contacted by the walk.
    EXPECT_FALSE(own->flagIsSet(ZvMCluster::CM_ADDRESS_KNOWN));
}

TEST_F(ClusterLinks, QueueingNeedsTheAddressAndForUpClustersTheUpFlag) {
    ZvMCluster *main = named("main");
    ZvMCluster *west = named("west");
    ASSERT_TRUE(main && west);
    own->requestRemoteCMContact(main);
    own->requestRemoteCMContact(west);
    std::shared_ptr<MachineQueue> q = main->cmQueue();
    ASSERT_NE(q, nullptr);
    std::vector<int> sent;
    // The sink fills sent by reference, so sent is read only after waitIdle has returned 0.
    q->setCaptureSink([&](OutboundTransAction &tx) {
        sent.push_back(tx.getCommand());
        return 1;
    });

    struct Case {
        ZvMCluster *cluster;
        int up;
        bool force;
        int queued;
    };
    // Order matters, as all cases for main share one queue. With main down, the plain call is
    // refused and the forced one taken; once up, the plain call is taken too. West has no address,
    // so even force gives 0. Two notes in all reach the sink.
    const Case cases[] = {
        {main, 0, false, 0}, {main, 0, true, 1}, {main, 1, false, 1},
        {west, 1, false, 0}, {west, 1, true, 0},
    };
    for (const Case &c : cases) {
        c.cluster->set_cluster_up(c.up);
        auto *tx = new Note;
        // The test's own reference keeps tx valid through the call, whether the cluster takes it
        // or refuses it.
        tx->get_ref("test");
        EXPECT_EQ(c.force ? c.cluster->forceQueueCM(tx) : c.cluster->queueCM(tx), c.queued)
            << c.cluster->getMyName().c_str() << " up " << c.up << " force " << c.force;
        tx->rel_ref("test");
    }
    ASSERT_EQ(q->waitIdle(10000), 0);
    EXPECT_EQ(sent, (std::vector<int>{185, 185}));
}

TEST_F(ClusterLinks, FirstInboundJobQueueDaemonHasItsOwnQueue) {
    ZvMCluster *main = named("main");
    ZvMCluster *west = named("west");
    ASSERT_TRUE(main && west);
    EXPECT_EQ(west->firstSchedd(), nullptr);

    ZvMachine *schedd = main->firstSchedd();
    ASSERT_NE(schedd, nullptr);
    EXPECT_STREQ(schedd->name(), "127.0.0.1");
    ZvMachine *again = main->firstSchedd();
    EXPECT_EQ(again, schedd);
    again->rel_ref("test");

    std::promise<int> seen;
    // A promise can be set once, so exactly one transaction may reach this default sink; a second
    // would make set_value throw.
    MachineQueue::setDefaultCaptureSink([&](OutboundTransAction &tx) {
        seen.set_value(tx.getCommand());
        return 1;
    });
    // The machine's own job-queue daemon queue is a test's here, so that
    // what it takes stays apart from the inbound daemon's queue.
    int own_sent = 0;
    MachineQueue own(schedd, ZV_XactSchedd, "127.0.0.1", 1);
    own.setCaptureSink([&](OutboundTransAction &) {
        ++own_sent;
        return 1;
    });
    // The machine now points at a queue on this test's stack, so the pointer is set back to null
    // before the queue goes out of scope.
    schedd->setScheddQueue(&own);
    auto *tx = new Note;
    tx->get_ref("test");
    EXPECT_EQ(schedd->queueSchedd(tx), 1);
    ASSERT_EQ(own.waitIdle(10000), 0);
    EXPECT_EQ(own_sent, 1);
    EXPECT_NE(schedd->getRemoteScheddQueue(), &own);
    EXPECT_EQ(schedd->queueRemoteSchedd(tx), 1);
    tx->rel_ref("test");
    std::future<int> got = seen.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(got.get(), 185);
    // The count stays at 1 after the second send, which shows that queueRemoteSchedd did not go
    // through the machine's own queue.
    EXPECT_EQ(own_sent, 1);
    schedd->setScheddQueue(nullptr);
    schedd->rel_ref("test");
    // The default sink refers to the local promise and would outlive it if left in place.
    MachineQueue::setDefaultCaptureSink(nullptr);
}

}  // namespace
