// The public query calls over the fixture back-end (an answer recorded as it
// comes over a connection), their refusals, and where a query goes.
#include "platform/zvapi/api/ZvQuery.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lib/api/zvapi.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "platform/zvapi/api/QueryConfig.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/platform/api/QueryReplyTestJobs.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

using query_test::writeJobFile;

// The socket path names nothing, so a query that needs a credential fails, and the tests look for
// this very path in the error text and in the query target. Of the two central managers the first,
// cm1, is the one a query falls back on.
const char *const SETTINGS =
    "MUNGE_SOCKET = /nonexistent/munge.socket\nCENTRAL_MANAGER_LIST = cm1 cm2\n";

// Gives each test its own folder, a freshly read configuration and an environment without the two
// variables that steer a query. Tests may change those variables freely, but only the ones named
// here are cleared again.
class ZvQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        // LOG_DIRECTORY is the test's own folder, so a central manager record file written there
        // is the one a query finds. The east stanza carries a port of its own, which lets a test
        // tell a cluster's port from the default one.
        ASSERT_EQ(readTestConfiguration(std::string(SETTINGS) + "LOG_DIRECTORY = " + tmp.path() +
                                        "\ncluster east {\n  CENTRAL_MANAGER_HOST = east-cm\n"
                                        "  CENTRAL_MANAGER_PORT = 9700\n}\n"),
                  0);
        // The environment belongs to the whole process and may come from the calling shell. A
        // value left there would send the queries of this test to another answer or another
        // cluster, so it is cleared before the test as well as after it.
        unsetenv(ZV_QUERY_FIXTURE_ENV);
        unsetenv("ZV_CLUSTER_LIST");
    }
    void TearDown() override {
        unsetenv(ZV_QUERY_FIXTURE_ENV);
        unsetenv("ZV_CLUSTER_LIST");
    }
    // Every query of the test reads this answer.
    void answerWith(const std::vector<query_test::JobShape> &jobs, int ending = 0) {
        // The file is written before the variable points to it. The ending is the code recorded
        // with the answer: 0 for a normal end, other values for a refusal by the answering side.
        ASSERT_TRUE(writeJobFile(fixture(), jobs, ending));
        setenv(ZV_QUERY_FIXTURE_ENV, fixture().c_str(), 1);
    }
    std::string fixture() const { return tmp / "answer"; }
    // What zv_error prints.
    static std::string errorText(int level = 1) {
        // The capture has to exist before zv_error prints. The text is copied into the returned
        // std::string before the capture is destroyed.
        LogCapture log;
        zv_error(nullptr, level);
        return log->text().c_str();
    }

    TempDir tmp;
};

std::string text(void *object, ZVAPI_Specification code) {
    char *t = nullptr;
    if (zv_get_data(object, code, &t) != 0 || t == nullptr) return "<none>";
    std::string copy = t;
    free(t);
    return copy;
}

// The two negative results differ on purpose: -100 means that the call failed, -1 that it reported
// success but wrote no number.
int number(void *object, ZVAPI_Specification code) {
    int n = -1;
    return zv_get_data(object, code, &n) == 0 ? n : -100;
}

