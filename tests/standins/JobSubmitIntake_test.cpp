// The job-queue stand-in takes a submitted job over a real connection: the
// steps of one job of the user its credential proves, handed in as one job
// with the next number, and kept filed when the central manager does not
// take it; anyone else is refused with the reason. Each step
// runs in its folder with its own output file, and its ended step runs the
// job's monitor program with the step, the argument, the state and status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "lib/api/SubmitRecord.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "lib/util/Vector.h"
#include "standins/ExecutionStandin.h"
#include "standins/JobQueueStandin.h"
#include "standins/RunUser.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/peers/FakePeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMunged.h"

namespace {

const int SUBMIT_WORD = zv_route_word(ZV_XactCommand, ZV_XactSchedd, SubmitJobCmd);

// The user jobs are submitted as: the test's own, or nobody for root.
std::string submitter() {
    return getuid() == 0 ? "nobody" : ownUserName();
}

// A credential's text over word: of the submitter, or of root when asked.
std::string credentialText(int word, bool as_root) {
    Vector<unsigned int> data(0, 5);
    string why;
    bool made = as_root ? getuid() == 0 &&
                              MungeCredential::encode(TestMunged::socket().c_str(), word, data, why)
                : getuid() == 0
                    ? TestMunged::credentialAs("nobody", word, data)
                    : MungeCredential::encode(TestMunged::socket().c_str(), word, data, why);
    std::string text;
    const size_t n = made && data.size() > 0 ? data[0] : 0;
    for (size_t i = 0; i < n; i++)
        text += static_cast<char>((data[static_cast<int>(1 + i / 4)] >> (24 - 8 * (i % 4))) & 0xff);
    return text;
}

// Sends the submission on a connection of its own; the answer's number and
// text, number -99 when none came.
int submit(int port, JobSubmission job, std::string &refusal) {
    FileDesc *fd = ZvSocket::connectInet("127.0.0.1", port, 10000);
    if (fd == nullptr) return -99;
    ZvStream s(fd);
    s.encode();
    int version = ZV_PROTOCOL_VERSION, word = SUBMIT_WORD;
    std::string why;
    if (s.route(version) <= 0 || s.route(word) <= 0 || !routeSubmission(s, job, why) ||
        !s.endofrecord(TRUE))
        return -99;
    s.decode();
    int number = -99;
    if (!routeSubmitAnswer(s, number, refusal)) return -99;
    return number;
}

JobSubmission job(std::string credential, const std::string &dir) {
    JobSubmission j;
    j.credential = std::move(credential);
    j.steps = {{0, "small", "/bin/echo", {"a b", "x;y"}, dir, "out", "", -1},
               {1, "", "/bin/true", {}, dir, "", "", 30}};
    return j;
}

class JobSubmitIntakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
        ASSERT_TRUE(negotiator.ok());
    }
    void TearDown() override {
        if (standin) standin->stop();
    }
    void open(const std::string &user, int run_port = 0) {
        JobQueueStandin::Options o;
        o.owner = {"127.0.0.1", user, "default"};
        o.negotiator_port = negotiator.port();
        o.run_port = run_port;
        o.mode = JobQueueStandin::RUN;
        o.munge_socket = TestMunged::socket();
        standin = std::make_unique<JobQueueStandin>(o);
        ASSERT_TRUE(standin->listen());
    }
    // A start order for the step, answered 1.
    bool start(const std::string &step_id) {
        FileDesc *fd = ZvSocket::connectInet("127.0.0.1", standin->port(), 10000);
        if (fd == nullptr) return false;
        ZvStream s(fd);
        const int word = zv_route_word(ZV_XactCM, ZV_XactSchedd, JobStartCmd);
        int version = ZV_PROTOCOL_VERSION, w = word;
        string id(step_id.c_str());
        Step *step = new Step;
        step->get_ref("test");
        step->id(step_id.c_str());
        s.encode();
        s.routeFlag(word);
        bool sent = s.route(version) > 0 && s.route(w) > 0 && s.route(id) > 0 &&
                    Element::route(s, step) > 0;
        s.routeFlag(0);
        step->rel_ref("test");
        sent = sent && s.endofrecord(TRUE);
        s.decode();
        int ack = 0;
        return sent && s.route(ack) > 0 && ack == 1;
    }

    LogCapture log{DBG_ALWAYS};
    FakePeer negotiator{1};
    std::unique_ptr<JobQueueStandin> standin;
};

