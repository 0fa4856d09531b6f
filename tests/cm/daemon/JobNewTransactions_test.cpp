/*
 * Feeds job lists to the central manager as a job-queue daemon would, and checks what is kept,
 * answered, logged and sent on. Bodies built from job specifications are served to the inbound
 * transactions over a loopback connection; accepted jobs then either wait in new_jobs_list for a
 * pass or, with the external scheduler kind, are merged into jobpath at once. The last test turns
 * the direction round: the manager sends an order, and a small daemon on its own thread replies
 * with a job list. The list is shared state, so the tests read and empty it under new_jobs_lock.
 */
#include "cm/daemon/JobNewTransactions.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/ScheddStateTransactions.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "tests/cm/DistributedCopyFixture.h"
#include "tests/cm/IntakeFixture.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/peers/JobStreams.h"
#include "tests/support/LogCapture.h"

namespace {

using JobNewTransactionsTest = IntakeFixture;

// The request body: the jobs routed one after another, then the integer
// that ends the list unless the list is left open.
WireBody jobList(std::vector<JobSpec> jobs, bool ended = true) {
    // Captures by value, since the body runs after jobList() has returned and its parameters are
    // gone.
    return [jobs, ended](NetStream &s) {
        for (const JobSpec &spec : jobs) {
            cmJob *job = buildJob(spec);
            int rc = Element::route(s, job);
            // Released before the result is looked at, so a failed write does not leak the job.
            job->rel_ref("test");
            if (!rc) return false;
        }
        if (!ended) return true;
        // The list has no count in front: the reader tells jobs from the end by the type of the
        // next element, and an integer in place of a job closes the list.
        Element *end = Element::allocate_int(0);
        int rc = Element::route(s, end);
        end->deallocate();
        return rc != 0;
    };
}

// Counts the jobs that wait for a pass, under the list's lock. The guard is taken and released
// here, so it must not be called with new_jobs_lock held.
int waiting() {
    cm *p = cm::thecm;
    ZV_LOCK_WRITE(p->new_jobs_lock, "new_jobs_list");
    int n = p->new_jobs_list.size();
    ZV_LOCK_RELEASE(p->new_jobs_lock, "new_jobs_list");
    return n;
}

// A list is taken whole or not at all: in the case with node1.4 and node2.5 the first job is in
// order, yet nothing waits afterwards because the second came from the wrong daemon.
TEST_F(JobNewTransactionsTest, ListsReadWholeWaitForThePassAndOthersLeaveNothing) {
    struct Case {
        const char *what;
        int code;
        std::vector<JobSpec> jobs;
        bool ended;
        bool cut_off;
        int waiting;
        // The log line expected for a refusal, or null when the list is taken; it also decides
        // whether an answer is expected.
        const char *line;
    };
    const Case cases[] = {
        {"two new jobs", JobNewCmd, {job("node1", 1), job("node1", 2)}, true, false, 2, nullptr},
        {"a recurring occurrence",
         RecurringJobArrivedCmd,
         {job("node1", 3)},
         true,
         false,
         1,
         nullptr},
        {"a job of another daemon",
         JobNewCmd,
         {job("node1", 4), job("node2", 5)},
         true,
         false,
         0,
         "Job node2.5 discarded because its schedd host, node2, is not the machine the "
         "connection came from, node1.\n"},
        {"cut off",
         JobNewCmd,
         {job("node1", 6)},
         true,
         true,
         0,
         "The request of transaction JobNewCmd (7) was cut off before the end of its record; it "
         "is not answered.\n"},
        {"a recurring occurrence cut off",
         RecurringJobArrivedCmd,
         {job("node1", 9)},
         true,
         true,
         0,
         "The request of transaction RecurringJobArrivedCmd (171) was cut off before the end of "
         "its record; it is not answered.\n"},
        {"garbage after a job",
         JobNewCmd,
         {job("node1", 7)},
         false,
         false,
         0,
         "Cannot receive Job from schedd\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_ALWAYS);
        WireBody body = jobList(c.jobs, c.ended);
        // Without the closing integer the reader goes on to look for another element, and what it
        // finds is the junk number.
        if (!c.ended) {
            // A type no creator knows follows the job.
            body = [body](NetStream &s) {
                int junk = 424242;
                return body(s) && s.route(junk);
            };
        }
        // The transaction class is a template argument and so has to be picked at compile time;
        // the conditional maps the case's code to its class.
        InboundResult r = c.code == JobNewCmd ? serveOneInbound<JobNewCommand>(
                                                    schedd, ZV_XactSchedd, c.code, body, c.cut_off)
                                              : serveOneInbound<RecurringJobArrivedCommand>(
                                                    schedd, ZV_XactSchedd, c.code, body, c.cut_off);
        ASSERT_TRUE(r.served);
        EXPECT_EQ(waiting(), c.waiting);
        // A list refused gets no answer at all.
        EXPECT_EQ(r.answer.empty(), c.line != nullptr);
        if (c.line != nullptr) {
            EXPECT_EQ(log->count(c.line), 1u) << log->text();
        }
        // A cut-off list is not refused as a broken one.
        if (c.cut_off) {
            EXPECT_EQ(log->count(" refused; "), 0u) << log->text();
        }
        // Holds for the accepted lists too: before a pass their jobs are only waiting, not merged.
        EXPECT_EQ(process->jobpath.count(), 0);
        ZV_LOCK_WRITE(process->new_jobs_lock, "new_jobs_list");
        // Empties the list for the next case, whose expected count starts from zero.
        release(process->new_jobs_list);
        ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
    }
}

// A step that sends one attribute more than a daemon's own steps do.
class StepSending : public cmStep {
public:
    // Takes over the value, which the destructor deallocates; one Element must therefore not be
    // given to two steps.
    StepSending(int spec, Element *value) : spec(spec), value(value) {}
    ~StepSending() override { value->deallocate(); }
    int encode(NetStream &s) override {
        int id = spec;
        // The extra pair has the form of any other attribute, identifier first and then value, and
        // goes out only if the regular attributes were written.
        return cmStep::encode(s) && s.route(id) && Element::route(s, value);
    }

private:
    int spec;
    Element *value;
};

// One job of node1 whose one idle step ends with the attribute given.
WireBody jobWithStepSending(int number, int spec, Element *value) {
    // The body is good for one run: the step it builds owns the value and frees it, so a second
    // run would send a freed Element.
    return [=](NetStream &s) {
        // The empty step list leaves the job without steps of its own, so the sending step, with
        // suffix .0, is its only one.
        cmJob *j = buildJob(job("node1", number, {}));
        auto *step = new StepSending(spec, value);
        std::string id = std::string(j->id()) + ".0";
        step->id(id.c_str());
        j->addStep(step);
        int rc = Element::route(s, j);
        j->rel_ref("test");
        Element *end = Element::allocate_int(0);
        // The closing integer is written only after the job went out; either failure is reported
        // through rc.
        rc = rc && Element::route(s, end);
        end->deallocate();
        return rc != 0;
    };
}

// A step attribute the central manager does not take, or a state outside
// the enumeration, fails the read of the step and so of the whole list: it
// is not answered and nothing of it waits for the pass.
TEST_F(JobNewTransactionsTest, AStepThatCannotBeReadFailsTheList) {
    struct Case {
        const char *what;
        int spec;
        // Allocated with the table and handed to the step of its case, which frees it.
        Element *value;
        const char *line;  // null: the step is taken
    };
    const Case cases[] = {
        {"an unknown identifier", 40000, Element::allocate_int(1),
         "7342-592 UNKNOWN (40000) not recognized by insert()\n"},
        {"a named identifier no step takes", ZV_VarStepPreemptionLog, Element::allocate_int(1),
         "7342-592 ZV_VarStepPreemptionLog (40128) not recognized by insert()\n"},
        {"a state sent as a text", ZV_VarStepState, Element::allocate_string("3"),
         "Step node1.32.0: refusing a state of type "},
        {"state 27", ZV_VarStepState, Element::allocate_int(27),
         "Step node1.33.0: refusing the unknown state 27.\n"},
        {"state 99", ZV_VarStepState, Element::allocate_int(99),
         "Step node1.34.0: refusing the unknown state 99.\n"},
        {"an attribute the central manager takes", ZV_VarStepAssignedNodes,
         Element::allocate_int(2), nullptr},
    };
    // Tied to the order of the table, because the expected lines name the steps: the first case is
    // job 30, so the third is 32 and its step is node1.32.0. A new row must go after these or
    // their texts change.
    int number = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_ALWAYS);
        InboundResult r = serveOneInbound<JobNewCommand>(
            schedd, ZV_XactSchedd, JobNewCmd, jobWithStepSending(number++, c.spec, c.value));
        ASSERT_TRUE(r.served);
        if (c.line == nullptr) {
            EXPECT_FALSE(r.answer.empty());
            EXPECT_EQ(waiting(), 1);
        } else {
            EXPECT_TRUE(r.answer.empty());
            EXPECT_EQ(waiting(), 0);
            EXPECT_EQ(log->count(c.line), 1u) << log->text();
            // The failing job is the first of its list, so none was complete when the read
            // stopped: the count is 0, not 1.
            EXPECT_EQ(log->count("JobNewCmd from node1 refused; 0 jobs read before the failure are "
                                 "dropped.\n"),
                      1u)
                << log->text();
        }
        ZV_LOCK_WRITE(process->new_jobs_lock, "new_jobs_list");
        release(process->new_jobs_list);
        ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
        EXPECT_EQ(process->jobpath.count(), 0);
    }
}

