// The job-queue stand-in serves the orders of one connection one after
// another, as the central manager's kept connection sends them, answers
// none of the orders the central manager reads no answer to, and stops
// serving a connection whose order it cannot read. A step the execution
// stand-in does not run is reported rejected and never completed, and each
// run's thread is joined once its run ended. It sends its machine update
// every half interval and its reset after a send that failed, and its
// send-all reply lists each step in its present state.
#include "standins/JobQueueStandin.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/config/ZvMachine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/Element.h"
#include "standins/RunUser.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/peers/FakePeer.h"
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
        open(o);
    }
    // A stand-in of these options, and a connection to it.
    void open(const JobQueueStandin::Options &o) {
        s.reset();
        if (standin) standin->stop();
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

    // A start order for the step.
    bool sendStart(const std::string &step_id) {
        return send(JobStartCmd, [&](ZvStream &out) {
            string id(step_id.c_str());
            Step *step = new Step;
            step->get_ref("test");
            step->id(step_id.c_str());
            bool ok = out.route(id) > 0 && Element::route(out, step) > 0;
            step->rel_ref("test");
            return ok;
        });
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

    ASSERT_TRUE(sendStart("127.0.0.1.1.0"));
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

// A value of /proc/self/status in kB; -1 without it.
long vmSizeKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 7, "VmSize:") == 0) return std::stol(line.substr(7));
    return -1;
}

TEST_F(JobQueueStandinTest, AStepThatIsNotRunIsRejectedNeverCompletedAndItsThreadJoined) {
    // One allocator arena for every thread: arenas made for runs at once
    // would blur the address space's figure.
    mallopt(M_ARENA_MAX, 1);
    FakePeer negotiator;
    ASSERT_TRUE(negotiator.ok());
    // A port bound and not listening: every run request is refused there.
    int run_port = 0;
    const int held = bindFreePort(false, run_port);
    ASSERT_GE(held, 0);
    JobQueueStandin::Options o;
    o.owner = {"127.0.0.1", getuid() == 0 ? "nobody" : ownUserName(), "default"};
    o.negotiator_port = negotiator.port();
    o.run_port = run_port;
    o.mode = JobQueueStandin::RUN;
    open(o);
    // Warm-up runs, then many more; the figures are taken once a later
    // start order found the ended runs.
    constexpr int WARM_UP = 50, RUNS = 300, JOBS = WARM_UP + 1 + RUNS + 1;
    std::string why;
    ASSERT_TRUE(
        standin->handIn(std::vector<StandinJob>(JOBS, StandinJob{"small", "/bin/true", {}}), why))
        << why;
    auto count = [&](int code) {
        int n = 0;
        for (const FakePeer::Received &r : negotiator.received()) n += r.code() == code;
        return n;
    };
    int next = 1;
    auto startUpTo = [&](int last) {
        for (; next <= last; next++) {
            if (!sendStart("127.0.0.1." + std::to_string(next) + ".0") || answer() != 1)
                return false;
        }
        return waitFor([&] { return count(JobRejectedCmd) == last; });
    };
    ASSERT_TRUE(startUpTo(WARM_UP));
    ASSERT_TRUE(startUpTo(WARM_UP + 1));
    const long vm_kb = vmSizeKb();
    ASSERT_GT(vm_kb, 0);
    ASSERT_TRUE(startUpTo(WARM_UP + 1 + RUNS));
    ASSERT_TRUE(startUpTo(JOBS));
    // Room for the allocator's own growth; a thread's stack kept per run
    // would take 8 MiB each.
    EXPECT_LT(vmSizeKb() - vm_kb, 256 * 1024) << "kB at first: " << vm_kb;

    s.reset();
    standin->stop();
    close(held);
    EXPECT_EQ(count(JobStartingCmd), JOBS);
    EXPECT_EQ(count(JobRejectedCmd), JOBS);
    EXPECT_EQ(count(JobStartedCmd), 0);
    EXPECT_EQ(count(JobCompletedCmd), 0);
    EXPECT_EQ(log->count("; it is reported rejected."), static_cast<size_t>(JOBS));
}

// The central manager's collector side: each transaction's code, and for a
// machine update (23) the machine it names and the state it reports.
class Collector {
public:
    struct Got {
        int code;
        std::string machine;
        int state;
    };
    explicit Collector(int port = 0) : listener(port, [this](FileDesc *fd) { take(fd); }) {}
    bool ok() const { return listener.ok(); }
    int port() const { return listener.port(); }
    std::vector<Got> got() {
        std::lock_guard<std::mutex> hold(mtx);
        return list;
    }
    size_t count(int code) {
        size_t n = 0;
        for (const Got &g : got()) n += g.code == code;
        return n;
    }

private:
    void take(FileDesc *fd) {
        ZvStream s(fd);
        int version = 0, word = 0;
        if (!readHeader(s, version, word)) return;
        Got g{zv_route_code(word), "", -1};
        if (g.code == ScheddInfoCmd) {
            ZvMachine *m = new ZvMachine("");
            m->get_ref("test");
            Element *el = m;
            if (Element::route_decode(s, el) > 0) {
                g.machine = m->name();
                g.state = m->get_schedd_state();
            }
            m->rel_ref("test");
        }
        s.skiprecord();
        std::lock_guard<std::mutex> hold(mtx);
        list.push_back(g);
    }

    std::mutex mtx;
    std::vector<Got> list;  // guarded by mtx
    LoopbackListener listener;
};

