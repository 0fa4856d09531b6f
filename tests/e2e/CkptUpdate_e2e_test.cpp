// A checkpoint update end to end: the real central manager starts a step
// with a wall-clock limit for a fake job-queue daemon, which reports it
// running and then a checkpoint of 30 seconds; the step goes back on the
// wall-clock queues with both end times 30 seconds later.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/job/CkptUpdateData.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/peers/FakeResourceManager.h"
#include "tests/peers/StartOrderSchedd.h"
#include "tests/peers/WireClient.h"

namespace {

constexpr std::chrono::milliseconds DEADLINE{60000};
constexpr int PROTOCOL_VERSION = 234;
const char *const STEP = "127.0.0.1.1.0";

// The end times the log gave the step on a wall-clock queue ("hard" or
// "soft"), in order.
std::vector<long> endTimes(const std::string &log, const std::string &queue) {
    // Both wordings of the log line count, with and without "added". The newline at the end keeps
    // out a line that is still being written, whose number could be cut short.
    const std::regex line(std::string("manage_wallclockqueue::(?:added )?Step ") + STEP +
                          " with end_time of (-?[0-9]+) to wallclock" + queue + "queue\n");
    std::vector<long> times;
    for (std::sregex_iterator i(log.begin(), log.end(), line), end; i != end; ++i)
        times.push_back(std::stol((*i)[1].str()));
    return times;
}

// Sends one update as the job-queue daemon would, over a connection of its own. The times are
// passed on as given; the start event below carries 0 as its end.
void checkpoint(FileDesc *from, int event, int64_t start, int64_t end) {
    // The update has no answer: the exchange ends when the connection does.
    wireExchange(from, PROTOCOL_VERSION, zv_route_word(ZV_XactSchedd, ZV_XactCM, CkptUpdateCmd),
                 [&](ZvStream &s) {
                     CkptUpdateData d;
                     d.step_id = STEP;
                     d.event = event;
                     d.ckptStartTime = start;
                     d.ckptEndTime = end;
                     return d.routeFastPath(s) != 0;
                 });
}

TEST(CkptUpdate, ACheckpointOfTheJobsDaemonShiftsTheStepsEndTimes) {
    // The fake daemon comes first because its port is written into the central manager's
    // configuration.
    StartOrderSchedd schedd;
    ASSERT_TRUE(schedd.ok());
    // Short cycle delays keep the start from waiting long, and the single machine has one starter
    // of class small, just enough for the one step.
    NegotiatorRun n("D_SCHEDULE D_DETAIL",
                    "SCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) +
                        "\nMIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 1\n",
                    "user default {\n}\ngroup default {\n}\n"
                    "class default {\n  user default {\n  }\n}\n"
                    "class small {\n  user default {\n  }\n}\n"
                    "machine 127.0.0.1 {\n  MAX_STARTERS = 1\n  CLASS = small(1)\n}\n");
    // Both ports must be open before use: commands go to the first, machine reports to the
    // collector's.
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.port) + "\n"))
        << n.logText();
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.collector_port) + "\n"))
        << n.logText();
    wireTransaction(ZvSocket::connectInet("127.0.0.1", n.port, 10000), PROTOCOL_VERSION,
                    zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
    ASSERT_TRUE(n.logShows("Schedd on machine 127.0.0.1 is up\n")) << n.logText();
    // The step needs a machine to start on, so an idle one is reported and seen in the server list
    // before the job is filed.
    StartdReport idle{"127.0.0.1"};
    ASSERT_TRUE(sendForwardedReport(ZvSocket::connectInet("127.0.0.1", n.collector_port, 10000),
                                    PROTOCOL_VERSION, forwardedReport({{"rack", {idle}}})));
    ASSERT_TRUE(n.logShows("Adding machine 127.0.0.1 to server list")) << n.logText();

    WireReply filed =
        wireTransaction(ZvSocket::connectInet("127.0.0.1", n.port, 10000), PROTOCOL_VERSION,
                        zv_route_word(ZV_XactSchedd, ZV_XactCM, JobNewCmd),
                        jobListWords("127.0.0.1", {1}, 1, [](Job &, Step &step) {
                            step.stepVars().jobClass("small");
                            step.stepVars().wallClockLimit().hard(3600);
                            step.stepVars().wallClockLimit().soft(3000);
                        }));
    ASSERT_TRUE(filed.replied);
    // Besides proving the start, this wait makes sure there is a start order for front() to read.
    ASSERT_TRUE(schedd.waitForStart(STEP)) << n.logText();
    // The start order's dispatch number is handed back in the JobStarted report, tying that report
    // to this start.
    const int dispatch = static_cast<int>(schedd.starts().front().dispatch);
    // The order is fixed: starting, then started, which takes the step from PENDING through
    // STARTING to RUNNING.
    for (const auto &[code, ints] : std::vector<std::pair<int, std::vector<int>>>{
             {JobStartingCmd, {}}, {JobStartedCmd, {dispatch}}}) {
        WireReply r = sendStepReport(n.port, PROTOCOL_VERSION, code, STEP, ints);
        EXPECT_EQ(r.ack, 1) << code;
    }
    ASSERT_TRUE(n.logShows(std::string("ZV: Step ") + STEP +
                           ": state change PENDING(old)->STARTING(cur)->"
                           "RUNNING(new)\n"))
        << n.logText();
    // The start filed the step on both queues.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Both lists must hold an entry before their first elements are read below.
            return !endTimes(n.logText(), "hard").empty() && !endTimes(n.logText(), "soft").empty();
        },
        DEADLINE))
        << n.logText();
    const long hard = endTimes(n.logText(), "hard")[0];
    const long soft = endTimes(n.logText(), "soft")[0];
    // Both end times count from the same start, so they differ by the limits alone: 3600 - 3000 =
    // 600, whatever the clock says.
    EXPECT_EQ(hard - soft, 600);

    // The job's daemon: the checkpoint starts, then ends 30 seconds later.
    checkpoint(ZvSocket::connectInet("127.0.0.1", n.port, 10000), CkptUpdateData::CKPT_START,
               1700000000, 0);
    // The checkpoint lasts 1700000030 - 1700000000 = 30 seconds. That length is what must be added
    // to the end times; the dates themselves need not fit the step's real start.
    checkpoint(ZvSocket::connectInet("127.0.0.1", n.port, 10000), CkptUpdateData::CKPT_END,
               1700000000, 1700000030);
    // The log keeps the earlier entries, so the newest one is compared with the first: a hard end
    // time of T must come back as T + 30.
    auto shifted = [&](const char *queue, long first) {
        std::vector<long> t = endTimes(n.logText(), queue);
        return !t.empty() && t.back() == first + 30;
    };
    EXPECT_TRUE(waitUntil([&] { return shifted("hard", hard); }, DEADLINE)) << n.logText();
    EXPECT_TRUE(waitUntil([&] { return shifted("soft", soft); }, DEADLINE)) << n.logText();
    EXPECT_EQ(n.stop(), 0) << n.logText();
}

}  // namespace