// Turns each job into one line, so that a single comparison covers names, counts, states and
// order. Alice's job with two steps becomes "qh.1 alice qh 2: qh.1.0/0 qh.1.1/17".
TEST_F(ZvQueryTest, TheCallsWalkEveryJobAndItsSteps) {
    answerWith({{"alice", 2}, {"bob", 1}});
    void *q = zv_query(JOBS);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(zv_set_request(q, QUERY_ALL, nullptr, ALL_DATA), 0);
    // Both start with values the call has to replace: a count left at -1 or an err left at 1 would
    // fail the checks below.
    int count = -1, err = 1;
    void *job = zv_get_objs(q, ZV_CM, nullptr, &count, &err);
    ASSERT_NE(job, nullptr) << errorText();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(err, 0);
    std::vector<std::string> seen;
    // zv_get_objs has already returned the first job, so zv_next_obj is called only after the body
    // has used it; null ends the walk.
    for (; job != nullptr; job = zv_next_obj(q)) {
        std::string line = text(job, ZV_JobName) + " " + text(job, ZV_JobOwner) + " " +
                           text(job, ZV_JobSubmitHost) + " " +
                           std::to_string(number(job, ZV_JobStepCount)) + ":";
        void *step = nullptr;
        ASSERT_EQ(zv_get_data(job, ZV_JobGetFirstStep, &step), 0);
        // The next step is asked of the job, not of the step, because the job keeps the position.
        // Going past the last step is no error: the call returns 0 and sets the pointer to null,
        // which ends the loop.
        while (step != nullptr) {
            line += " " + text(step, ZV_StepID) + "/" + std::to_string(number(step, ZV_StepState));
            ASSERT_EQ(zv_get_data(job, ZV_JobGetNextStep, &step), 0);
        }
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"qh.1 alice qh 2: qh.1.0/0 qh.1.1/17",
                                              "qh.2 bob qh 1: qh.2.0/0"}));
    // Freeing the objects ends the walk but not the query itself: q can still be asked for a next
    // object, answers null, and needs its own zv_deallocate.
    EXPECT_EQ(zv_free_objs(q), 0);
    EXPECT_EQ(zv_next_obj(q), nullptr);
    EXPECT_EQ(zv_deallocate(q), 0);
}

// A failed zv_get_data leaves the caller's value as it was.
TEST_F(ZvQueryTest, AFailedGetDataLeavesTheValueUntouched) {
    answerWith({{"alice", 1}});
    void *q = zv_query(JOBS);
    ASSERT_EQ(zv_set_request(q, QUERY_ALL, nullptr, ALL_DATA), 0);
    int count = 0, err = 0;
    void *job = zv_get_objs(q, ZV_CM, nullptr, &count, &err);
    ASSERT_NE(job, nullptr);
    // A real step is needed as the wrong kind of object for a job code. Job and step both come
    // from the query's answer, so q is released only after the last case.
    void *step = nullptr;
    ASSERT_EQ(zv_get_data(job, ZV_JobGetFirstStep, &step), 0);
    struct Case {
        const char *name;
        void *object;
        ZVAPI_Specification code;
    } cases[] = {
        {"a step code of a job", job, ZV_StepID},
        {"a job code of a step", step, ZV_JobName},
        {"a machine code of a job", job, ZV_MachineName},
        {"a code with no number", job, static_cast<ZVAPI_Specification>(99999)},
        {"no object", nullptr, ZV_JobName},
    };
    for (const Case &c : cases) {
        // The address of a local variable is a value the call could not produce by itself, so any
        // write to out, even of null, is noticed.
        char sentinel = 0;
        char *out = &sentinel;
        EXPECT_NE(zv_get_data(c.object, c.code, &out), 0) << c.name;
        EXPECT_EQ(out, &sentinel) << c.name;
    }
    // A missing place for the value is refused too, even though object and code fit together.
    EXPECT_NE(zv_get_data(job, ZV_JobName, nullptr), 0);
    zv_deallocate(q);
}

