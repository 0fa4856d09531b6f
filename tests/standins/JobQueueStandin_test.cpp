// The job-queue stand-in serves the orders of one connection one after
// another, as the central manager's kept connection sends them, answers
// none of the orders the central manager reads no answer to, and stops
// serving a connection whose order it cannot read. A step the execution
// stand-in does not run is reported rejected and never completed, and each
// run's thread is joined once its run ended. It sends its machine update
// every half interval and its reset after a send that failed, and its
// send-all reply lists each step in its present state. A report that is not
// acknowledged is sent again, in its step's order, until it is; a restart
// from the spool takes up the jobs, their states, the machines of the started
// ones and the reports not yet acknowledged, runs no step twice and refuses a spool it cannot read.
// A terminate order ends a step's run and the step is reported removed.
#include "standins/JobQueueStandin.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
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
#include "standins/ExecutionStandin.h"
#include "standins/JobList.h"
#include "standins/JobSpool.h"
#include "standins/RunUser.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/peers/FakePeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunGate.h"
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
    // The shutdown has no answer: it is read after the stop.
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

// The central manager's negotiator side for hand-ins and step reports: it
// takes every hand-in (7) and answers each report by the policy, which sees
// the report and everything that came before it; NO_ANSWER closes the
// connection.
class ReportSink {
public:
    static constexpr int NO_ANSWER = -1000;
    struct Got {
        int code;
        std::string step_id;
        int completion_code;
        int answer;
    };
    using Policy = std::function<int(const Got &, const std::vector<Got> &before)>;

    explicit ReportSink(Policy policy, int port = 0)
        : policy(std::move(policy)), listener(port, [this](FileDesc *fd) { take(fd); }) {}
    bool ok() const { return listener.ok(); }
    int port() const { return listener.port(); }
    std::vector<Got> got() {
        std::lock_guard<std::mutex> hold(mtx);
        return list;
    }
    // The acknowledged reports of the step, in the order they came.
    std::vector<int> taken(const std::string &step_id) {
        std::vector<int> codes;
        for (const Got &g : got())
            if (g.step_id == step_id && g.answer == 1) codes.push_back(g.code);
        return codes;
    }

private:
    void take(FileDesc *fd) {
        ZvStream s(fd);
        int version = 0, word = 0;
        if (!readHeader(s, version, word)) return;
        Got g{zv_route_code(word), "", 0, 1};
        if (g.code != JobNewCmd) {
            string id;
            int64_t dispatched = 0;
            if (s.route(id) <= 0) return;
            g.step_id = id.c_str();
            if (g.code == JobCompletedCmd &&
                (s.route32(dispatched) <= 0 || s.route(g.completion_code) <= 0))
                return;
        }
        s.skiprecord();
        {
            std::lock_guard<std::mutex> hold(mtx);
            if (g.code != JobNewCmd) g.answer = policy(g, list);
            list.push_back(g);
        }
        if (g.answer != NO_ANSWER) answerInt(s, g.answer);
    }

    Policy policy;
    std::mutex mtx;
    std::vector<Got> list;  // guarded by mtx
    LoopbackListener listener;
};

StandinJob trueJob() {
    StandinJob job;
    job.job_class = "small";
    job.program = "/bin/true";
    return job;
}

