// The machine's adapters by interface name and the processor sets it hands
// to a step's tasks.
#include "lib/config/ZvMachine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/config/ZvCluster.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/TransAction.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"
#include "tests/peers/FakePeer.h"
#include "tests/support/BitArrays.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

std::vector<std::vector<int>> cpuSets(const SimpleVector<CpuUsage *> &usages) {
    std::vector<std::vector<int>> out;
    for (int i = 0; i < usages.size(); i++) out.push_back(setBits(usages[i]->cpuBArray));
    return out;
}

void freeAll(SimpleVector<CpuUsage *> &usages) {
    for (int i = 0; i < usages.size(); i++) delete usages[i];
    usages.clear();
}

// Free CPUs are taken lowest first, skipping those in use; a request the
// free CPUs cannot meet appends nothing.
TEST(ZvMachineCpuUsages, TasksGetTheLowestFreeCpusOrNothing) {
    ASSERT_EQ(readTestConfiguration("machine c1 {\n  CPUS = 6\n}\n"), 0);
    ZvMachine m("c1");
    m.init(string("c1"));
    ASSERT_NE(m.getCpuManager(), nullptr);
    m.getCpuManager()->usedCpus().increaseReal(bits(6, {1, 2}));
    struct Case {
        int cpus_per_task;
        int tasks;
        bool ok;
        std::vector<std::vector<int>> sets;
    };
    const Case cases[] = {
        {1, 3, true, {{0}, {3}, {4}}},
        {2, 2, true, {{0, 3}, {4, 5}}},
        {2, 3, false, {}},
        {5, 1, false, {}},
        {1, 0, true, {}},
    };
    for (const Case &c : cases) {
        RSetReq req;
        req.cpusPerTask = c.cpus_per_task;
        SimpleVector<CpuUsage *> out;
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(m.assignCpuUsages(req, c.tasks, out), c.ok) << c.cpus_per_task << "x" << c.tasks;
        EXPECT_EQ(cpuSets(out), c.sets) << c.cpus_per_task << "x" << c.tasks;
        if (!c.ok) {
            EXPECT_TRUE(log->contains("c1 has no"));
        }
        freeAll(out);
    }
}

TEST(ZvMachineAdapters, InterfaceNamesMatchShortAndQualifiedForms) {
    ASSERT_EQ(
        readTestConfiguration("machine n1 {\n  ADAPTERS = en0:ethernet n1.example.org:ethernet "
                              "sw0:switch:4:1:77 sw1:switch:4:1:x\n}\n"),
        0);
    ZvMachine m("n1");
    m.init(string("n1"));
    ASSERT_EQ(m.adapterCount(), 3);  // the malformed network id is refused
    ZvAdapter *own = m.get_adapter_by_ifname("n1");
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->adapterName(), "n1.example.org");
    EXPECT_EQ(m.get_adapter_by_ifname("n2"), nullptr);
    int cursor = 0;
    m.getFirstAdapter(cursor);
    m.getNextAdapter(cursor);
    ZvSwitchAdapter *sw = dynamic_cast<ZvSwitchAdapter *>(m.getNextAdapter(cursor));
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->getSwitchNetworkId(), 77u);
    EXPECT_TRUE(sw->isAggregate());
    EXPECT_FALSE(own->isAggregate());
}

// Sends one int of body, ten times its code, and reads the answer; retried
// while undelivered.
struct Order : OutboundTransAction {
    Order(int code, std::atomic<int> &dequeued, std::atomic<int> &deleted)
        : OutboundTransAction(code, SockStream), dequeued_calls(dequeued), deleted(deleted) {}
    ~Order() override { ++deleted; }
    void do_command() override {
        int body = getCommand() * 10;
        int ack = 0;
        errorCode = stream->route(body) > 0 && stream->endofrecord(TRUE) && receive_ack(ack) > 0;
    }
    int reInit(int) override { return RETRY; }
    void dequeued() override { ++dequeued_calls; }
    std::atomic<int> &dequeued_calls;
    std::atomic<int> &deleted;
};

class ZvMachineScheddQueue : public ::testing::Test {
protected:
    void SetUp() override { Thread::setup(); }
    // Queues a new order of code on m; the queue keeps the only reference.
    int queue(ZvMachine &m, int code) {
        Order *tx = new Order(code, dequeued, deleted);
        tx->get_ref("test");
        int rc = m.queueSchedd(tx);
        tx->rel_ref("test");
        return rc;
    }
    // A configuration whose SCHEDD_STREAM_PORT nobody listens at.
    void readClosedScheddPort() {
        int closed_port = 0;
        {
            FakePeer gone(1);
            ASSERT_TRUE(gone.ok());
            closed_port = gone.port();
        }
        ASSERT_EQ(
            readTestConfiguration("SCHEDD_STREAM_PORT = " + std::to_string(closed_port) + "\n"), 0);
    }
    std::atomic<int> dequeued{0};
    std::atomic<int> deleted{0};
};

