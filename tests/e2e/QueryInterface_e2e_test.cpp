// The public job query calls against the real central manager of a local
// cluster, over TCP with this program's MUNGE credential: every job with its
// owner, state and steps, the selections, an answer recorded from the central
// manager read back through the fixture back-end, and the reasons of a query
// to a central manager that is gone and of one without a munged; with the
// query helper enabled, the same jobs from the helper. The configuration is
// read once per process, as a tool reads it: each test runs in a process of
// its own (ctest).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lib/api/zvapi.h"
#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/ZvStream.h"
#include "platform/zvapi/api/QuerySender.h"
#include "platform/zvapi/api/ZvQuery.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMunged.h"

namespace {

struct Listing {
    std::vector<std::string> jobs;  // "job owner: step/state ..."
    int count = -1;
    int err = 1;
};

std::string text(void *object, ZVAPI_Specification code) {
    char *t = nullptr;
    if (zv_get_data(object, code, &t) != 0 || t == nullptr) return "<none>";
    std::string copy = t;
    free(t);
    return copy;
}

// One query through the C calls, its objects freed before it returns.
Listing list(int flag, std::vector<std::string> names) {
    Listing l;
    void *q = zv_query(JOBS);
    if (q == nullptr) return l;
    std::vector<char *> words;
    for (std::string &n : names) words.push_back(n.data());
    words.push_back(nullptr);
    if (zv_set_request(q, flag, flag == QUERY_ALL ? nullptr : words.data(), ALL_DATA) != 0) {
        zv_deallocate(q);
        return l;
    }
    for (void *job = zv_get_objs(q, ZV_CM, nullptr, &l.count, &l.err); job != nullptr;
         job = zv_next_obj(q)) {
        std::string line = text(job, ZV_JobName) + " " + text(job, ZV_JobOwner) + ":";
        void *step = nullptr;
        for (int rc = zv_get_data(job, ZV_JobGetFirstStep, &step); rc == 0 && step != nullptr;
             rc = zv_get_data(job, ZV_JobGetNextStep, &step)) {
            int state = -1;
            zv_get_data(step, ZV_StepState, &state);
            line += " " + text(step, ZV_StepID) + "/" + std::to_string(state);
        }
        l.jobs.push_back(line);
    }
    zv_free_objs(q);
    zv_deallocate(q);
    return l;
}

// A query of another kind through the C calls: one text field of each
// object.
Listing listNames(QueryType type, int flag, std::vector<std::string> names,
                  ZVAPI_Specification code) {
    Listing l;
    void *q = zv_query(type);
    if (q == nullptr) return l;
    std::vector<char *> words;
    for (std::string &n : names) words.push_back(n.data());
    words.push_back(nullptr);
    if (zv_set_request(q, flag, flag == QUERY_ALL ? nullptr : words.data(), ALL_DATA) == 0) {
        for (void *o = zv_get_objs(q, ZV_CM, nullptr, &l.count, &l.err); o != nullptr;
             o = zv_next_obj(q))
            l.jobs.push_back(text(o, code));
    }
    zv_free_objs(q);
    zv_deallocate(q);
    return l;
}

std::string errorText() {
    LogCapture log;
    zv_error(nullptr, 1);
    return log->text().c_str();
}

bool readAll(int fd, char *to, size_t n) {
    while (n > 0) {
        ssize_t got = read(fd, to, n);
        if (got <= 0) return false;
        to += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The answer to QUERY_ALL as it comes over the connection: the record's
// fragments with their marks.
bool recordAnswer(int port, std::vector<char> &record) {
    QueryTarget target;
    target.port = port;
    target.munge_socket = TestMunged::socket();
    QueryParms request(CmdParms::CMD_FROM_USER);
    request.flag = QUERY_ALL;
    QuerySender::Failure failure;
    string why;
    std::unique_ptr<ZvStream> s = QuerySender::send(target, QueryJobsCmd, request, failure, why);
    if (s == nullptr) return false;
    for (bool last = false; !last;) {
        size_t at = record.size();
        record.resize(at + 4);
        if (!readAll(s->get_fd(), record.data() + at, 4)) return false;
        const auto *m = reinterpret_cast<const unsigned char *>(record.data() + at);
        uint32_t word =
            (uint32_t{m[0]} << 24) | (uint32_t{m[1]} << 16) | (uint32_t{m[2]} << 8) | m[3];
        last = (word & 0x80000000u) != 0;
        size_t length = word & 0x7fffffffu;
        record.resize(at + 4 + length);
        if (!readAll(s->get_fd(), record.data() + at + 4, length)) return false;
    }
    return true;
}

TEST(QueryInterface, JobQueriesOfTheLocalCluster) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine() + "CENTRAL_MANAGER_LIST = 127.0.0.1\n");
    ASSERT_TRUE(c.startMachine()) << c.report();
    // No machine serves the class big: both jobs stay idle.
    ASSERT_TRUE(c.startSchedd("big /bin/true\nbig /bin/true\n"));
    ASSERT_TRUE(c.logShows("enqueue_step 127.0.0.1.2.0.\n")) << c.report();
    setenv("ZORVA_MASTER_CONFIG", (c.tmp / "Zorva.cfg").c_str(), 1);

    const std::string one = "127.0.0.1.1 " + c.user + ": 127.0.0.1.1.0/0";
    const std::string two = "127.0.0.1.2 " + c.user + ": 127.0.0.1.2.0/0";
    struct Case {
        const char *name;
        int flag;
        std::vector<std::string> names;
        std::vector<std::string> jobs;
        int err;
    } cases[] = {
        {"every job", QUERY_ALL, {}, {one, two}, 0},
        {"the owner's jobs", QUERY_USER, {c.user}, {one, two}, 0},
        {"a user with no job", QUERY_USER, {"zvq_no_jobs_here"}, {}, ZV_QUERY_NOTHING},
        {"a job by its identifier", QUERY_JOBID, {"127.0.0.1.2"}, {two}, 0},
        {"a step by its identifier", QUERY_STEPID, {"127.0.0.1.1.0"}, {one}, 0},
    };
    for (const Case &k : cases) {
        Listing l = list(k.flag, k.names);
        EXPECT_EQ(l.jobs, k.jobs) << k.name << "\n" << errorText() << c.report();
        EXPECT_EQ(l.count, static_cast<int>(k.jobs.size())) << k.name;
        EXPECT_EQ(l.err, k.err) << k.name;
    }

    // The machine that reported, and the cluster with its central manager,
    // which names the host it runs on.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    struct Other {
        const char *name;
        QueryType type;
        int flag;
        std::vector<std::string> names;
        ZVAPI_Specification code;
        std::vector<std::string> objects;
        int err;
    } others[] = {
        {"a machine by its name",
         MACHINES,
         QUERY_HOST,
         {"127.0.0.1"},
         ZV_MachineName,
         {"127.0.0.1"},
         0},
        {"a machine no configuration names",
         MACHINES,
         QUERY_HOST,
         {"nowhere.invalid"},
         ZV_MachineName,
         {},
         ZV_QUERY_NOTHING},
        // No machine group holds it: it comes alone.
        {"every machine", MACHINES, QUERY_ALL, {}, ZV_MachineName, {"127.0.0.1"}, 0},
        {"the cluster", CLUSTERS, QUERY_ALL, {}, ZV_ClusterCentralManager, {host}, 0},
    };
    for (const Other &k : others) {
        Listing l = listNames(k.type, k.flag, k.names, k.code);
        EXPECT_EQ(l.jobs, k.objects) << k.name << "\n" << errorText() << c.report();
        EXPECT_EQ(l.err, k.err) << k.name;
    }