TEST(JobQueueStandinUpdates, TheUpdateComesEveryHalfIntervalAndAFailedSendIsFollowedByAReset) {
    LogCapture log(DBG_ALWAYS);
    auto first = std::make_unique<Collector>();
    ASSERT_TRUE(first->ok());
    const int port = first->port();
    JobQueueStandin::Options o;
    o.owner = {"127.0.0.1", "nobody", "default"};
    o.collector_port = port;
    o.update_interval = 1;
    o.mode = JobQueueStandin::ANSWER;
    JobQueueStandin standin(o);
    ASSERT_TRUE(standin.start());
    ASSERT_TRUE(waitFor([&] { return first->count(ScheddInfoCmd) >= 2; }));
    std::vector<Collector::Got> got = first->got();
    EXPECT_EQ(got[0].code, ScheddResetCmd);
    for (size_t i = 1; i < got.size(); i++) {
        EXPECT_EQ(got[i].code, ScheddInfoCmd);
        EXPECT_EQ(got[i].machine, "127.0.0.1");
        EXPECT_EQ(got[i].state, scheddRunning);
    }

    // No central manager: the update does not go out, and the next contact
    // is a reset.
    first.reset();
    const std::string failed =
        "cannot send ScheddInfo to the central manager on port " + std::to_string(port) + ".";
    ASSERT_TRUE(waitFor([&] { return log->contains(failed); }));
    Collector again(port);
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(waitFor([&] { return again.count(ScheddInfoCmd) >= 1; }));
    got = again.got();
    EXPECT_EQ(got[0].code, ScheddResetCmd);
    EXPECT_EQ(again.count(ScheddResetCmd), 1u);
    EXPECT_TRUE(log->contains("sent ScheddReset again after a failed send."));
    standin.stop();
    // The collector files what it reads on its own thread.
    ASSERT_TRUE(waitFor([&] { return again.count(ScheddShutdownCmd) == 1; }));
    EXPECT_EQ(again.got().back().code, ScheddShutdownCmd);
}

// A send-all reply lists each step as it is in the stand-in: idle until
// its start order, then starting, and completed once reported so.
TEST(JobQueueStandinUpdates, ASendAllListsEachStepInItsPresentState) {
    context_factory().add_context_allocator(ZV_JobType,
                                            []() -> Context * { return Job::createNew(); });
    context_factory().add_context_allocator(ZV_StepType,
                                            []() -> Context * { return Step::createNew(); });
    const struct {
        JobQueueStandin::Mode mode;
        int started;
    } cases[] = {{JobQueueStandin::ANSWER, STATE_STARTING},
                 {JobQueueStandin::COMPLETE, STATE_COMPLETED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        FakePeer negotiator(1);
        Collector collector;
        JobQueueStandin::Options o;
        o.owner = {"127.0.0.1", getuid() == 0 ? "nobody" : ownUserName(), "default"};
        o.negotiator_port = negotiator.port();
        o.collector_port = collector.port();
        o.mode = c.mode;
        JobQueueStandin standin(o);
        ASSERT_TRUE(standin.start());
        std::string why;
        StandinJob job;
        job.job_class = "small";
        job.program = "/bin/true";
        ASSERT_TRUE(standin.handIn({job, job}, why)) << why;

        std::unique_ptr<ZvStream> s(
            new ZvStream(ZvSocket::connectInet("127.0.0.1", standin.port(), 10000)));
        auto order = [&](int code, const std::function<bool(ZvStream &)> &body) {
            const int word = zv_route_word(ZV_XactCM, ZV_XactSchedd, code);
            int version = ZV_PROTOCOL_VERSION, w = word;
            s->encode();
            s->routeFlag(word);
            bool sent = s->route(version) > 0 && s->route(w) > 0 && body(*s);
            s->routeFlag(0);
            return sent && s->endofrecord(TRUE);
        };
        ASSERT_TRUE(order(JobStartCmd, [](ZvStream &out) {
            string id("127.0.0.1.1.0");
            Step *step = new Step;
            step->get_ref("test");
            step->id("127.0.0.1.1.0");
            bool ok = out.route(id) > 0 && Element::route(out, step) > 0;
            step->rel_ref("test");
            return ok;
        }));
        s->decode();
        int ack = 0;
        ASSERT_GT(s->route(ack), 0);
        ASSERT_TRUE(s->skiprecord());
        if (c.mode == JobQueueStandin::COMPLETE) {
            ASSERT_TRUE(standin.waitCompletions(1, WAIT));
        }

        ASSERT_TRUE(order(SendAllJobsCmd, [](ZvStream &) { return true; }));
        s->decode();
        std::vector<std::pair<std::string, int>> listed;
        for (;;) {
            Element *el = nullptr;
            ASSERT_GT(Element::route_decode(*s, el), 0);
            Job *j = dynamic_cast<Job *>(el);
            if (j == nullptr) {
                el->deallocate();
                break;
            }
            j->get_ref("test");
            Job::step_cursor_t link = nullptr;
            for (JobStep *js = j->getFirstJobStep(link); js != nullptr;
                 js = j->getNextJobStep(link)) {
                Step *st = dynamic_cast<Step *>(js);
                ASSERT_NE(st, nullptr);
                listed.emplace_back(st->id(), st->state());
            }
            j->rel_ref("test");
        }
        EXPECT_EQ(listed, (std::vector<std::pair<std::string, int>>{
                              {"127.0.0.1.1.0", c.started}, {"127.0.0.1.2.0", STATE_IDLE}}));
        s.reset();
        standin.stop();
    }
}

}  // namespace