// A connection to the stand-in that sends the central manager's orders.
class Orders {
public:
    explicit Orders(int port) : s(new ZvStream(ZvSocket::connectInet("127.0.0.1", port, 10000))) {}
    bool send(int code, const std::function<bool(ZvStream &)> &body) {
        const int word = zv_route_word(ZV_XactCM, ZV_XactSchedd, code);
        int version = ZV_PROTOCOL_VERSION, w = word;
        s->encode();
        s->routeFlag(word);
        bool sent = s->route(version) > 0 && s->route(w) > 0 && body(*s);
        s->routeFlag(0);
        return sent && s->endofrecord(TRUE);
    }
    int start(const std::string &step_id, time_t dispatched = 1700000000,
              const std::vector<std::string> &machines = {}) {
        const bool sent = send(JobStartCmd, [&](ZvStream &out) {
            string id(step_id.c_str());
            Step *step = new Step;
            step->get_ref("test");
            step->id(step_id.c_str());
            step->dispatched(dispatched);
            Vector<string> on;
            for (const std::string &m : machines) on.insert(string(m.c_str()));
            step->runningOn(on);
            bool ok = out.route(id) > 0 && Element::route(out, step) > 0;
            step->rel_ref("test");
            return ok;
        });
        s->decode();
        int ack = -99;
        if (!sent || s->route(ack) <= 0 || !s->skiprecord()) return -99;
        return ack;
    }
    // An order answered with one int; -99 when none came.
    int order(int code, const std::function<bool(ZvStream &)> &body) {
        const bool sent = send(code, body);
        s->decode();
        int ack = -99;
        if (!sent || s->route(ack) <= 0 || !s->skiprecord()) return -99;
        return ack;
    }
    int preempt(const std::string &step_id, const std::string &preemptor) {
        return order(JobPreemptCmd, [&](ZvStream &out) {
            string id(step_id.c_str()), by(preemptor.c_str());
            int adapter_preemptable = 1;
            return out.route(id) > 0 && out.route(by) > 0 && out.route(adapter_preemptable) > 0;
        });
    }
    int resume(const std::string &step_id) {
        return order(JobResumeCmd, [&](ZvStream &out) {
            string id(step_id.c_str());
            return out.route(id) > 0;
        });
    }
    // The stand-in serves one connection at a time: it must end before the
    // stand-in stops.
    void close() { s.reset(); }
    // The states of the send-all reply, by step id, and the machines each
    // step names into `machines`; the queue enable follows, as the central
    // manager sends it.
    std::map<std::string, int> sendAll(
        std::map<std::string, std::vector<std::string>> *machines = nullptr) {
        std::map<std::string, int> listed;
        if (!send(SendAllJobsCmd, [](ZvStream &) { return true; })) return listed;
        s->decode();
        for (;;) {
            Element *el = nullptr;
            if (Element::route_decode(*s, el) <= 0) return {};
            Job *j = dynamic_cast<Job *>(el);
            if (j == nullptr) {
                el->deallocate();
                break;
            }
            j->get_ref("test");
            Job::step_cursor_t link = nullptr;
            for (JobStep *js = j->getFirstJobStep(link); js != nullptr;
                 js = j->getNextJobStep(link))
                if (Step *st = dynamic_cast<Step *>(js)) {
                    listed[st->id()] = st->state();
                    if (machines != nullptr) (*machines)[st->id()] = startedOn(*st);
                }
            j->rel_ref("test");
        }
        s->skiprecord();
        int ack = 0;
        if (!send(EnableNegotiatorQueue, [](ZvStream &) { return true; })) return {};
        s->decode();
        if (s->route(ack) <= 0 || !s->skiprecord()) return {};
        return listed;
    }

private:
    std::unique_ptr<ZvStream> s;
};

void allowJobContexts() {
    context_factory().add_context_allocator(ZV_JobType,
                                            []() -> Context * { return Job::createNew(); });
    context_factory().add_context_allocator(ZV_StepType,
                                            []() -> Context * { return Step::createNew(); });
}

const std::vector<int> STARTED_AND_COMPLETED = {JobStartingCmd, JobStartedCmd, JobCompletedCmd};

