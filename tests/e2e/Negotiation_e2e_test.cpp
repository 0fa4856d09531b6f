// Negotiation end to end: a fake job-queue daemon on loopback files jobs
// with the real central manager, whose one machine comes up through a
// forwarded execution-daemon report; each pass starts the waiting step
// that sorts first with a start order to the daemon, whose reports carry
// the step through to its completion. The machine has one starter, so the
// next step starts only once the one before it has completed.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/peers/FakeResourceManager.h"
#include "tests/peers/StartOrderSchedd.h"
#include "tests/peers/WireClient.h"

namespace {

constexpr std::chrono::milliseconds DEADLINE{60000};
constexpr int PROTOCOL_VERSION = 234;

// The central manager, passing each second, with 127.0.0.1 as its one
// machine: it runs the job-queue daemon, listening at schedd_port, and one
// starter, which the classes small (2) and big (1) share.
class Negotiator : public NegotiatorRun {
public:
    explicit Negotiator(int schedd_port)
        : NegotiatorRun("D_SCHEDULE D_DETAIL",
                        "SCHEDD_STREAM_PORT = " + std::to_string(schedd_port) +
                            "\nMIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 1\n",
                        "user default {\n}\ngroup default {\n}\n"
                        "class default {\n  user default {\n  }\n}\n"
                        "class small {\n  user default {\n  }\n}\n"
                        "class big {\n  user default {\n  }\n}\n"
                        "machine 127.0.0.1 {\n  MAX_STARTERS = 1\n  CLASS = small(2) big(1)\n}\n") {
    }
};

struct OneStepJob {
    int number;
    const char *job_class;
    time_t queued;
};

// One-step jobs of the daemon 127.0.0.1 as a job list in XDR words.
std::vector<int> jobList(const std::vector<OneStepJob> &jobs) {
    std::vector<int> numbers;
    for (const OneStepJob &spec : jobs) numbers.push_back(spec.number);
    return jobListWords("127.0.0.1", numbers, 1, [&](Job &job, Step &step) {
        for (const OneStepJob &spec : jobs) {
            if (spec.number != job.number()) continue;
            job.queued(spec.queued);
            step.stepVars().jobClass(spec.job_class);
        }
    });
}

// The log's dispatch time, as the start order's line shows it.
std::string dispatchText(long long when) {
    time_t t = static_cast<time_t>(when);
    tm local{};
    char text[64] = {0};
    if (localtime_r(&t, &local) == nullptr) return "";
    strftime(text, sizeof text, "%c", &local);
    return text;
}

// The step's state changes in the log, each as "cur->new".
std::vector<std::string> stateChanges(const std::string &log, const std::string &step) {
    const std::string head = "ZV: Step " + step + ": state change ";
    std::vector<std::string> changes;
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        size_t end = log.find('\n', at);
        std::string line = log.substr(at + head.size(), end - at - head.size());
        size_t cur = line.find("(old)->");
        size_t next = line.find("(cur)->");
        if (cur == std::string::npos || next == std::string::npos) continue;
        std::string from = line.substr(cur + 7, next - cur - 7);
        std::string to = line.substr(next + 7);
        if (to.size() > 5 && to.compare(to.size() - 5, 5, "(new)") == 0) to.resize(to.size() - 5);
        changes.push_back(from + "->" + to);
    }
    return changes;
}

