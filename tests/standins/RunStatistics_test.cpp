// The execution stand-in answers a tool's resource statistics query over a
// real socket, to the requester the private munged's credential proves: the
// figures of a step's run while it runs, "not running" once it ended,
// nothing for a step never asked for, and nothing to a requester it cannot
// verify.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "lib/api/OstrabStat.h"
#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/VerifiedRequest.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/sdo/Element.h"
#include "platform/zvapi/api/QueryReply.h"
#include "platform/zvapi/api/ZvQuery.h"
#include "standins/ExecutionStandin.h"
#include "standins/RunClient.h"
#include "standins/StandinMain.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/peers/FakePeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"
#include "tests/support/TestMunged.h"

namespace {

// The figures of a statistics answer.
struct Figures {
    std::string step;
    int64_t cpu_total = -1, real = -1, real_high = -1, virt = -1, virt_high = -1;
};

class RunStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
        ASSERT_TRUE(tmp.ok());
        chmod(tmp.path().c_str(), 0711);
        ASSERT_TRUE(collector.ok());
        ExecutionStandin::Options o;
        o.machines = {"m1"};
        o.folder = tmp.path();
        o.collector_port = collector.port();
        o.update_interval = 0;
        o.munge_socket = TestMunged::socket();
        standin = std::make_unique<ExecutionStandin>(o);
        ASSERT_TRUE(standin->start());
        ASSERT_EQ(readTestConfiguration(TestMunged::configLine() + "STARTD_STREAM_PORT = " +
                                        std::to_string(standin->startdPort()) + "\n"),
                  0);
    }
    void TearDown() override {
        if (runner.joinable()) runner.join();
        if (standin) standin->stop();
    }
    // The answer code for the step, and its object's figures into f.
    static int ask(const char *step_id, Figures &f) {
        ZvQueryOstrabStat q;
        char *one[] = {const_cast<char *>(step_id), nullptr};
        EXPECT_EQ(q.setRequest(QUERY_STEPID, one, ALL_DATA, CmdParms::CMD_FROM_USER), 0);
        int count = 0, err = 0;
        if (QueryObject *o = q.getObjs(ZV_STARTD, "127.0.0.1", count, err)) {
            const OstrabStat *stat = o->ostrabStat();
            f = {stat->step_id.c_str(),         stat->cpu_total,
                 stat->real_memory_snapshot,    stat->real_memory_high_water,
                 stat->virtual_memory_snapshot, stat->virtual_memory_high_water};
            EXPECT_EQ(count, 1);
        }
        return err;
    }

    LogCapture log{DBG_ALWAYS};
    TempDir tmp;
    FakePeer collector;
    std::unique_ptr<ExecutionStandin> standin;
    std::thread runner;
    std::string user = getuid() == 0 ? "nobody" : ownUserName();
};

TEST_F(RunStatisticsTest, ARunningStepHasItsFiguresAnEndedOneIsNotRunning) {
    RunOutcome outcome;
    std::promise<void> started;
    runner = std::thread([&] {
        outcome =
            requestRun(standin->runPort(), RunRequest{"h.1.0", user, {"/bin/sleep", "60"}, 60},
                       [&](const RunStarted &) { started.set_value(); });
    });
    // The started record goes out once the run is under way.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Figures f;
    ASSERT_EQ(ask("h.1.0", f), ZvQueryOstrabStat::DATA);
    EXPECT_EQ(f.step, "h.1.0");
    EXPECT_GT(f.real, 0);
    EXPECT_GE(f.real_high, f.real);
    EXPECT_GE(f.virt_high, f.virt);
    EXPECT_GE(f.virt, f.real);
    EXPECT_GE(f.cpu_total, 0);

    std::string why;
    ASSERT_TRUE(signalRun(standin->runPort(), "h.1.0", RUN_END, why)) << why;
    runner.join();
    ASSERT_GT(outcome.started.pid, 0);
    Figures after;
    EXPECT_EQ(ask("h.1.0", after), ZvQueryOstrabStat::NOT_RUNNING);
    EXPECT_EQ(after.step, "h.1.0");
    EXPECT_EQ(after.real, 0);
    Figures none;
    EXPECT_EQ(ask("h.9.0", none), ZV_QUERY_NOTHING);
    EXPECT_EQ(none.step, "");
}

TEST_F(RunStatisticsTest, ARequesterNotVerifiedGetsNothing) {
    QueryReply::registerTypes();
    const int word = zv_route_word(ZV_XactCommand, ZV_XactStartd, QueryOstrabStatCmd);
    struct Case {
        const char *name;
        int credential_word;  // 0: no credential
        int ending;
        size_t objects;
    } cases[] = {
        {"a verified requester", word, ZV_QUERY_NOTHING, 0},
        {"no credential", 0, ZV_QUERY_NOT_AUTHORISED, 0},
        {"a credential over another route word",
         zv_route_word(ZV_XactCommand, ZV_XactSchedd, QueryOstrabStatCmd), ZV_QUERY_NOT_AUTHORISED,
         0},
    };
    for (const Case &c : cases) {
        QueryParms p(CmdParms::CMD_FROM_USER);
        p.flag = QUERY_STEPID;
        p.step_list.insert(string("h.9.0"));
        if (c.credential_word != 0) {
            ASSERT_TRUE(TestMunged::credentialAs("nobody", c.credential_word, p.encryption_data))
                << c.name;
        }
        std::string why;
        std::unique_ptr<ZvStream> s = VerifiedRequest::send(
            "127.0.0.1", standin->startdPort(), "", word,
            [&](ZvStream &out) { return Element::route(out, &p) != 0; }, why);
        ASSERT_NE(s, nullptr) << c.name << ": " << why;
        QueryReply::Objects objects;
        int ending = 1;
        string reason;
        ASSERT_TRUE(QueryReply::decode(*s, OSTRABSTAT, objects, ending, reason))
            << c.name << ": " << reason.c_str();
        EXPECT_EQ(ending, c.ending) << c.name;
        EXPECT_EQ(objects.size(), c.objects) << c.name;
    }
}

}  // namespace