TEST(JobQueueStandinReports, AReportNotAcknowledgedIsSentAgainInItsStepsOrderUntilItIs) {
    LogCapture log(DBG_ALWAYS);
    const struct {
        const char *what;
        ReportSink::Policy policy;
    } cases[] = {{"refused",
                  [](const ReportSink::Got &, const std::vector<ReportSink::Got> &before) {
                      return before.size() < 6 ? -1 : 1;
                  }},
                 {"dropped unanswered",
                  [](const ReportSink::Got &, const std::vector<ReportSink::Got> &before) {
                      return before.size() < 6 ? ReportSink::NO_ANSWER : 1;
                  }},
                 // Each step's completion is refused twice, its other reports taken.
                 {"completions refused",
                  [](const ReportSink::Got &g, const std::vector<ReportSink::Got> &before) {
                      if (g.code != JobCompletedCmd) return 1;
                      int refused = 0;
                      for (const ReportSink::Got &b : before)
                          refused += b.step_id == g.step_id && b.code == JobCompletedCmd;
                      return refused < 2 ? 0 : 1;
                  }}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ReportSink negotiator(c.policy);
        Collector collector;
        JobQueueStandin::Options o;
        o.owner = {"127.0.0.1", getuid() == 0 ? "nobody" : ownUserName(), "default"};
        o.negotiator_port = negotiator.port();
        o.collector_port = collector.port();
        o.mode = JobQueueStandin::COMPLETE;
        JobQueueStandin standin(o);
        ASSERT_TRUE(standin.start());
        std::string why;
        ASSERT_TRUE(standin.handIn({trueJob(), trueJob(), trueJob()}, why)) << why;
        Orders orders(standin.port());
        for (int j = 1; j <= 3; j++)
            ASSERT_EQ(orders.start("127.0.0.1." + std::to_string(j) + ".0"), 1);
        ASSERT_TRUE(standin.waitCompletions(3, WAIT));
        for (int j = 1; j <= 3; j++) {
            const std::string step = "127.0.0.1." + std::to_string(j) + ".0";
            SCOPED_TRACE(step);
            EXPECT_EQ(negotiator.taken(step), STARTED_AND_COMPLETED);
            // Nothing of the step went out after its completion was taken.
            std::vector<ReportSink::Got> got = negotiator.got();
            size_t last = 0;
            for (size_t i = 0; i < got.size(); i++)
                if (got[i].step_id == step) last = i;
            EXPECT_EQ(got[last].code, JobCompletedCmd);
            EXPECT_EQ(got[last].answer, 1);
        }
        EXPECT_GT(negotiator.got().size(), 3u * 3u + 1u);
        orders.close();
        standin.stop();
    }
}

TEST(JobQueueStandinReports, ReportsWaitForACentralManagerThatIsBack) {
    LogCapture log(DBG_ALWAYS);
    auto first = std::make_unique<ReportSink>(
        [](const ReportSink::Got &, const std::vector<ReportSink::Got> &) { return 1; });
    const int port = first->port();
    Collector collector;
    JobQueueStandin::Options o;
    o.owner = {"127.0.0.1", getuid() == 0 ? "nobody" : ownUserName(), "default"};
    o.negotiator_port = port;
    o.collector_port = collector.port();
    o.mode = JobQueueStandin::COMPLETE;
    JobQueueStandin standin(o);
    ASSERT_TRUE(standin.start());
    std::string why;
    ASSERT_TRUE(standin.handIn({trueJob(), trueJob()}, why)) << why;
    first.reset();
    Orders orders(standin.port());
    ASSERT_EQ(orders.start("127.0.0.1.1.0"), 1);
    ASSERT_EQ(orders.start("127.0.0.1.2.0"), 1);
    // Tried while nothing listens, at least twice.
    ASSERT_TRUE(waitFor([&] {
        return log->count("reported JobStartingCmd (114) for step 127.0.0.1.1.0: unanswered") >= 2;
    }));
    ReportSink again(
        [](const ReportSink::Got &, const std::vector<ReportSink::Got> &) { return 1; }, port);
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(standin.waitCompletions(2, WAIT));
    EXPECT_EQ(again.taken("127.0.0.1.1.0"), STARTED_AND_COMPLETED);
    EXPECT_EQ(again.taken("127.0.0.1.2.0"), STARTED_AND_COMPLETED);
    orders.close();
    standin.stop();
}

// The state letter of the process, from /proc; 0 once it is gone.
char procState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind(')') == std::string::npos) return 0;
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    rest >> state;
    return state;
}

