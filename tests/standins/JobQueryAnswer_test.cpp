// The job-queue stand-in answers a tool's job query over a real socket from
// its jobs, to the requester the private munged's credential proves: the
// library's job query to a job-queue daemon reads the answer, a requester
// that is not proven gets nothing, and the steps of a verified query go only
// to an administrator, whatever the record says.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/api/common/QueryFlags.h"
#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/VerifiedRequest.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "platform/zvapi/api/QueryReply.h"
#include "platform/zvapi/api/ZvQuery.h"
#include "standins/JobQueueStandin.h"
#include "standins/JobSpool.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"
#include "tests/support/TestMunged.h"

namespace {

// Serves as the owner's host, the address queried and the front of each step id: 127.0.0.1.2.0 is
// step 0 of job 2 on this host.
const char *const HOST = "127.0.0.1";

class JobQueryAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
        ASSERT_TRUE(tmp.ok());
        // Three jobs: 1 small running on m1, 2 big idle, 3 small idle.
        SpoolImage image;
        // Must equal the owner given in start(), since restore() refuses a spool that belongs to
        // another owner.
        image.owner = {HOST, "nobody", "default"};
        const char *classes[] = {"small", "big", "small"};
        for (int n = 1; n <= 3; n++) {
            SpooledStep step;
            step.number = n;
            step.job.job_class = classes[n - 1];
            step.job.program = "/bin/true";
            // Only job 1 gets a state, a dispatch time and a machine; the other two keep the
            // defaults of an idle step.
            if (n == 1) {
                step.state = STATE_RUNNING;
                step.dispatched = 1700000000;
                step.machines = {"m1"};
            }
            image.steps.push_back(step);
        }
        std::string why;
        ASSERT_TRUE(writeSpool(tmp / "schedd.spool", image, why)) << why;
    }
    void TearDown() override {
        if (standin) standin->stop();
    }
    // The stand-in, with these administrators, and the configuration that
    // names its port.
    void start(std::vector<std::string> admins) {
        JobQueueStandin::Options o;
        o.owner = {HOST, "nobody", "default"};
        o.mode = JobQueueStandin::ANSWER;
        o.spool = tmp / "schedd.spool";
        o.munge_socket = TestMunged::socket();
        o.admins = std::move(admins);
        standin = std::make_unique<JobQueueStandin>(o);
        size_t jobs = 0;
        std::string why;
        ASSERT_TRUE(standin->restore(jobs, why)) << why;
        ASSERT_EQ(jobs, 3u);
        ASSERT_TRUE(standin->listen());
        ASSERT_EQ(readTestConfiguration(TestMunged::configLine() + "SCHEDD_STREAM_PORT = " +
                                        std::to_string(standin->port()) + "\n"),
                  0);
    }
    // The steps a library query of one selection gets, "id/state" each, or
    // the error value.
    static std::string ask(int flag, std::vector<std::string> names) {
        // The names are taken by value because the request wants writable character pointers.
        // These point into the strings of names, which live until the function returns.
        ZvQueryJobs q;
        std::vector<char *> list;
        for (std::string &n : names) list.push_back(n.data());
        // The list carries no length, so a null pointer marks its end.
        list.push_back(nullptr);
        // A query for everything takes no list, so null is passed in place of an empty one.
        if (q.setRequest(flag, flag == QUERY_ALL ? nullptr : list.data(), ALL_DATA,
                         CmdParms::CMD_FROM_USER) != 0)
            return "refused";
        int count = 0, err = 0;
        std::string seen;
        for (QueryObject *o = q.getObjs(ZV_SCHEDD, HOST, count, err); o != nullptr;
             o = q.nextObj()) {
            Job *job = o->job();
            Job::step_cursor_t at = nullptr;
            for (JobStep *js = job->getFirstJobStep(at); js != nullptr;
                 js = job->getNextJobStep(at)) {
                auto *step = dynamic_cast<Step *>(js);
                seen += std::string(seen.empty() ? "" : " ") + step->id() + "/" +
                        std::to_string(step->state());
            }
        }
        // When no step was seen, the error value is returned as text, so a test can compare both
        // outcomes as strings. The query for alice, for example, gives ZV_QUERY_NOTHING.
        return seen.empty() ? std::to_string(err) : seen;
    }

    TempDir tmp;
    LogCapture log{DBG_ALWAYS};
    std::unique_ptr<JobQueueStandin> standin;
};