TEST_F(ZvQueryTest, SelectionsTheQueryCannotTakeAreRefused) {
    char user[] = "alice";
    // A name list is an array of char pointers ended by null. A list holding only that null is
    // therefore empty, which is a separate case from having no list at all.
    char *one[] = {user, nullptr};
    char *none[] = {nullptr};
    // The list points into this string's buffer, so the string has to live as long as the loop
    // that uses it.
    std::string long_name(5000, 'x');
    char *too_long[] = {long_name.data(), nullptr};
    struct Case {
        const char *name;
        int flags;
        char **names;
        // Kept as an int so that the table can hold 7, which is not a filter; the cast happens at
        // the call.
        int filter;
    } cases[] = {
        {"no flag", 0, nullptr, ALL_DATA},
        {"two flags at once", QUERY_USER | QUERY_CLASS, one, ALL_DATA},
        {"a flag a job query does not take", QUERY_ENERGY, one, ALL_DATA},
        {"a name list that is null", QUERY_USER, nullptr, ALL_DATA},
        {"a name list that is empty", QUERY_USER, none, ALL_DATA},
        {"a name beyond its length", QUERY_USER, too_long, ALL_DATA},
        {"a filter that is none", QUERY_ALL, nullptr, 7},
    };
    void *q = zv_query(JOBS);
    ASSERT_NE(q, nullptr);
    for (const Case &c : cases) {
        EXPECT_LT(zv_set_request(q, c.flags, c.names, static_cast<DataFilter>(c.filter)), 0)
            << c.name;
        // The error is read after each refusal, so every case has to leave a text of its own that
        // mentions the query.
        EXPECT_NE(errorText().find("query"), std::string::npos) << c.name;
    }
    // Nothing was selected: the query refuses to go.
    int count = 0, err = 0;
    EXPECT_EQ(zv_get_objs(q, ZV_CM, nullptr, &count, &err), nullptr);
    EXPECT_EQ(err, ZV_QUERY_BAD_REQUEST);
    // The same query object takes a valid request after seven refused ones, so a refusal does not
    // spoil it for later use.
    ASSERT_EQ(zv_set_request(q, QUERY_USER, one, STATUS_LINE), 0);
    // The handle is looked at as the ZvQuery behind it, since the public calls offer no way to
    // read the stored selection back.
    auto *query = static_cast<ZvQuery *>(q);
    EXPECT_EQ(query->queryParms.flag, QUERY_USER);
    ASSERT_EQ(query->queryParms.user_list.size(), 1);
    EXPECT_STREQ(query->queryParms.user_list[0].c_str(), "alice");
    // Both the flag and the names have to go; a name left behind would be added to the next
    // selection.
    query->resetRequest();
    EXPECT_EQ(query->queryParms.flag, 0);
    EXPECT_EQ(query->queryParms.user_list.size(), 0);
    zv_deallocate(q);
}

// An answer of nothing, or of no requester, gives no object and its code;
// an answer the back-end cannot read is a failure with its reason.
TEST_F(ZvQueryTest, AnswersWithoutObjectsGiveTheirCodes) {
    // The explicit length of 11 covers four leading bytes and the seven letters. Without it the
    // string would end at the first zero byte. Fewer bytes follow than the fragment announces,
    // which is what the reader has to notice.
    std::ofstream(tmp / "cut") << std::string("\x80\x00\x00\x10partial", 11);
    std::vector<char> record = query_test::jobRecord({{"alice", 1}});
    // A complete, readable record with a single byte too many: the reader must not ignore what
    // follows the end.
    record.push_back('x');
    std::ofstream(tmp / "more", std::ios::binary).write(record.data(), record.size());
    struct Case {
        const char *name;
        // Either the path of a file to read or "empty:N", which stands for an answer without jobs
        // that ends with code N.
        std::string fixture;
        int err;
        int user_error;
        const char *reason;
    } cases[] = {
        {"no job", "empty:0", ZV_QUERY_NOTHING, 0, ""},
        {"an unverified requester", "empty:2", ZV_QUERY_NOT_AUTHORISED, 1, ""},
        {"a query for administrators only", "empty:3", ZV_QUERY_ADMIN_ONLY, 0, ""},
        {"a cut-off answer", tmp / "cut", ZV_QUERY_BAD_REPLY, 0, "ends inside a fragment"},
        {"bytes after the answer", tmp / "more", ZV_QUERY_BAD_REPLY, 0, "bytes after its record"},
        {"no such file", tmp / "none", ZV_QUERY_BAD_REPLY, 0, "cannot be opened"},
    };
    for (const Case &c : cases) {
        std::string file = c.fixture;
        if (file.rfind("empty:", 0) == 0) {
            // The offset 6 skips "empty:", so "empty:2" writes an answer without jobs and with
            // ending 2, which has to come back as ZV_QUERY_NOT_AUTHORISED.
            ASSERT_TRUE(writeJobFile(fixture(), {}, std::atoi(file.c_str() + 6)));
            file = fixture();
        }
        setenv(ZV_QUERY_FIXTURE_ENV, file.c_str(), 1);
        // The class is used directly, not through zv_query, because userError is checked as well.
        // A new object for each case keeps one result from reaching the next.
        ZvQueryJobs q;
        ASSERT_EQ(q.setRequest(QUERY_ALL, nullptr, ALL_DATA, CmdParms::CMD_FROM_USER), 0);
        int count = -1, err = 0;
        EXPECT_EQ(q.getObjs(ZV_CM, nullptr, count, err), nullptr) << c.name;
        EXPECT_EQ(count, 0) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
        EXPECT_EQ(q.userError, c.user_error) << c.name;
        // Only the unreadable answers carry a reason. Their message must also name the file, so
        // that a user can tell which answer was bad.
        if (*c.reason != '\0') {
            std::string printed = errorText();
            EXPECT_NE(printed.find(c.reason), std::string::npos) << c.name << ": " << printed;
            EXPECT_NE(printed.find(file), std::string::npos) << c.name << ": " << printed;
        }
    }
}