// As the central manager orders it: a preempt order (95) stops the running
// step's run, reported preempted (98), and a resume order (96) continues
// it, reported resumed (99); the step then completes. An order for a step
// that is not running, or not preempted, is answered and only logged.
TEST(JobQueueStandinPreemption, APreemptStopsTheRunAndAResumeContinuesIt) {
    LogCapture log(DBG_ALWAYS);
    TempDir tmp;
    chmod(tmp.path().c_str(), 0711);
    FakePeer collector;
    ASSERT_TRUE(collector.ok());
    ExecutionStandin::Options eo;
    eo.machines = {"m1"};
    eo.folder = tmp.path();
    eo.collector_port = collector.port();
    eo.update_interval = 0;
    ExecutionStandin execution(eo);
    ASSERT_TRUE(execution.start());
    ReportSink negotiator(
        [](const ReportSink::Got &, const std::vector<ReportSink::Got> &) { return 1; });
    JobQueueStandin::Options o;
    o.owner = {"127.0.0.1", getuid() == 0 ? "nobody" : ownUserName(), "default"};
    o.negotiator_port = negotiator.port();
    o.run_port = execution.runPort();
    o.mode = JobQueueStandin::RUN;
    JobQueueStandin standin(o);
    ASSERT_TRUE(standin.listen());
    RunGate gate(tmp / "gate");
    ASSERT_TRUE(gate.ok());
    std::string why;
    ASSERT_TRUE(standin.handIn(
        {StandinJob{"small", "/usr/bin/flock", {"-s", tmp / "gate", "/bin/true"}}}, why))
        << why;
    const std::string id = "127.0.0.1.1.0";
    Orders orders(standin.port());
    EXPECT_EQ(orders.preempt(id, "127.0.0.1.2.0"), 1);
    EXPECT_TRUE(waitFor([&] {
        return log->contains("step " + id + " is not running here; it is not preempted.");
    }));

    ASSERT_EQ(orders.start(id), 1);
    const std::vector<int> started = {JobStartingCmd, JobStartedCmd};
    ASSERT_TRUE(waitFor([&] { return negotiator.taken(id) == started; }));
    pid_t pid = 0;
    for (const std::string &line : log->lines()) {
        const std::string runs = "step " + id + " runs as pid ";
        if (line.find(runs) != std::string::npos)
            pid = std::stoi(line.substr(line.find(runs) + runs.size()));
    }
    ASSERT_GT(pid, 0);

    EXPECT_EQ(orders.preempt(id, "127.0.0.1.2.0"), 1);
    EXPECT_TRUE(log->contains("JobPreempt (95) for step " + id + " by 127.0.0.1.2.0, answered 1."));
    ASSERT_TRUE(waitFor([&] { return negotiator.taken(id).size() == 3; }));
    EXPECT_EQ(negotiator.taken(id).back(), JobPreemptedCmd);
    // The stop signal is taken when the process is next scheduled.
    EXPECT_TRUE(waitFor([&] { return procState(pid) == 'T'; }));

    EXPECT_EQ(orders.resume(id), 1);
    ASSERT_TRUE(waitFor([&] { return negotiator.taken(id).size() == 4; }));
    EXPECT_EQ(negotiator.taken(id).back(), JobResumedCmd);
    EXPECT_TRUE(waitFor([&] { return procState(pid) != 'T'; }));

    gate.openUp();
    const std::vector<int> all = {JobStartingCmd, JobStartedCmd, JobPreemptedCmd, JobResumedCmd,
                                  JobCompletedCmd};
    ASSERT_TRUE(waitFor([&] { return negotiator.taken(id).size() == all.size(); }));
    EXPECT_EQ(negotiator.taken(id), all);
    EXPECT_EQ(negotiator.got().back().completion_code, 0);
    EXPECT_EQ(orders.resume(id), 1);
    EXPECT_TRUE(waitFor([&] {
        return log->contains("step " + id + " is not preempted here; it is not resumed.");
    }));
    orders.close();
    standin.stop();
    EXPECT_EQ(negotiator.taken(id), all);
    execution.stop();
}