// Three one-step jobs in two classes on a machine with one starter: the
// passes start them one at a time in queue order across both classes, the
// next only after the one before it has completed; the cycles between find
// the machine busy.
TEST(Negotiation, StartOrdersCarryEachStepFromPendingToCompletedInQueueOrder) {
    StartOrderSchedd schedd;
    ASSERT_TRUE(schedd.ok());
    Negotiator n(schedd.port());
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.port) + "\n"))
        << n.logText();
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.collector_port) + "\n"))
        << n.logText();
    // The daemon says it is up, as one does when it starts.
    wireTransaction(ZvSocket::connectInet("127.0.0.1", n.port, 10000), PROTOCOL_VERSION,
                    zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
    ASSERT_TRUE(n.logShows("Schedd on machine 127.0.0.1 is up\n")) << n.logText();
    StartdReport idle{"127.0.0.1"};
    ASSERT_TRUE(sendForwardedReport(ZvSocket::connectInet("127.0.0.1", n.collector_port, 10000),
                                    PROTOCOL_VERSION, forwardedReport({{"rack", {idle}}})));
    ASSERT_TRUE(n.logShows("Adding machine 127.0.0.1 to server list")) << n.logText();

    const time_t before = time(nullptr);
    WireReply filed = wireTransaction(
        ZvSocket::connectInet("127.0.0.1", n.port, 10000), PROTOCOL_VERSION,
        zv_route_word(ZV_XactSchedd, ZV_XactCM, JobNewCmd),
        jobList({{1, "small", 1700000200}, {2, "big", 1700000100}, {3, "small", 1700000300}}));
    ASSERT_TRUE(filed.replied);
    EXPECT_EQ(filed.ack, 1);

    const std::vector<std::string> order = {"127.0.0.1.2.0", "127.0.0.1.1.0", "127.0.0.1.3.0"};
    const std::string busy =
        "Machine 127.0.0.1 is busy: steps_running(real, virt)=(1, 1), max_starters=1,";
    for (size_t i = 0; i < order.size(); i++) {
        const std::string &id = order[i];
        SCOPED_TRACE(id);
        ASSERT_TRUE(schedd.waitForStart(id)) << n.logText();
        // A cycle after the start finds the starter taken and starts nothing.
        const size_t seen = countOf(n.logText(), busy);
        ASSERT_TRUE(waitUntil([&] { return countOf(n.logText(), busy) > seen; }, DEADLINE))
            << n.logText();
        std::vector<StartOrderSchedd::StartOrder> starts = schedd.starts();
        ASSERT_EQ(starts.size(), i + 1) << n.logText();
        const StartOrderSchedd::StartOrder &start = starts[i];
        EXPECT_EQ(start.id, id) << n.logText();
        EXPECT_EQ(start.object_id, id);
        EXPECT_EQ(start.word, 0x32000003);
        EXPECT_GE(start.dispatch, static_cast<long long>(before));
        EXPECT_LE(start.dispatch, static_cast<long long>(time(nullptr)));
        EXPECT_TRUE(n.logShows("Machine 127.0.0.1 assigned to step " + id + " as processor 1.\n"))
            << n.logText();
        EXPECT_TRUE(n.logShows("Sent JobStartCmd (3) to schedd on 127.0.0.1 for step " + id +
                               ", dispatched at " + dispatchText(start.dispatch) + ".\n"))
            << n.logText();
        ASSERT_TRUE(n.logShows("Received ack=1 from JobStartCmd for " + id + "\n")) << n.logText();
        ASSERT_TRUE(n.logShows("ZV: Step " + id + ": state change IDLE(old)->PENDING(cur)->"))
            << n.logText();

        const int dispatch = static_cast<int>(start.dispatch);
        for (const auto &[code, ints] :
             std::vector<std::pair<int, std::vector<int>>>{{JobStartingCmd, {}},
                                                           {JobStartedCmd, {dispatch}},
                                                           {JobCompletedCmd, {dispatch, 0}}}) {
            WireReply r = sendStepReport(n.port, PROTOCOL_VERSION, code, id, ints);
            EXPECT_TRUE(r.replied) << code;
            EXPECT_EQ(r.ack, 1) << code;
        }
        ASSERT_TRUE(n.logShows("ZV: Step " + id +
                               ": state change STARTING(old)->RUNNING(cur)->"
                               "COMPLETED(new)\n"))
            << n.logText();
    }

    const std::string text = n.logText();
    for (const std::string &id : order) {
        std::vector<std::string> changes = stateChanges(text, id);
        size_t first = 0;
        while (first < changes.size() && changes[first] != "IDLE->PENDING") first++;
        std::vector<std::string> started(changes.begin() + static_cast<long>(first), changes.end());
        if (started.size() > 4) started.resize(4);
        EXPECT_EQ(started, (std::vector<std::string>{"IDLE->PENDING", "PENDING->STARTING",
                                                     "STARTING->RUNNING", "RUNNING->COMPLETED"}))
            << id << "\n"
            << text;
    }
    EXPECT_EQ(schedd.unreadable(), 0);
    EXPECT_EQ(n.stop(), 0) << n.logText();
}

}  // namespace