// The first order makes the machine's own queue to its host at the
// cluster's port; later orders go on the same queue, in order.
TEST_F(ZvMachineScheddQueue, FirstOrderMakesTheQueueToTheClusterPort) {
    LogCapture log(DBG_ALWAYS);
    FakePeer schedd(1);
    ASSERT_TRUE(schedd.ok());
    ASSERT_EQ(readTestConfiguration("SCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) + "\n"),
              0);
    ZvMachine m("127.0.0.1");
    EXPECT_EQ(m.getScheddQueue(), nullptr);
    ASSERT_EQ(queue(m, 235), 1);
    MachineQueue *q = m.getScheddQueue();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->kind(), ZV_XactSchedd);
    EXPECT_EQ(std::string(q->target()), "127.0.0.1 port " + std::to_string(schedd.port()));
    ASSERT_EQ(queue(m, 65), 1);
    EXPECT_EQ(m.getScheddQueue(), q);
    ASSERT_TRUE(schedd.waitFor(2));
    std::vector<FakePeer::Received> got = schedd.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code(), 235);
    EXPECT_EQ(got[0].body, 2350);
    EXPECT_EQ(got[1].code(), 65);
    EXPECT_EQ(got[1].body, 650);
    EXPECT_EQ(q->waitIdle(10000), 0);
    EXPECT_EQ(deleted, 2);
}

// Freeing the machine stops its queue and gives up what its daemon never
// took.
TEST_F(ZvMachineScheddQueue, FreedMachineGivesUpUndeliveredOrders) {
    LogCapture log(DBG_ALWAYS);
    ASSERT_NO_FATAL_FAILURE(readClosedScheddPort());
    auto m = std::make_unique<ZvMachine>("127.0.0.1");
    ASSERT_EQ(queue(*m, 235), 1);
    EXPECT_EQ(deleted, 0);
    m.reset();
    EXPECT_EQ(dequeued, 1);
    EXPECT_EQ(deleted, 1);
}

// Stopping the machines' queues gives up what their daemons never took
// while the machines live; a later order makes a new queue, until the
// process ends, when no machine makes one again.
TEST_F(ZvMachineScheddQueue, StoppedQueuesGiveUpOrdersAndProcessEndRefusesNewOnes) {
    LogCapture log(DBG_ALWAYS);
    ASSERT_NO_FATAL_FAILURE(readClosedScheddPort());
    ZvMachine m("127.0.0.1");
    ASSERT_EQ(queue(m, 235), 1);
    ZvMachine::stopScheddQueues(false);
    EXPECT_EQ(dequeued, 1);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(m.getScheddQueue(), nullptr);
    ASSERT_EQ(queue(m, 65), 1);
    EXPECT_NE(m.getScheddQueue(), nullptr);

    EXPECT_EXIT(
        {
            bool ok;
            {
                LogCapture end_log(DBG_ALWAYS);
                ZvMachine::stopScheddQueues(true);
                ok = deleted == 2 && m.getScheddQueue() == nullptr && queue(m, 96) == 0 &&
                     deleted == 3 && end_log->contains("the process is ending");
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ZvMachine::stopScheddQueues(false);
    EXPECT_EQ(deleted, 2);
}

// A test's queue takes the orders instead; without a cluster
// configuration there is no port, and nothing is queued.
TEST_F(ZvMachineScheddQueue, TestQueueFirstAndNoClusterNoQueue) {
    LogCapture log(DBG_ALWAYS);
    ASSERT_EQ(readTestConfiguration(""), 0);
    ZvMachine m("127.0.0.1");
    std::atomic<int> captured{0};
    MachineQueue mine(&m, ZV_XactSchedd, "127.0.0.1", 1);
    mine.setCaptureSink([&](OutboundTransAction &) {
        ++captured;
        return 1;
    });
    m.setScheddQueue(&mine);
    ASSERT_EQ(queue(m, 235), 1);
    EXPECT_EQ(m.getScheddQueue(), &mine);
    EXPECT_EQ(mine.waitIdle(10000), 0);
    EXPECT_EQ(captured, 1);
    m.setScheddQueue(nullptr);

    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvConfig::this_cluster = nullptr;
    EXPECT_EQ(queue(m, 235), 0);
    ZvConfig::this_cluster = cluster;
    EXPECT_EQ(m.getScheddQueue(), nullptr);
    EXPECT_EQ(deleted, 2);
    EXPECT_TRUE(log->contains("no cluster configuration gives the schedd port of 127.0.0.1"));
}

}  // namespace