// True once done() holds; false after a minute: room for a run's grace
// between SIGTERM and SIGKILL on a loaded machine.
bool waitLong(const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A terminate order (133) ends a step's run through the execution stand-in,
// at SIGTERM or, for a program that ignores it, at SIGKILL once the grace
// passed, and the step is reported removed (8), never completed; a step not
// started is reported removed at once, one that ended is only logged. A
// flags order (4) is logged with its flags.
TEST(JobQueueStandinTermination, ATerminateEndsTheRunAndReportsTheStepRemoved) {
    allowJobContexts();
    LogCapture log(DBG_ALWAYS);
    TempDir tmp;
    chmod(tmp.path().c_str(), 0711);
    FakePeer collector;
    ASSERT_TRUE(collector.ok());
    ExecutionStandin::Options eo;
    eo.machines = {"m1"};
    eo.folder = tmp.path();
    eo.collector_port = collector.port();
    eo.update_interval = 0;
    ExecutionStandin execution(eo);
    ASSERT_TRUE(execution.start());
    ReportSink negotiator(
        [](const ReportSink::Got &, const std::vector<ReportSink::Got> &) { return 1; });
    JobQueueStandin::Options o;
    o.owner = {"127.0.0.1", getuid() == 0 ? "nobody" : ownUserName(), "default"};
    o.negotiator_port = negotiator.port();
    o.run_port = execution.runPort();
    o.mode = JobQueueStandin::RUN;
    JobQueueStandin standin(o);
    ASSERT_TRUE(standin.listen());
    RunGate gate(tmp / "gate");
    ASSERT_TRUE(gate.ok());
    const std::string waits_at_gate = "exec /usr/bin/flock -s " + (tmp / "gate") + " /bin/true";
    std::string why;
    ASSERT_TRUE(standin.handIn(
        {StandinJob{"small", "/usr/bin/flock", {"-s", tmp / "gate", "/bin/true"}},
         StandinJob{"small", "/bin/sh", {"-c", "trap '' TERM; " + waits_at_gate}}, trueJob()},
        why))
        << why;
    Orders orders(standin.port());
    auto terminate = [&](const std::string &id) {
        return orders.order(JobTerminateCmd, [&](ZvStream &out) {
            string step(id.c_str()), user("ann");
            int term_type = 0;
            return out.route(step) > 0 && out.route(user) > 0 && out.route(term_type) > 0;
        });
    };

    const std::string idle = "127.0.0.1.3.0";
    EXPECT_EQ(orders.order(JobFlagsCmd,
                           [&](ZvStream &out) {
                               string step(idle.c_str());
                               int flags = 0x10;
                               return out.route(step) > 0 && out.route(flags) > 0;
                           }),
              1);
    EXPECT_TRUE(log->contains("JobFlags (4) for step " + idle + " with flags 0x10."));
    EXPECT_EQ(terminate(idle), 1);
    ASSERT_TRUE(waitFor([&] { return negotiator.taken(idle) == std::vector<int>{JobRemovedCmd}; }));

    const struct {
        std::string id;
        const char *ends_by;  // the log line of the end, "" at SIGTERM
    } cases[] = {{"127.0.0.1.1.0", ""}, {"127.0.0.1.2.0", "did not end within"}};
    std::map<std::string, pid_t> pids;
    for (const auto &c : cases) {
        ASSERT_EQ(orders.start(c.id), 1);
        const std::vector<int> started = {JobStartingCmd, JobStartedCmd};
        ASSERT_TRUE(waitFor([&] { return negotiator.taken(c.id) == started; }));
        for (const std::string &line : log->lines()) {
            const std::string runs = "step " + c.id + " runs as pid ";
            if (line.find(runs) != std::string::npos)
                pids[c.id] = std::stoi(line.substr(line.find(runs) + runs.size()));
        }
        ASSERT_GT(pids[c.id], 0);
    }
    // The shell that ignores SIGTERM has made itself the waiting program.
    ASSERT_TRUE(waitFor([&] {
        std::ifstream cmd("/proc/" + std::to_string(pids["127.0.0.1.2.0"]) + "/comm");
        std::string name;
        return std::getline(cmd, name) && name == "flock";
    }));
    for (const auto &c : cases) EXPECT_EQ(terminate(c.id), 1);
    const std::vector<int> removed = {JobStartingCmd, JobStartedCmd, JobRemovedCmd};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(waitLong([&] { return negotiator.taken(c.id) == removed; }));
        EXPECT_EQ(procState(pids[c.id]), 0);
        if (*c.ends_by != '\0') {
            EXPECT_TRUE(log->contains("step " + c.id + " " + c.ends_by));
        }
    }
    for (const ReportSink::Got &g : negotiator.got()) EXPECT_NE(g.code, JobCompletedCmd);
    EXPECT_EQ(terminate("127.0.0.1.1.0"), 1);
    EXPECT_TRUE(waitFor(
        [&] { return log->contains("step 127.0.0.1.1.0 has ended here already, or is ending."); }));
    const std::map<std::string, int> states = orders.sendAll();
    EXPECT_EQ(states, (std::map<std::string, int>{{"127.0.0.1.1.0", STATE_REMOVED},
                                                  {"127.0.0.1.2.0", STATE_REMOVED},
                                                  {idle, STATE_REMOVED}}));
    orders.close();
    standin.stop();
    execution.stop();
}

