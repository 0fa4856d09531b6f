// Handing a job in: the record a job-queue daemon receives, and
// zv_submit_xtnd against a peer standing for that daemon.
#include "lib/api/ZvSubmit.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/api/ApiProcess.h"
#include "lib/api/SubmitRecord.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/job/Job.h"
#include "tests/peers/LoopbackPeer.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/TestConfig.h"
#include "tests/support/TestMunged.h"

namespace {

// The first step fills every field, with arguments that contain a blank, a semicolon and a dollar
// sign, which have to arrive unchanged. The second leaves what it can empty and has -1 as its
// limit, so empty lists, empty strings and a negative number travel too.
JobSubmission twoSteps() {
    JobSubmission j;
    j.credential = "MUNGE:abc";
    j.monitor_program = "/opt/bin/zvstepnotify";
    j.monitor_argument = "127.0.0.1:4711:4:00ff";
    j.steps = {{0, "small", "/bin/echo", {"a b", "x;y", "$HOME"}, "/tmp", "out", "/tmp/err", 600},
               {1, "big", "/bin/true", {}, "/home/u", "", "", -1}};
    return j;
}

TEST(SubmitRecord, RoundTripsAndRefusesWhatBreaksItsBounds) {
    JobSubmission sent = twoSteps();
    MemoryStream s;
    std::string why;
    // The same function writes and reads, depending on the direction of the stream; rewind turns
    // the stream to reading. A field routed in only one direction would show up as a difference
    // between the two submissions.
    ASSERT_TRUE(routeSubmission(s, sent, why));
    s.rewind();
    JobSubmission got;
    ASSERT_TRUE(routeSubmission(s, got, why)) << why;
    EXPECT_EQ(got, sent);

    // Hand-made counts past the bounds, and a job without steps.
    const struct {
        // The counts are written by hand because routeSubmission also checks what it sends. A
        // negative count gets the same reason as one that is too large.
        int steps;
        int args;
        const char *reason;
    } cases[] = {
        {0, 0, "it holds no step"},
        {static_cast<int>(SUBMIT_MAX_STEPS) + 1, 0, "more than 65536 steps"},
        {1, static_cast<int>(SUBMIT_MAX_ARGS) + 1, "more than 256 arguments"},
        {-1, 0, "more than 65536 steps"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        MemoryStream m;
        string t("x");
        int steps = c.steps, number = 0, args = c.args;
        // The order has to follow the record: three strings, the step count, then the step's
        // number, class, executable and argument count. With no step or too many, reading stops at
        // the step count and the rest stays unread.
        m.route(t), m.route(t), m.route(t), m.route(steps);
        m.route(number), m.route(t), m.route(t), m.route(args);
        m.rewind();
        JobSubmission j;
        EXPECT_FALSE(routeSubmission(m, j, why));
        EXPECT_EQ(why, c.reason);
    }
}

// What one connection delivered. The uid starts as -1, so a credential that was never decoded
// cannot pass for that of a real user.
struct TakenSubmission {
    int code = 0;
    bool verified = false;
    uid_t uid = static_cast<uid_t>(-1);
    JobSubmission job;
};

// Stands for a job-queue daemon: reads the submission, checks its
// credential with the test's munged, answers number and text.
class SubmitPeer : public LoopbackPeer<TakenSubmission> {
public:
    // Serving starts in the body, when number and refusal are already set, because serve reads
    // both.
    SubmitPeer(int number, std::string refusal) : number(number), refusal(std::move(refusal)) {
        start([this](ZvStream &s) { serve(s); });
    }
    // Stopping here, not only in the base class, matters: serve uses members of this class, which
    // are gone by the time the base destructor runs.
    ~SubmitPeer() { stop(); }
    std::vector<TakenSubmission> taken() { return records(); }

private:
    void serve(ZvStream &s) {
        int version = 0, word = 0;
        // Two words come before the submission itself: the version, then the one that carries the
        // command code.
        if (s.route(version) <= 0 || s.route(word) <= 0) return;
        TakenSubmission t;
        t.code = zv_route_code(word);
        std::string why;
        // A submission that breaks off is neither recorded nor answered, so taken() counts only
        // those that came whole.
        if (!routeSubmission(s, t.job, why) || !s.skiprecord()) return;
        Vector<unsigned int> data(0, 5);
        MungeCredential::pack(t.job.credential.c_str(), data);
        gid_t gid;
        string reason;
        t.verified =
            MungeCredential::decode(TestMunged::socket().c_str(), data, word, t.uid, gid, reason);
        // Recorded before the answer goes out, so a caller that has its answer will find the
        // submission in taken().
        record(t);
        s.encode();
        int n = number;
        std::string text = refusal;
        routeSubmitAnswer(s, n, text) && s.endofrecord(TRUE);
    }
    const int number;
    const std::string refusal;
};

// Marks the loopback address as a machine with a job-queue daemon, so a submission goes there;
// each test adds the port of its own peer.
const std::string STANZAS =
    "user default {\n}\ngroup default {\n}\n"
    "class default {\n  user default {\n  }\n}\n"
    "machine 127.0.0.1 {\n  SCHEDD_RUNS_HERE = true\n}\n";

std::string writeFile(const std::string &name, const std::string &text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

// Each queue statement closes one step, so this file gives two. The quotes keep "a b" together as
// one argument, and x;y stays one as well.
const char *TWO_STEPS =
    "#@ class = small\n#@ executable = /bin/echo\n#@ arguments = \"a b\" x;y\n#@ queue\n"
    "#@ executable = /bin/true\n#@ wall_clock_limit = 60\n#@ queue\n";

// Calls zv_submit_xtnd and tidies up after it. On success the job carries a reference named
// "test", which the caller has to release; after a failure the job must not be used.
int submit(const std::string &file, Job *&job, std::string &error) {
    JobManagement *jm = nullptr;
    ZvError *e = nullptr;
    job = nullptr;
    int rc = zv_submit_xtnd(file.c_str(), &jm, &job, "/bin/mon", "h:1:4:ab", 10, nullptr, &e, 1);
    error = e != nullptr ? e->text().c_str() : "";
    delete e;
    // Taken before jm is deleted, so that the job outlives its JobManagement and the test can
    // still read it.
    if (rc == 0 && job != nullptr) job->get_ref("test");
    delete jm;
    return rc;
}

TEST(ZvSubmit, HandsTheParsedJobInWithTheCallersCredentialAndTakesItsNumber) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    // The peer answers number 7 and no refusal text, and 7 has to turn up as the number of the
    // job.
    SubmitPeer peer(7, "");
    ASSERT_TRUE(peer.ok());
    ApiProcess::create(0);
    ASSERT_EQ(readTestConfiguration(STANZAS + TestMunged::configLine() +
                                    "SCHEDD_STREAM_PORT = " + std::to_string(peer.port()) + "\n"),
              0);
    Job *job = nullptr;
    std::string error;
    ASSERT_EQ(submit(writeFile("two.cmd", TWO_STEPS), job, error), 0) << error;
    EXPECT_EQ(job->number(), 7);
    EXPECT_STREQ(job->scheddHost().c_str(), "127.0.0.1");
    job->rel_ref("test");
    std::vector<TakenSubmission> got = peer.taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, SubmitJobCmd);
    EXPECT_TRUE(got[0].verified);
    // The uid comes out of the decoded credential, not out of a field of the submission, so it
    // shows who really asked.
    EXPECT_EQ(got[0].uid, getuid());
    EXPECT_EQ(got[0].job.monitor_program, "/bin/mon");
    EXPECT_EQ(got[0].job.monitor_argument, "h:1:4:ab");
    ASSERT_EQ(got[0].job.steps.size(), 2u);
    EXPECT_EQ(got[0].job.steps[0].executable, "/bin/echo");
    EXPECT_EQ(got[0].job.steps[0].arguments, (std::vector<std::string>{"a b", "x;y"}));
    EXPECT_EQ(got[0].job.steps[0].job_class, "small");
    EXPECT_EQ(got[0].job.steps[1].number, 1);
    EXPECT_EQ(got[0].job.steps[1].executable, "/bin/true");
    EXPECT_EQ(got[0].job.steps[1].wall_clock_limit, 60);
}

TEST(ZvSubmit, EveryFailureGivesOneAndItsReason) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    // Number 0 together with a text is a refusal, and the text has to reach the caller.
    SubmitPeer refusing(0, "root may not submit");
    ASSERT_TRUE(refusing.ok());
    // A port that nothing listens on: bound and closed again.
    int closed = 0;
    {
        // Port 0 lets the system choose a free one. The socket closes at the end of the block, so
        // a later connection to that port finds no listener.
        ZvSocket probe;
        ASSERT_EQ(probe.listenInet(AF_INET, "127.0.0.1", 0), 0);
        closed = probe.port();
    }
    const std::string good = writeFile("good.cmd", TWO_STEPS);
    // The misspelt keyword stands on the third line, after a comment, so the reported ":3:" also
    // shows that comment lines are counted.
    const std::string bad =
        writeFile("bad.cmd", "#@ class = small\n# a comment\n#@ exectuable = /bin/true\n");
    // Each case stops at a different stage: parsing, connecting, the daemon's answer, making the
    // credential. Only the third gets a whole submission to the peer, hence the single record
    // expected at the end.
    const struct {
        int port;
        std::string file;
        std::string munge;
        std::string reason;
    } cases[] = {
        {refusing.port(), bad, TestMunged::configLine(),
         bad + ":3: unknown keyword \"exectuable\""},
        {closed, good, TestMunged::configLine(), "127.0.0.1 port " + std::to_string(closed)},
        {refusing.port(), good, TestMunged::configLine(), "refused it: root may not submit."},
        {refusing.port(), good, "MUNGE_SOCKET = " + testing::TempDir() + "no-munged\n",
         "No credential could be made for the submission: "},
    };
    ApiProcess::create(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        // Read anew for every case, because the port and the munge socket change from one to the
        // next.
        ASSERT_EQ(readTestConfiguration(STANZAS + c.munge +
                                        "SCHEDD_STREAM_PORT = " + std::to_string(c.port) + "\n"),
                  0);
        Job *job = nullptr;
        std::string error;
        EXPECT_EQ(submit(c.file, job, error), 1);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // The malformed file sent nothing; the refused ones came whole.
    EXPECT_EQ(refusing.taken().size(), 1u);
}

}  // namespace