// With API_ALGO no pass is needed: when the request has been served, the job is already in jobpath
// with both steps and nothing waits.
TEST_F(JobNewTransactionsTest, TheExternalKindMergesAtOnce) {
    process->the_scheduler->internal_scheduler = API_ALGO;
    LogCapture log(DBG_JOBQUEUE);
    InboundResult r = serveOneInbound<JobNewCommand>(schedd, ZV_XactSchedd, JobNewCmd,
                                                     jobList({job("node1", 8, {{0}, {1}})}));
    ASSERT_TRUE(r.served);
    EXPECT_EQ(waiting(), 0);
    EXPECT_TRUE(holdsJob("node1.8"));
    EXPECT_NE(heldStep("node1.8.1"), nullptr);
    EXPECT_TRUE(log->contains("Job node1.8 added to jobpath.\n"));
}

using CopyMapsTest = DistributedCopyTest;

// A copy's maps go to the main cluster's daemon its name carries, which
// has not reset with this cluster: it is marked up first, once.
TEST_F(CopyMapsTest, ACopysMapsGoToTheMainClusterDaemonMarkedUpFirst) {
    process->the_scheduler->internal_scheduler = API_ALGO;
    // Filled by the capture sink and read by the test, each under sent_mtx.
    std::vector<int> sent;
    std::mutex sent_mtx;
    MachineQueue captured(other, ZV_XactSchedd, "127.0.0.1", 1);
    captured.setCaptureSink([&](OutboundTransAction &tx) {
        std::lock_guard<std::mutex> hold(sent_mtx);
        sent.push_back(tx.getCommand());
        return 1;
    });
    other->setScheddQueue(&captured);
    // Cleared so that the SCHEDD_UP seen at the end can only come from the copies.
    other->machine_flags = 0;
    LogCapture log(DBG_MULTICLUSTER);
    // Two copies from the same source: the first finds the daemon down and marks it up, the second
    // finds it up, hence one log line but two map orders.
    for (int number : {1, 2}) {
        JobSpec spec = copy();
        spec.number = number;
        InboundResult r =
            serveOneInbound<JobNewCommand>(schedd, ZV_XactSchedd, JobNewCmd, jobList({spec}));
        ASSERT_TRUE(r.served);
    }
    // The orders are counted only when the queue has drained; then the fixture's parked queue goes
    // back in place, because captured is a local.
    EXPECT_EQ(captured.waitIdle(10000), 0);
    other->setScheddQueue(&parked);
    // The copy came over node1's connection but is held under the name it carries, node2.1.
    EXPECT_TRUE(holdsJob("node2.1"));
    EXPECT_EQ(log->count("Remote Schedd on machine node2 is up\n"), 1u) << log->text();
    EXPECT_NE(other->machine_flags & SCHEDD_UP, 0u);
    EXPECT_EQ(other->get_schedd_state(), scheddRunning);
    std::lock_guard<std::mutex> hold(sent_mtx);
    // Each copy's steps are the daemon's too (235 and the like).
    EXPECT_EQ(std::count(sent.begin(), sent.end(), SendJobMapCmd), 2) << sent.size();
}