class JobQueueStandinSpool : public ::testing::Test {
protected:
    void SetUp() override {
        allowJobContexts();
        o.owner = {"127.0.0.1", getuid() == 0 ? "nobody" : ownUserName(), "default"};
        o.negotiator_port = negotiator.port();
        o.collector_port = collector.port();
        o.spool = dir / "schedd.spool";
    }
    LogCapture log{DBG_ALWAYS};
    TempDir dir;
    std::atomic<bool> accepting{false};
    ReportSink negotiator{[this](const ReportSink::Got &, const std::vector<ReportSink::Got> &) {
        return accepting ? 1 : -1;
    }};
    Collector collector;
    JobQueueStandin::Options o;
};

TEST_F(JobQueueStandinSpool, ARestartTakesUpTheJobsTheirStatesAndTheReportsNotTaken) {
    o.mode = JobQueueStandin::COMPLETE;
    {
        JobQueueStandin first(o);
        size_t restored = 9;
        std::string why;
        ASSERT_TRUE(first.restore(restored, why)) << why;
        EXPECT_EQ(restored, 0u);
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(first.handIn({trueJob(), trueJob(), trueJob()}, why)) << why;
        Orders orders(first.port());
        ASSERT_EQ(orders.start("127.0.0.1.1.0", 1700000001, {"node-a", "node b:2"}), 1);
        ASSERT_EQ(orders.start("127.0.0.1.2.0", 1700000002, {"127.0.0.1"}), 1);
        ASSERT_TRUE(waitFor([&] {
            return log->count(
                       "reported JobStartingCmd (114) for step 127.0.0.1.2.0: answered -1") >= 1;
        }));
        orders.close();
        first.stop();
    }
    EXPECT_TRUE(log->contains("reports were not acknowledged; the spool keeps them."));
    SpoolImage image;
    bool found = false;
    std::string why;
    ASSERT_TRUE(readSpool(o.spool, image, found, why)) << why;
    ASSERT_EQ(image.reports.size(), 6u);

    JobQueueStandin second(o);
    size_t restored = 0;
    ASSERT_TRUE(second.restore(restored, why)) << why;
    EXPECT_EQ(restored, 3u);
    accepting = true;
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.waitCompletions(2, WAIT));
    Orders orders(second.port());
    std::map<std::string, std::vector<std::string>> machines;
    EXPECT_EQ(orders.sendAll(&machines),
              (std::map<std::string, int>{{"127.0.0.1.1.0", STATE_COMPLETED},
                                          {"127.0.0.1.2.0", STATE_COMPLETED},
                                          {"127.0.0.1.3.0", STATE_IDLE}}));
    // The started steps name the machines of their start orders still.
    EXPECT_EQ(machines, (std::map<std::string, std::vector<std::string>>{
                            {"127.0.0.1.1.0", {"node-a", "node b:2"}},
                            {"127.0.0.1.2.0", {"127.0.0.1"}},
                            {"127.0.0.1.3.0", {}}}));
    // A start order sent again for a finished step starts nothing.
    ASSERT_EQ(orders.start("127.0.0.1.1.0", 1700000001), 1);
    ASSERT_EQ(orders.start("127.0.0.1.3.0", 1700000003), 1);
    ASSERT_TRUE(second.waitCompletions(3, WAIT));
    EXPECT_EQ(negotiator.taken("127.0.0.1.1.0"), STARTED_AND_COMPLETED);
    EXPECT_EQ(negotiator.taken("127.0.0.1.2.0"), STARTED_AND_COMPLETED);
    EXPECT_EQ(negotiator.taken("127.0.0.1.3.0"), STARTED_AND_COMPLETED);
    EXPECT_EQ(log->count("step 127.0.0.1.1.0 was started here already; it is not started again."),
              1u);
    orders.close();
    second.stop();
    ASSERT_TRUE(readSpool(o.spool, image, found, why)) << why;
    EXPECT_TRUE(image.reports.empty());
}