TEST_F(JobSubmitIntakeTest, TheVerifiedUsersJobIsHandedInWithTheNextNumberAndOthersAreRefused) {
    open(submitter());
    const struct {
        const char *what;
        std::string credential;
        int number;
        const char *refusal;
    } cases[] = {
        {"the submitter's job", credentialText(SUBMIT_WORD, false), 1, ""},
        {"the next job", credentialText(SUBMIT_WORD, false), 2, ""},
        {"no credential", "", 0, "the submitter is not verified"},
        {"a credential of another request",
         credentialText(zv_route_word(ZV_XactCommand, ZV_XactSchedd, QueryJobsCmd), false), 0,
         "the submitter is not verified"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string refusal = "unset";
        EXPECT_EQ(submit(standin->port(), job(c.credential, "/tmp"), refusal), c.number);
        EXPECT_EQ(refusal.find(c.refusal), 0u) << refusal;
    }
    // Both taken jobs were handed in, each as one job of two steps.
    EXPECT_TRUE(negotiator.waitFor(2, 60000));
    for (const FakePeer::Received &r : negotiator.received()) EXPECT_EQ(r.code(), JobNewCmd);
    EXPECT_NE(log->text().find("took job 127.0.0.1.2 of 2 steps from " + submitter()),
              std::string::npos);
    EXPECT_NE(log->text().find("as step 127.0.0.1.2.1."), std::string::npos);
}

TEST_F(JobSubmitIntakeTest, RootAndAnotherUserAreRefused) {
    std::string refusal;
    if (getuid() == 0) {
        open("nobody");
        EXPECT_EQ(submit(standin->port(), job(credentialText(SUBMIT_WORD, true), "/tmp"), refusal),
                  0);
        EXPECT_EQ(refusal, "root may not hand jobs in");
    } else {
        open("nobody");
        EXPECT_EQ(submit(standin->port(), job(credentialText(SUBMIT_WORD, false), "/tmp"), refusal),
                  0);
        EXPECT_EQ(refusal, "only jobs of nobody are taken here");
    }
}

// A central manager that does not take the job: the job stays filed under
// its number, for the send-all of the next reset.
TEST(JobSubmitIntake, AJobTheCentralManagerDoesNotTakeStaysFiled) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    LogCapture log{DBG_ALWAYS};
    FakePeer refusing{0};
    ASSERT_TRUE(refusing.ok());
    JobQueueStandin::Options o;
    o.owner = {"127.0.0.1", submitter(), "default"};
    o.negotiator_port = refusing.port();
    o.mode = JobQueueStandin::RUN;
    o.munge_socket = TestMunged::socket();
    JobQueueStandin standin(o);
    ASSERT_TRUE(standin.listen());
    std::string refusal = "unset";
    EXPECT_EQ(submit(standin.port(), job(credentialText(SUBMIT_WORD, false), "/tmp"), refusal), 1);
    EXPECT_EQ(refusal, "");
    EXPECT_TRUE(
        log->contains("job 127.0.0.1.1 waits for the central manager: the central "
                      "manager did not take the jobs (JobNew answered 0)."))
        << log->text();
    EXPECT_EQ(submit(standin.port(), job(credentialText(SUBMIT_WORD, false), "/tmp"), refusal), 2);
    standin.stop();
}

TEST_F(JobSubmitIntakeTest, AStepRunsInItsFolderAndItsEndRunsTheMonitorProgram) {
    TempDir tmp;
    chmod(tmp.path().c_str(), 0777);
    FakePeer collector;
    ASSERT_TRUE(collector.ok());
    ExecutionStandin::Options eo;
    eo.machines = {"m1"};
    eo.folder = tmp.path();
    eo.collector_port = collector.port();
    eo.update_interval = 0;
    ExecutionStandin execution(eo);
    ASSERT_TRUE(execution.start());
    open(submitter(), execution.runPort());
    JobSubmission j = job(credentialText(SUBMIT_WORD, false), tmp.path());
    // touch makes a file of each argument in the monitor's folder: no
    // shell reads them.
    j.monitor_program = "/usr/bin/touch";
    j.monitor_argument = "127.0.0.1:4711:4:beef";
    std::string refusal;
    ASSERT_EQ(submit(standin->port(), j, refusal), 1) << refusal;
    ASSERT_TRUE(start("127.0.0.1.1.0"));
    auto exists = [&](const std::string &name) {
        struct stat st;
        return stat((tmp / name).c_str(), &st) == 0;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            return log->contains(
                "the monitor program of step 127.0.0.1.1.0 ran for "
                "JOB_COMPLETED and ended with 0.");
        },
        std::chrono::seconds(60)))
        << log->text();
    for (const char *name : {"127.0.0.1.1.0", "127.0.0.1:4711:4:beef", "JOB_COMPLETED", "0"})
        EXPECT_TRUE(exists(name)) << name;
    std::ifstream out(tmp / "out");
    std::stringstream text;
    text << out.rdbuf();
    EXPECT_EQ(text.str(), "a b x;y\n");
}

}  // namespace