// The same two-cluster setup with node2 fenced. The statement has to be set before the base SetUp
// runs, since that is where the configuration is made from it.
class FencedCopyMapsTest : public DistributedCopyTest {
protected:
    void SetUp() override {
        node2_statements = "  SCHEDD_FENCED = true\n";
        DistributedCopyTest::SetUp();
    }
};

// A fenced daemon of the main cluster still gets its copy's maps, but is
// not marked up by them.
TEST_F(FencedCopyMapsTest, AFencedDaemonIsNotMarkedUpByACopysMaps) {
    process->the_scheduler->internal_scheduler = API_ALGO;
    // Atomic because the sink may count on the queue's thread while the test runs.
    std::atomic<int> maps{0};
    MachineQueue captured(other, ZV_XactSchedd, "127.0.0.1", 1);
    captured.setCaptureSink([&](OutboundTransAction &tx) {
        if (tx.getCommand() == SendJobMapCmd) maps++;
        return 1;
    });
    other->setScheddQueue(&captured);
    other->machine_flags = 0;
    // Makes sure the fence took effect; without it the test would say nothing about fenced
    // daemons.
    ASSERT_NE(other->get_schedd_fenced(), 0);
    LogCapture log(DBG_MULTICLUSTER);
    InboundResult r =
        serveOneInbound<JobNewCommand>(schedd, ZV_XactSchedd, JobNewCmd, jobList({copy()}));
    ASSERT_TRUE(r.served);
    EXPECT_EQ(captured.waitIdle(10000), 0);
    other->setScheddQueue(&parked);
    EXPECT_EQ(maps.load(), 1);
    EXPECT_EQ(other->machine_flags & SCHEDD_UP, 0u);
    EXPECT_FALSE(log->contains("Remote Schedd on machine")) << log->text();
}

