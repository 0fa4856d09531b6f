// The cluster query: the cluster object or its energy coefficients, and the
// ending integer whatever the request held.
#include "cm/request/QueryClusters.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// ending stays -1 when the stream stops before an integer element arrives, and tasks_running stays
// -1 when no cluster object came. Neither value is expected by a test, so a missing part cannot
// pass for a real one.
struct Reply {
    std::vector<int> types;  // of the elements before the ending integer
    int ending = -1;
    std::string central_manager;
    int tasks_running = -1;
    std::vector<double> coeffs;
};

// The fixture works on the configuration alone and makes no cm. The test that needs central
// manager machines builds its own before it reads its configuration.
class QueryClustersTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        ZvConfig::add_context_allocators();
        ASSERT_EQ(readTestConfiguration(""), 0);
    }
    // Switch and coefficients change under one hold of the write lock, so a reader that takes the
    // lock sees either the old pair or the new one, not a mixture.
    void energy(int on, std::vector<double> coeffs) {
        ZvCluster *c = ZvConfig::this_cluster;
        ZV_LOCK_WRITE(c->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
        c->set_energy_aware_enabled(on);
        c->set_energy_coeffs(coeffs);
        ZV_LOCK_RELEASE(c->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
    }
    // Sends the request body (a record, or anything else), serves it and
    // reads the reply up to its ending integer.
    Reply query(const std::function<bool(ZvStream &)> &body) {
        // The body callback decides what follows the route word, which lets a test send a record
        // that the handler does not expect. The handler runs only after the request is complete,
        // and the reply is read after it returned.
        Reply r;
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ZvStream tool(new FileDesc(fds[1]));
        tool.encode();
        int version = ZV_PROTOCOL_VERSION;
        int word = zv_route_word(ZV_XactAPI, ZV_XactCM, QueryClustersCmd);
        // body runs between the route word and the end of the record, so it writes just its own
        // element and must return true for the request to count as sent.
        EXPECT_TRUE(tool.route(version) && tool.route(word) && body(tool) &&
                    tool.endofrecord(TRUE));
        {
            ZvStream s(new FileDesc(fds[0]));
            s.decode();
            int v = 0, w = 0;
            EXPECT_TRUE(s.route(v) && s.route(w));
            s.routeFlag(w);
            CommandDriver<QueryClusters>::run(s, &peer, nullptr);
        }
        tool.decode();
        // The number of elements is not known beforehand: each pass decodes one, and an integer
        // element ends the loop. A failed decode ends it too, with ending left at -1.
        for (;;) {
            // A null pointer on each pass leaves it to route_decode to provide the object, which
            // the branches below then have to give back.
            Element *e = nullptr;
            if (!Element::route_decode(tool, e)) break;
            if (e->type() == ZV_IntegerType) {
                r.ending = e->to_int();
                e->deallocate();
                break;
            }
            r.types.push_back(e->sub_type());
            if (auto *c = dynamic_cast<ZvCluster *>(e)) {
                // The cluster is given back through its reference count and not through
                // deallocate. The values are copied out first, because c must not be used after
                // rel_ref.
                c->get_ref("test");
                r.central_manager = c->get_central_manager().c_str();
                r.tasks_running = c->get_tasks_running();
                c->rel_ref("test");
            } else if (e->type() == ZV_ArrayType) {
                auto *a = static_cast<ArrayElement *>(e);
                // The type check above is what makes the static_cast valid; each item is converted
                // to a double, whatever number type it holds.
                for (int i = 0; i < a->count(); i++) r.coeffs.push_back(a->item(i)->to_float());
                e->deallocate();
            } else {
                e->deallocate();
            }
        }
        return r;
    }
    static std::function<bool(ZvStream &)> flags(int f) {
        // f is captured by value because the lambda runs inside query, after flags has returned.
        return [f](ZvStream &s) {
            QueryParms p(CmdParms::CMD_FROM_USER);
            p.flag = f;
            return Element::route(s, &p) != 0;
        };
    }

    Machine peer{"tool.example"};
};

TEST_F(QueryClustersTest, TheWholeClusterNamesTheCentralManagersMachine) {
    Reply r = query(flags(QUERY_ALL));
    ASSERT_EQ(r.types, (std::vector<int>{ZV_ClusterType}));
    char host[256];
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    // The configuration is empty, so the central manager is the host the test runs on.
    EXPECT_EQ(r.central_manager, host);
    // No requester is known to a cluster query.
    EXPECT_EQ(r.ending, 2);
}

TEST_F(QueryClustersTest, TheClusterCarriesTheTasksRunningOnItsCurrentMachines) {
    // The central manager's machines count their tasks.
    auto process = std::make_unique<cm>();
    ASSERT_EQ(readTestConfiguration("machine c1 {\n}\nmachine c2 {\n}\nmachine c3 {\n}\n"), 0);
    // An ASSERT in this lambda leaves the lambda only, not the test. The reference from
    // find_machine is released once the count is set.
    auto set = [](const char *name, int n) {
        Machine *found = Machine::find_machine(name, 1);
        ASSERT_NE(dynamic_cast<cmMachine *>(found), nullptr);
        dynamic_cast<cmMachine *>(found)->tasks_running.setReal(n);
        found->rel_ref("test");
    };
    set("c1", 2);
    set("c2", 5);
    // 2 on c1 plus 5 on c2; c3 has no tasks yet.
    EXPECT_EQ(query(flags(QUERY_ALL)).tasks_running, 7);
    // c2 leaves the configuration: its tasks are no longer the cluster's.
    ASSERT_EQ(readTestConfiguration("machine c1 {\n}\nmachine c3 {\n}\n"), 0);
    set("c3", 1);
    // 2 still counted on c1 plus 1 on c3. With the 5 of c2, which keeps its count, the sum would
    // be 8.
    EXPECT_EQ(query(flags(QUERY_ALL)).tasks_running, 3);
    // Clears the counts again. c2 is included although it left the configuration, so the lookup is
    // still expected to find it.
    for (const char *name : {"c1", "c2", "c3"}) set(name, 0);
}

TEST_F(QueryClustersTest, TheEnergyCoefficientsGoOnlyWhileTheSwitchIsOn) {
    energy(1, {0.5, 2});
    Reply on = query(flags(QUERY_ENERGY));
    EXPECT_EQ(on.types, (std::vector<int>{ZV_ArrayType}));
    EXPECT_EQ(on.coeffs, (std::vector<double>{0.5, 2}));
    EXPECT_EQ(on.ending, 2);
    // The coefficients stay the same, so only the switch can explain the empty second reply.
    energy(0, {0.5, 2});
    Reply off = query(flags(QUERY_ENERGY));
    EXPECT_TRUE(off.types.empty());
    EXPECT_EQ(off.ending, 2);
}

TEST_F(QueryClustersTest, AnUnknownTypeOrAnUnreadableRecordGetsTheEndingIntegerAlone) {
    LogCapture log;
    // 0 carries no query type at all, yet the request itself is well formed and readable.
    Reply unknown = query(flags(0));
    EXPECT_TRUE(unknown.types.empty());
    EXPECT_EQ(unknown.ending, 2);
    EXPECT_TRUE(log->contains("QueryClusters: the query type 0 is not recognised.\n"));
    // A record of another type is not read into the query's.
    Reply broken = query([](ZvStream &s) {
        // The record is a valid element of another kind, so the refusal comes from its type and
        // not from damaged bytes.
        ZvCancelParms p(CmdParms::CMD_FROM_USER);
        return Element::route(s, &p) != 0;
    });
    EXPECT_TRUE(broken.types.empty());
    EXPECT_EQ(broken.ending, 2);
    EXPECT_TRUE(log->contains("QueryClusters cannot receive QueryParms.\n"));
}

}  // namespace
