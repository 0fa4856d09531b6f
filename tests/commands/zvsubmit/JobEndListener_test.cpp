// zvsubmit's wait for the job-end notices, against zvstepnotify run as the
// program: each step counts once, and only with the run's nonce.
#include "commands/zvsubmit/JobEndListener.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "commands/cmdutil/ToolFrame.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramRun.h"

namespace {

int notify(const std::string &argument, const std::string &step) {
    return runProgram(ZVSTEPNOTIFY_PROGRAM, {step, argument, "JOB_COMPLETED", "0"}, {}).status;
}

// Connects to the listener as a stranger and sends bytes.
void stranger(const MonitorArgument &m, const std::string &bytes) {
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *a = nullptr;
    ASSERT_EQ(getaddrinfo(m.host.c_str(), std::to_string(m.port).c_str(), &hints, &a), 0);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fd, a->ai_addr, a->ai_addrlen), 0);
    freeaddrinfo(a);
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    shutdown(fd, SHUT_WR);
    char c;
    // The listener closes it once it judged it.
    EXPECT_EQ(read(fd, &c, 1), 0);
    close(fd);
}

class JobEndListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MyName = "zvsubmit";
        ASSERT_EQ(listener.setUp(AF_INET, "/opt/rel"), 0) << (*log)->text();
        ASSERT_TRUE(parseMonitorArgument(listener.monitorArgument().c_str(), m));
    }
    std::unique_ptr<LogCapture> log = std::make_unique<LogCapture>(DBG_ALWAYS);
    JobEndListener listener;
    MonitorArgument m;
};

TEST_F(JobEndListenerTest, TheMonitorArgumentNamesThisHostThePortAndANonce) {
    char host[257] = {0};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(listener.monitorProgram(), "/opt/rel/bin/zvstepnotify");
    EXPECT_EQ(m.host, host);
    EXPECT_GT(m.port, 0);
    EXPECT_EQ(m.family_digit, 4);
    EXPECT_EQ(m.nonce.size(), 32u);
}

TEST_F(JobEndListenerTest, EachStepCountsOnceAndOnlyWithTheNonce) {
    std::atomic<int> checks{0};
    auto waited = std::async(std::launch::async, [&] {
        return listener.wait({"h.1.0", "h.1.1"}, [&] {
            checks++;
            return 1;
        });
    });
    const std::string arg = listener.monitorArgument();
    EXPECT_EQ(notify(arg, "h.1.0"), 0);
    // A repeat, a stranger's bytes, another nonce and an unknown step: none
    // counts, so the wait goes on.
    EXPECT_EQ(notify(arg, "h.1.0"), 0);
    stranger(m, "hello there\n");
    stranger(m, noticeText(std::string(32, 'a'), "h.1.1"));
    EXPECT_EQ(notify(arg, "h.1.7"), 0);
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(notify(arg, "h.1.1"), 0);
    EXPECT_EQ(waited.get(), 0);
    EXPECT_EQ((*log)->text(), "");
}

TEST_F(JobEndListenerTest, NoticesOfManyStepsEndingTogetherBeforeTheWaitAllCount) {
    // Steps that end as soon as the job is handed in notify before the wait
    // accepts anything: every notice is queued, none refused or dropped.
    constexpr int STEPS = 64;
    std::vector<std::string> steps;
    for (int i = 0; i < STEPS; i++) steps.push_back("h.1." + std::to_string(i));
    const std::string arg = listener.monitorArgument();
    std::vector<std::future<int>> sent;
    for (const std::string &step : steps)
        sent.push_back(std::async(std::launch::async, [&arg, step] { return notify(arg, step); }));
    for (auto &s : sent) EXPECT_EQ(s.get(), 0);
    // A lost notice would end the wait with -1 at the second check.
    EXPECT_EQ(listener.wait(
                  steps, [] { return 0; }, 1),
              0);
    EXPECT_EQ((*log)->text(), "");
}

TEST_F(JobEndListenerTest, AJobTheCentralManagerTwiceNoLongerKnowsEndsTheWait) {
    // Unknown once, then unreachable, then unknown twice in a row.
    std::vector<int> answers = {0, -1, 0, 0};
    size_t asked = 0;
    int rc = listener.wait(
        {"h.1.0"}, [&] { return asked < answers.size() ? answers[asked++] : 1; }, 1);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(asked, answers.size());
    EXPECT_EQ((*log)->text(),
              "zvsubmit: 7315-096 Error receiving notification of job step completion.\n");
}

TEST_F(JobEndListenerTest, NoStepsNoWait) {
    EXPECT_EQ(listener.wait({}, [] { return 1; }), 0);
}

}  // namespace