// The hand-in that once forged lines of state changes: a step identifier
// with a line break in it. The job is refused with one line, the break
// shown escaped, and nothing else of it reaches the log or the queues.
TEST_F(JobNewTransactionsTest, AStepIdentifierWithALineBreakIsRefusedInOneEscapedLine) {
    process->the_scheduler->internal_scheduler = API_ALGO;
    // Records the orders sent to the daemon, so the test can show that the refused job caused
    // none.
    OrderRecorder orders(schedd);
    LogCapture log(DBG_ALWAYS | DBG_TRANSACTION);
    // The text after the break has the shape of a state-change log line of another step. Written
    // out raw it would stand in the log as a line of its own.
    const char *forged =
        "node1.4.0\nZV: Step 127.0.0.1.1.0: state change Idle(old)->Idle(cur)->Running(new)";
    InboundResult r = serveOneInbound<JobNewCommand>(
        schedd, ZV_XactSchedd, JobNewCmd, jobList({job("node1", 4, {{0, STATE_IDLE, 0, forged}})}));
    ASSERT_TRUE(r.served);
    std::vector<std::string> lines = log->lines();
    size_t naming = 0;
    for (const std::string &line : lines) {
        // The first line break must be the last character, so no captured entry spreads over two
        // lines.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        if (line.find("node1.4") != std::string::npos) naming++;
    }
    EXPECT_EQ(naming, 1u) << log->text();
    // The doubled backslash expects the two characters backslash and n in the log, not a line
    // break.
    EXPECT_EQ(log->count("Job node1.4 is refused: step node1.4.0\\nZV: Step 127.0.0.1.1.0: state "
                         "change Idle(old)->Idle(cur)->Running(new) is not a step identifier of "
                         "the job.\n"),
              1u)
        << log->text();
    EXPECT_FALSE(holdsJob("node1.4"));
    EXPECT_EQ(process->global_steppath.count(), 0);
    EXPECT_TRUE(orders.codes().empty());
}

}  // namespace