// Without a fixture the query goes to the central manager, with a
// credential first: a munged that cannot be reached fails it with its
// reason.
TEST_F(ZvQueryTest, AMungedOutOfReachFailsTheQueryWithItsReason) {
    // SetUp removed the fixture variable, so this query takes the real way and needs a credential
    // before anything else.
    void *q = zv_query(JOBS);
    ASSERT_EQ(zv_set_request(q, QUERY_ALL, nullptr, ALL_DATA), 0);
    int count = 0, err = 0;
    EXPECT_EQ(zv_get_objs(q, ZV_CM, nullptr, &count, &err), nullptr);
    EXPECT_EQ(err, ZV_QUERY_NO_CREDENTIAL);
    // Given an address, zv_error prints the error and also hands the object over. The caller then
    // owns it and deletes it, and the library must keep no pointer to it, which the lastError
    // check confirms.
    void *handed = nullptr;
    LogCapture log;
    zv_error(&handed, 1);
    std::string printed = log->text().c_str();
    EXPECT_NE(printed.find("no credential"), std::string::npos) << printed;
    EXPECT_NE(printed.find("/nonexistent/munge.socket"), std::string::npos) << printed;
    ASSERT_NE(handed, nullptr);
    // What is printed is the text of the handed object plus one end of line, so both ways of
    // getting the error agree.
    EXPECT_EQ(std::string(static_cast<ZvError *>(handed)->text().c_str()) + "\n", printed);
    delete static_cast<ZvError *>(handed);
    EXPECT_EQ(ZvQuery::lastError(), nullptr);
    zv_deallocate(q);
}

// Fixes the order in which the sources count: a cluster from ZV_CLUSTER_LIST wins over the record
// file, and the record file wins over the configured list. An empty cluster list counts as none,
// blanks around a recorded host are dropped, and a record that is no host name is passed over.
TEST_F(ZvQueryTest, TheCentralManagerOfAQuery) {
    struct Case {
        const char *name;
        const char *host;
        const char *record;   // the record file's text, or null for none
        const char *cluster;  // ZV_CLUSTER_LIST, or null
        const char *target;   // "host:port", or null for a failure
    } cases[] = {
        {"a host given", "given", "recorded\n", nullptr, "given"},
        {"the record file's host", nullptr, " recorded\n", nullptr, "recorded"},
        {"no record file", nullptr, nullptr, nullptr, "cm1"},
        {"a record that is no host name", nullptr, "a b;c\n", nullptr, "cm1"},
        {"an empty cluster list", nullptr, nullptr, "", "cm1"},
        {"a cluster's stanza", nullptr, "recorded\n", "east", "east-cm:9700"},
        {"a cluster not configured", nullptr, nullptr, "west", nullptr},
    };
    // Targets written without a port are expected on this port: "given" is compared as "given:"
    // followed by this number, while "east-cm:9700" stays as it is.
    const int port = ZvConfig::this_cluster->get_negotiator_stream_port();
    for (const Case &c : cases) {
        std::string record = tmp / QueryConfig::CM_RECORD_FILE;
        // The folder is shared by all cases, so the record of the case before has to go, or "no
        // record file" would still find one.
        unlink(record.c_str());
        if (c.record != nullptr) std::ofstream(record) << c.record;
        if (c.cluster != nullptr)
            setenv("ZV_CLUSTER_LIST", c.cluster, 1);
        else
            unsetenv("ZV_CLUSTER_LIST");
        QueryTarget t;
        string why;
        bool found = QueryConfig::centralManager(c.host, t, why);
        // An unknown cluster must not fall back on cm1, as that would ask the wrong cluster; it
        // fails and the reason names it.
        if (c.target == nullptr) {
            EXPECT_FALSE(found) << c.name;
            EXPECT_NE(std::string(why.c_str()).find("west"), std::string::npos) << c.name;
            continue;
        }
        ASSERT_TRUE(found) << c.name << ": " << why.c_str();
        std::string expected = c.target;
        if (expected.find(':') == std::string::npos) expected += ":" + std::to_string(port);
        EXPECT_EQ(t.host + ":" + std::to_string(t.port), expected) << c.name;
        EXPECT_EQ(t.munge_socket, "/nonexistent/munge.socket") << c.name;
    }
}