TEST_F(JobQueueStandinSpool, AStepThatMayHaveRunIsCompletedOnceAndNeverRunAgain) {
    // Runs are refused at a port bound and not listening: a step asked to
    // run is reported rejected.
    int run_port = 0;
    const int held = bindFreePort(false, run_port);
    ASSERT_GE(held, 0);
    o.mode = JobQueueStandin::RUN;
    o.run_port = run_port;
    const struct {
        int state;
        bool asked;
        std::vector<int> reports;  // taken after the restart
        int listed;                // in the send-all reply
    } cases[] = {
        {STATE_IDLE, false, {}, STATE_IDLE},
        // Answered 1, its run not yet asked for: it is run now.
        {STATE_STARTING, false, {JobStartingCmd, JobRejectedCmd}, STATE_IDLE},
        {STATE_STARTING, true, {JobCompletedCmd}, STATE_COMPLETED},
        {STATE_RUNNING, true, {JobCompletedCmd}, STATE_COMPLETED},
        {STATE_COMPLETED, true, {}, STATE_COMPLETED},
        // Being ended: removed, whether or not its run was asked for.
        {STATE_REMOVE_PENDING, true, {JobRemovedCmd}, STATE_REMOVED},
        {STATE_REMOVE_PENDING, false, {JobRemovedCmd}, STATE_REMOVED},
        {STATE_REMOVED, false, {}, STATE_REMOVED},
    };
    SpoolImage image;
    image.owner = o.owner;
    for (const auto &c : cases) {
        SpooledStep step;
        step.number = static_cast<int>(image.steps.size()) + 1;
        step.job = trueJob();
        step.state = c.state;
        step.dispatched = 1700000000;
        step.run_asked = c.asked;
        step.machines = {"node-" + std::to_string(step.number)};
        image.steps.push_back(step);
    }
    std::string why;
    ASSERT_TRUE(writeSpool(o.spool, image, why)) << why;
    accepting = true;
    JobQueueStandin standin(o);
    size_t restored = 0;
    ASSERT_TRUE(standin.restore(restored, why)) << why;
    ASSERT_TRUE(standin.start());
    ASSERT_TRUE(standin.waitCompletions(2, WAIT));
    ASSERT_TRUE(waitFor([&] { return negotiator.taken("127.0.0.1.2.0").size() == 2; }));
    ASSERT_TRUE(waitFor([&] {
        return negotiator.taken("127.0.0.1.6.0").size() == 1 &&
               negotiator.taken("127.0.0.1.7.0").size() == 1;
    }));
    std::map<std::string, std::vector<std::string>> machines;
    std::map<std::string, int> listed = Orders(standin.port()).sendAll(&machines);
    for (size_t i = 0; i < std::size(cases); i++) {
        const std::string step = "127.0.0.1." + std::to_string(i + 1) + ".0";
        SCOPED_TRACE(step);
        EXPECT_EQ(negotiator.taken(step), cases[i].reports);
        EXPECT_EQ(listed[step], cases[i].listed);
        // An idle step, the rejected one too, names no machine.
        EXPECT_EQ(machines[step], cases[i].listed == STATE_IDLE
                                      ? std::vector<std::string>{}
                                      : std::vector<std::string>{"node-" + std::to_string(i + 1)});
    }
    for (const ReportSink::Got &g : negotiator.got())
        if (g.code == JobCompletedCmd) {
            EXPECT_EQ(g.completion_code, -1);
        }
    standin.stop();
    close(held);
}

TEST_F(JobQueueStandinSpool, ASpoolThatCannotBeReadWholeIsAnothersOrCannotBeWrittenIsRefused) {
    SpoolImage image;
    image.owner = o.owner;
    SpooledStep step;
    step.number = 1;
    step.job = trueJob();
    image.steps.push_back(step);
    const std::string whole = encodeSpool(image);
    SpoolImage other = image;
    other.owner.user = "somebody-else";
    const struct {
        const char *what;
        std::string text;
        const char *reason;
    } cases[] = {
        {"cut off", whole.substr(0, whole.size() - 3), "line"},
        {"another owner's", encodeSpool(other), "somebody-else"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(o.spool, std::ios::trunc) << c.text;
        JobQueueStandin standin(o);
        size_t restored = 0;
        std::string why;
        EXPECT_FALSE(standin.restore(restored, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // The refused spool is left as it was.
        EXPECT_EQ(readFile(o.spool), c.text);
    }
    // Nor does it start without a spool it can write.
    o.spool = dir / "missing/schedd.spool";
    JobQueueStandin standin(o);
    size_t restored = 0;
    std::string why;
    EXPECT_FALSE(standin.restore(restored, why));
    EXPECT_NE(why.find("cannot be written"), std::string::npos) << why;
}

}  // namespace