namespace {

// A job-queue daemon that answers one order with the bytes of a job list.
class ListingDaemon {
public:
    explicit ListingDaemon(std::vector<char> reply) : reply(std::move(reply)) {
        // Port 0 lets the system choose a free port, which port() then reports. The thread is
        // started only when listening worked, so ok() has to be checked before the daemon is used.
        listening = sock.listenInet(AF_INET, "127.0.0.1", 0) == 0;
        if (listening) server = std::thread([this] { serve(); });
    }
    ~ListingDaemon() {
        // If no connection came, serve() is still waiting in accept(); it has to be woken before
        // the join, or the join would wait forever.
        sock.wakeUp();
        if (server.joinable()) server.join();
    }
    bool ok() const { return listening; }
    int port() const { return sock.port(); }

private:
    void serve() {
        FileDesc *fd = sock.accept();
        if (fd == nullptr) return;
        ZvStream s(fd);
        s.decode();
        // The order's content does not matter: its record is skipped whole, and then the stream is
        // turned round for the reply.
        if (!s.skiprecord()) return;
        s.encode();
        // The reply is sent again as integers of four bytes. The bytes are in network order, so 00
        // 00 00 05 is read as 5 and encoded by route() to the same four bytes. A rest shorter than
        // four bytes would not be sent.
        for (size_t i = 0; i + 4 <= reply.size(); i += 4) {
            uint32_t w;
            std::memcpy(&w, reply.data() + i, 4);
            int v = static_cast<int>(ntohl(w));
            if (!s.route(v)) return;
        }
        s.endofrecord(TRUE);
    }

    std::vector<char> reply;
    ZvSocket sock;
    bool listening = false;
    std::thread server;
};

TEST_F(JobNewTransactionsTest, ASendAllReplyIsReconciledWithTheStepsHeld) {
    // Job 5 is received and merged first, so the reply meets a step that is already held,
    // node1.5.0 in its idle state.
    ASSERT_EQ(receive(jobListBytes({job("node1", 5)}, ListEnd::INTEGER)), 1);
    merge();
    // The daemon reports job 5 running, with a step only it knows, and a
    // job that is new here.
    ListingDaemon daemon(
        jobListBytes({job("node1", 5, {{0, STATE_RUNNING}, {1, STATE_RUNNING}}), job("node1", 6)},
                     ListEnd::INTEGER));
    ASSERT_TRUE(daemon.ok());
    LogCapture log(DBG_ALWAYS | DBG_JOBQUEUE);
    {
        MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", daemon.port());
        queue.setRetryDelay(0);
        // SEND_ALL_ACTIVE marks the exchange as running; the last check sees that the order has
        // cleared it.
        schedd->machine_flags = SCHEDD_UP | SEND_ALL_ACTIVE;
        // Merged before the order ends, even when passes are left to the
        // negotiation thread: the queue enable that follows finds it done.
        process->MaxCMInterval = 1;
        queue.enqueue(new SendAllJobsCommand(SendAllJobsCmd, schedd));
        ASSERT_EQ(queue.waitIdle(10000), 0);
    }
    ZV_LOCK_WRITE(process->new_jobs_lock, "new_jobs_list");
    // Both values are copied under the lock and checked after its release.
    const bool verify = process->verify_steps_needed;
    const int waiting = process->new_jobs_list.size();
    ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
    EXPECT_FALSE(verify);
    EXPECT_EQ(waiting, 0);
    string six("node1.6");
    // find_r() returns the job with a reference, which is dropped below once the flag has been
    // read.
    cmJob *taken = process->jobpath.find_r(&six);
    ASSERT_NE(taken, nullptr);
    EXPECT_NE(taken->receivedFromSendAllJobs(), 0);
    taken->rel_ref(nullptr);
    EXPECT_TRUE(log->contains(
        "Central Manager status (0) for step node1.5.0 differs from Schedd status (3)\n"))
        << log->text();
    // The difference is reported but not resolved in the daemon's favour: the held step stays idle
    // although the reply says running.
    EXPECT_EQ(heldStep("node1.5.0")->state(), STATE_IDLE);
    // The step that only the daemon reported is not added to the job already held, while the
    // unknown job 6 is taken as a whole.
    EXPECT_EQ(heldStep("node1.5.1"), nullptr);
    EXPECT_TRUE(log->contains("Job node1.6 added to jobpath.\n"));
    EXPECT_EQ(schedd->machine_flags & SEND_ALL_ACTIVE, 0u);
}

}  // namespace
