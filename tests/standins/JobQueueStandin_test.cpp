// The job-queue stand-in serves the orders of one connection one after
// another, as the central manager's kept connection sends them, answers
// none of the orders the central manager reads no answer to, and stops
// serving a connection whose order it cannot read.
#include "standins/JobQueueStandin.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

constexpr auto WAIT = std::chrono::seconds(10);

class JobQueueStandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        JobQueueStandin::Options o;
        o.owner = {"127.0.0.1", "nobody", "default"};
        o.mode = JobQueueStandin::ANSWER;
        standin = std::make_unique<JobQueueStandin>(o);
        ASSERT_TRUE(standin->listen());
        fd = ZvSocket::connectInet("127.0.0.1", standin->port(), 10000);
        ASSERT_NE(fd, nullptr);
        s = std::make_unique<ZvStream>(fd);
    }
    void TearDown() override {
        s.reset();
        if (standin) standin->stop();
    }

    // Sends the order's header and the body written by `body`, ended.
    template <class Body>
    bool send(int code, Body body) {
        const int word = zv_route_word(ZV_XactCM, ZV_XactSchedd, code);
        int version = ZV_PROTOCOL_VERSION, w = word;
        s->encode();
        s->routeFlag(word);
        bool sent = s->route(version) > 0 && s->route(w) > 0 && body(*s);
        s->routeFlag(0);
        return sent && s->endofrecord(TRUE);
    }
    // The one-int answer, or -99 when none came.
    int answer() {
        s->decode();
        int ack = -99;
        if (s->route(ack) <= 0 || !s->skiprecord()) return -99;
        return ack;
    }

    LogCapture log{DBG_ALWAYS};
    std::unique_ptr<JobQueueStandin> standin;
    FileDesc *fd = nullptr;
    std::unique_ptr<ZvStream> s;
};

TEST_F(JobQueueStandinTest, OrdersOfOneConnectionAreServedOneAfterAnother) {
    ASSERT_TRUE(send(EnableNegotiatorQueue, [](ZvStream &) { return true; }));
    EXPECT_EQ(answer(), 1);
    EXPECT_TRUE(standin->waitEnabled(WAIT));

    ASSERT_TRUE(send(JobStartCmd, [](ZvStream &out) {
        string id("127.0.0.1.1.0");
        Step *step = new Step;
        step->get_ref("test");
        step->id("127.0.0.1.1.0");
        bool ok = out.route(id) > 0 && Element::route(out, step) > 0;
        step->rel_ref("test");
        return ok;
    }));
    EXPECT_EQ(answer(), 1);
    EXPECT_TRUE(standin->waitStarts(1, WAIT));

    ASSERT_TRUE(send(JobPrioCmd, [](ZvStream &out) {
        string id("127.0.0.1.1.0");
        int prio = 5;
        return out.route(id) > 0 && out.route(prio) > 0;
    }));
    EXPECT_EQ(answer(), 1);
}

TEST_F(JobQueueStandinTest, OrdersWithoutAnAnswerGetNone) {
    for (int code : {JobEligibleCmd, JobModifyCmd, UpdateOSTRABCmd}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(send(code, [](ZvStream &out) {
            string id("127.0.0.1.1.0");
            return out.route(id) > 0;
        }));
        // An answer would be written before the order's log line.
        const std::string logged = "(" + std::to_string(code) + ")";
        ASSERT_TRUE(waitFor([&] { return log->contains(logged); }));
        pollfd p{fd->fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0);
    }
    // The next order's answer is its own.
    ASSERT_TRUE(send(JobPrioCmd, [](ZvStream &out) {
        string id("127.0.0.1.1.0");
        int prio = 5;
        return out.route(id) > 0 && out.route(prio) > 0;
    }));
    EXPECT_EQ(answer(), 1);
}

TEST_F(JobQueueStandinTest, AStartOrderThatCannotBeReadEndsTheConnection) {
    // The step id alone: no step object follows before the end of record.
    ASSERT_TRUE(send(JobStartCmd, [](ZvStream &out) {
        string id("127.0.0.1.1.0");
        return out.route(id) > 0;
    }));
    // The stand-in closes the connection without an answer.
    EXPECT_EQ(answer(), -99);
    EXPECT_EQ(log->count("a JobStart order could not be read; it is not answered."), 1u);
    // A new connection is served.
    s = std::make_unique<ZvStream>(ZvSocket::connectInet("127.0.0.1", standin->port(), 10000));
    ASSERT_TRUE(send(EnableNegotiatorQueue, [](ZvStream &) { return true; }));
    EXPECT_EQ(answer(), 1);
}

}  // namespace