TEST_F(JobQueryAnswerTest, EachSelectionGetsItsJobs) {
    // The library's query goes out as root here, as the log line checked in the next test shows,
    // so root must be an administrator for the verified row to be answered.
    start({"root"});
    // The number after the slash is the step's state, 3 for the running job and 0 for the idle
    // ones. The name other.2 matches nothing although a job 2 exists, because the host is part of
    // a job's id; that row gets one step, not two.
    struct Case {
        int flag;
        std::vector<std::string> names;
        std::string steps;
    } cases[] = {
        {QUERY_ALL, {}, "127.0.0.1.1.0/3 127.0.0.1.2.0/0 127.0.0.1.3.0/0"},
        {QUERY_JOBID, {"127.0.0.1.2", "other.2"}, "127.0.0.1.2.0/0"},
        {QUERY_STEPID, {"127.0.0.1.3.0"}, "127.0.0.1.3.0/0"},
        {QUERY_STEPID_WITH_VERIFY, {"127.0.0.1.1.0"}, "127.0.0.1.1.0/3"},
        {QUERY_USER, {"nobody"}, "127.0.0.1.1.0/3 127.0.0.1.2.0/0 127.0.0.1.3.0/0"},
        {QUERY_USER, {"alice"}, std::to_string(ZV_QUERY_NOTHING)},
        {QUERY_CLASS, {"small"}, "127.0.0.1.1.0/3 127.0.0.1.3.0/0"},
        {QUERY_RESERVATION_ID, {"r1"}, std::to_string(ZV_QUERY_NOTHING)},
    };
    for (const Case &c : cases) EXPECT_EQ(ask(c.flag, c.names), c.steps) << c.flag;
}

TEST_F(JobQueryAnswerTest, AVerifiedStepQueryOfANonAdministratorIsRefused) {
    // Root is left out of the administrators, so the same verified query that succeeds above is
    // now refused.
    start({"boss"});
    EXPECT_EQ(ask(QUERY_STEPID_WITH_VERIFY, {"127.0.0.1.1.0"}),
              std::to_string(ZV_QUERY_ADMIN_ONLY));
    EXPECT_TRUE(log->contains("a verified step query of root is refused"));
    // The same steps unverified are anyone's.
    EXPECT_EQ(ask(QUERY_STEPID, {"127.0.0.1.1.0"}), "127.0.0.1.1.0/3");
}

// Records sent as they come over the wire, credential and all: only the
// verified requester counts.
TEST_F(JobQueryAnswerTest, TheRequesterIsTheOneTheCredentialProves) {
    start({"root"});
    QueryReply::registerTypes();
    // A credential is made over one route word and counts only for that word. One that truly
    // belongs to nobody but was made over the central manager's word is treated like no
    // credential.
    const int word = zv_route_word(ZV_XactCommand, ZV_XactSchedd, QueryJobsCmd);
    struct Case {
        const char *name;
        const char *user;  // whose credential; null for none
        int credential_word;
        // An empty name claims nothing and is accepted, as the administrator's row shows. A name
        // that differs from the proven user is refused: nobody's credential with root claimed ends
        // with 2 and no jobs.
        const char *claimed;
        int flag;
        // In these rows 2 is the ending when the requester is not proven and 3 when a proven user
        // may not make the verified query. The answered queries end with 0 for all three jobs and
        // 1 for the single step.
        int ending;
        size_t jobs;
    } cases[] = {
        {"a user's own query", "nobody", word, "nobody", QUERY_ALL, 0, 3},
        {"no credential", nullptr, word, "", QUERY_ALL, 2, 0},
        {"a credential over another route word", "nobody",
         zv_route_word(ZV_XactCommand, ZV_XactCM, QueryJobsCmd), "", QUERY_ALL, 2, 0},
        {"a record naming another requester", "nobody", word, "root", QUERY_ALL, 2, 0},
        {"a verified step query of a user", "nobody", word, "", QUERY_STEPID_WITH_VERIFY, 3, 0},
        {"a verified step query of an administrator", "root", word, "", QUERY_STEPID_WITH_VERIFY, 1,
         1},
    };
    for (const Case &c : cases) {
        QueryParms p(CmdParms::CMD_FROM_USER);
        p.flag = c.flag;
        p.name = c.claimed;
        if (c.flag != QUERY_ALL) p.step_list.insert(string("127.0.0.1.1.0"));
        // Without a user the record goes out with its credential field untouched, which is the
        // case of no credential.
        if (c.user != nullptr) {
            ASSERT_TRUE(TestMunged::credentialAs(c.user, c.credential_word, p.encryption_data))
                << c.name;
        }
        std::string why;
        std::unique_ptr<ZvStream> s = VerifiedRequest::send(
            HOST, standin->port(), "", word,
            [&](ZvStream &out) { return Element::route(out, &p) != 0; }, why);
        ASSERT_NE(s, nullptr) << c.name << ": " << why;
        QueryReply::Objects objects;
        // Begins at a value no row expects, so an ending that was never set cannot pass for a
        // right one.
        int ending = -1;
        string reason;
        // A refusal has to decode as well: it is a complete answer with an ending and no objects,
        // not a broken stream, so this is asserted for every row.
        ASSERT_TRUE(QueryReply::decode(*s, JOBS, objects, ending, reason))
            << c.name << ": " << reason.c_str();
        EXPECT_EQ(ending, c.ending) << c.name;
        EXPECT_EQ(objects.size(), c.jobs) << c.name;
    }
}

}  // namespace