    // An answer recorded from the central manager yields the same objects.
    std::vector<char> record;
    ASSERT_TRUE(recordAnswer(c.negotiator_port, record)) << c.report();
    std::ofstream(c.tmp / "recorded", std::ios::binary)
        .write(record.data(), static_cast<std::streamsize>(record.size()));
    setenv(ZV_QUERY_FIXTURE_ENV, (c.tmp / "recorded").c_str(), 1);
    Listing replayed = list(QUERY_ALL, {});
    unsetenv(ZV_QUERY_FIXTURE_ENV);
    EXPECT_EQ(replayed.jobs, (std::vector<std::string>{one, two})) << errorText();
    EXPECT_EQ(replayed.err, 0);

    // A central manager that is gone: the query fails with the refusal.
    ASSERT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
    Listing refused = list(QUERY_ALL, {});
    EXPECT_EQ(refused.count, 0);
    EXPECT_EQ(refused.err, ZV_QUERY_NO_DAEMON);
    std::string printed = errorText();
    EXPECT_NE(printed.find("127.0.0.1 port " + std::to_string(c.negotiator_port)),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Connection refused"), std::string::npos) << printed;
    StandinCluster::stop(*c.schedd);
    StandinCluster::stop(*c.startd);
}

// No munged on the socket the configuration names: no credential, and the
// reason names the socket and the munge library's complaint.
TEST(QueryInterface, WithoutAMungedTheCredentialGivesTheReason) {
    TempDir tmp;
    const std::string socket = tmp / "munge.socket";
    std::ofstream(tmp / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
    std::ofstream(tmp / "Zorva_config")
        << "CENTRAL_MANAGER_LIST = 127.0.0.1\nLOG_DIRECTORY = " << tmp.path()
        << "\nMUNGE_SOCKET = " << socket << "\n";
    setenv("ZORVA_MASTER_CONFIG", (tmp / "Zorva.cfg").c_str(), 1);
    Listing refused = list(QUERY_ALL, {});
    EXPECT_EQ(refused.count, 0);
    EXPECT_EQ(refused.err, ZV_QUERY_NO_CREDENTIAL);
    std::string printed = errorText();
    const std::string lead = "no credential for the request from the munged at " + socket + ": ";
    size_t at = printed.find(lead);
    ASSERT_NE(at, std::string::npos) << printed;
    // The munge library's reason follows.
    at += lead.size();
    EXPECT_TRUE(at < printed.size() && !std::isspace(static_cast<unsigned char>(printed[at])))
        << printed;
    unsetenv("ZORVA_MASTER_CONFIG");
}

// With the query helper enabled the central manager hands each query over
// and the helper answers from its mirror: the same jobs, owners, states and
// steps as the central manager's own answer once the helper is gone.
TEST(QueryInterface, WithTheHelperTheJobsAreTheSame) {
    if (getuid() != 0) GTEST_SKIP() << "handing a query over takes root";
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // The helper's refresh comes over the Unix socket, from this host by its
    // name; its rebuild is logged under D_TRANSACTION.
    StandinCluster c(TestMunged::configLine() +
                     "CENTRAL_MANAGER_LIST = 127.0.0.1\nCM_DEBUG = D_ALWAYS D_DETAIL D_JOBQUEUE "
                     "D_TRANSACTION\n");
    c.addMachine(host);
    c.extra_env = {"QRYHELPER_ENABLED=1", "QRYHELPER_INTERVAL=1"};
    ASSERT_TRUE(c.startMachine()) << c.report();
    ASSERT_TRUE(c.startSchedd("big /bin/true\nbig /bin/true\n"));
    ASSERT_TRUE(c.logShows("enqueue_step 127.0.0.1.2.0.\n")) << c.report();
    // Started once both jobs are held: its first whole refresh mirrors them.
    const std::string helper_log = c.log() + ".qryhelper";
    DaemonRun helper(builtProgram("Zorva_qryhelper"),
                     std::vector<std::string>{"-f", "-c", c.tmp / "comm"}, c.env(),
                     c.tmp / "helper.out");
    auto helperReport = [&] { return "helper:\n" + readFile(helper_log) + "\n" + c.report(); };
    ASSERT_TRUE(StandinCluster::shows(helper_log, "Update jobpath and global_steppath: END.\n"))
        << helperReport();
    setenv("ZORVA_MASTER_CONFIG", (c.tmp / "Zorva.cfg").c_str(), 1);

    const std::string one = "127.0.0.1.1 " + c.user + ": 127.0.0.1.1.0/0";
    const std::string two = "127.0.0.1.2 " + c.user + ": 127.0.0.1.2.0/0";
    struct Case {
        const char *name;
        int flag;
        std::vector<std::string> names;
        std::vector<std::string> jobs;
        int err;
    } cases[] = {
        {"every job", QUERY_ALL, {}, {one, two}, 0},
        {"the owner's jobs", QUERY_USER, {c.user}, {one, two}, 0},
        {"a user with no job", QUERY_USER, {"zvq_no_jobs_here"}, {}, ZV_QUERY_NOTHING},
        {"a job by its identifier", QUERY_JOBID, {"127.0.0.1.2"}, {two}, 0},
    };
    std::vector<Listing> by_helper;
    for (const Case &k : cases) {
        by_helper.push_back(list(k.flag, k.names));
        EXPECT_EQ(by_helper.back().jobs, k.jobs) << k.name << "\n" << errorText() << helperReport();
        EXPECT_EQ(by_helper.back().err, k.err) << k.name;
    }
    const std::string answered = "Enter QueryJobs::do_command for QRYHELPER, pass = 1.\n";
    EXPECT_EQ(countOf(readFile(helper_log), answered), std::size(cases)) << helperReport();

    ASSERT_EQ(StandinCluster::stop(helper), 0) << readFile(c.tmp / "helper.out");
    for (size_t i = 0; i < std::size(cases); i++) {
        Listing own = list(cases[i].flag, cases[i].names);
        EXPECT_EQ(own.jobs, by_helper[i].jobs) << cases[i].name << "\n" << c.report();
        EXPECT_EQ(own.count, by_helper[i].count) << cases[i].name;
        EXPECT_EQ(own.err, by_helper[i].err) << cases[i].name;
    }
    EXPECT_EQ(countOf(readFile(helper_log), answered), std::size(cases));
    EXPECT_EQ(countOf(c.logText(), "Cannot connect to query helper daemon at "), std::size(cases))
        << c.logText();
    StandinCluster::stop(*c.schedd);
    StandinCluster::stop(*c.startd);
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

}  // namespace