// A job query goes to a job-queue daemon only with its host; no other kind
// or daemon is asked that way.
TEST_F(ZvQueryTest, AJobQueueDaemonIsAskedOnlyForJobsAndWithItsHost) {
    // The expected codes show how far each query came. ZV_QUERY_NO_CREDENTIAL means that the
    // destination was accepted and only the missing munged stopped it; ZV_QUERY_BAD_REQUEST means
    // that the combination of kind, daemon and host was turned down first.
    struct Case {
        const char *name;
        QueryType type;
        ZV_Daemon daemon;
        const char *host;
        int err;
    } cases[] = {
        {"jobs of a named daemon", JOBS, ZV_SCHEDD, "jq1", ZV_QUERY_NO_CREDENTIAL},
        {"jobs of no host", JOBS, ZV_SCHEDD, nullptr, ZV_QUERY_BAD_REQUEST},
        {"machines of a job-queue daemon", MACHINES, ZV_SCHEDD, "jq1", ZV_QUERY_BAD_REQUEST},
        {"jobs of an execution daemon", JOBS, ZV_STARTD, "jq1", ZV_QUERY_BAD_REQUEST},
        {"jobs of a master", JOBS, ZV_MASTER, "jq1", ZV_QUERY_BAD_REQUEST},
    };
    for (const Case &c : cases) {
        void *q = zv_query(c.type);
        ASSERT_NE(q, nullptr) << c.name;
        ASSERT_EQ(zv_set_request(q, QUERY_ALL, nullptr, ALL_DATA), 0) << c.name;
        int count = -1, err = 0;
        EXPECT_EQ(zv_get_objs(q, c.daemon, const_cast<char *>(c.host), &count, &err), nullptr)
            << c.name;
        EXPECT_EQ(err, c.err) << c.name << ": " << errorText();
        EXPECT_EQ(count, 0) << c.name;
        zv_deallocate(q);
    }
    // Asks for the destination alone, because the failed credential above hides which host, port
    // and receiver the query would have used.
    QueryTarget t;
    string why;
    ASSERT_TRUE(QueryConfig::daemonOf(ZV_SCHEDD, "jq1", t, why)) << why.c_str();
    EXPECT_EQ(t.host + ":" + std::to_string(t.port),
              "jq1:" + std::to_string(ZvConfig::this_cluster->get_schedd_stream_port()));
    EXPECT_EQ(t.receiver, ZV_XactSchedd);
    EXPECT_EQ(t.munge_socket, "/nonexistent/munge.socket");
}

TEST_F(ZvQueryTest, AKindNotServedYetGivesNoQuery) {
    // No handle comes back, so there is nothing to deallocate; the reason is available through
    // zv_error all the same.
    EXPECT_EQ(zv_query(RESERVATIONS), nullptr);
    EXPECT_NE(errorText().find("is not built yet"), std::string::npos);
}

}  // namespace
