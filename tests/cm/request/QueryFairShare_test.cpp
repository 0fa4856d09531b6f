// The fair-share query: the refusals in their order, and the reply's layout
// for an administrator under the backfill scheduler with fair share on.
#include "cm/request/QueryFairShare.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// The handler takes the requester from the socket, which is this process's user. Putting this name
// into ZORVA_ADMIN is therefore what makes the test an administrator.
std::string myName() {
    return getpwuid(getuid())->pw_name;
}

// A negative status is a refusal and is followed by the ending integer alone. From 0 upwards the
// settings and the five vectors come in between. The default of 1 is also a value a test expects,
// so check whole before trusting status.
struct Reply {
    int status = 1;
    int time = 0, total = -1, interval = -1;
    Vector<string> names;
    Vector<int> types, allocated, used, used_hx;
    int ending = -1;
    bool whole = false;
};

class QueryFairShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        // The log capture is made before the cm and dropped after it, so it covers the cm's
        // construction and destruction.
        log = std::make_unique<LogCapture>(DBG_ALWAYS);
        process = std::make_unique<cm>();
    }
    void TearDown() override {
        // The table is reached through process and has to be deleted before the reset.
        delete process->globalCMFairShareHashtable;
        process.reset();
        log.reset();
    }
    // SetUp reads no configuration, so each test calls this before its query. The three parameters
    // are the ones the refusals depend on; the interval is fixed at 24.
    void configure(const std::string &admins, const char *scheduler, int total_shares) {
        ASSERT_EQ(
            readTestConfiguration("ZORVA_ADMIN = " + admins + "\nSCHEDULER_TYPE = " + scheduler +
                                  "\nFAIR_SHARE_TOTAL_SHARES = " + std::to_string(total_shares) +
                                  "\nFAIR_SHARE_INTERVAL = 24\n"
                                  "user default {\n}\ngroup default {\n}\n"
                                  "class default {\n}\n"),
            0);
    }
    Reply query(int flags, const char *user = nullptr) {
        Reply r;
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ZvStream tool(new FileDesc(fds[1]));
        tool.encode();
        int version = ZV_PROTOCOL_VERSION;
        int word = zv_route_word(ZV_XactAPI, ZV_XactCM, QueryFairShareCmd);
        QueryParms p(CmdParms::CMD_FROM_USER);
        p.flag = flags;
        // Without a user the list stays empty, which suits QUERY_ALL.
        if (user != nullptr) p.user_list.insert(string(user));
        EXPECT_TRUE(tool.route(version) && tool.route(word) && Element::route(tool, &p) &&
                    tool.endofrecord(TRUE));
        {
            ZvStream s(new FileDesc(fds[0]));
            s.decode();
            int v = 0, w = 0;
            EXPECT_TRUE(s.route(v) && s.route(w));
            s.routeFlag(w);
            CommandDriver<QueryFairShareInboundTransaction>::run(s, &peer, nullptr);
        }
        tool.decode();
        if (!tool.route(r.status)) return r;
        // The settings and vectors are read only when status says they were sent. After a refusal
        // such as -41 the next item is already the ending integer, and reading a time there would
        // misread it.
        if (r.status >= 0 &&
            !(tool.route(r.time) && tool.route(r.total) && tool.route(r.interval) &&
              tool.route(r.names) && tool.route(r.types) && tool.route(r.allocated) &&
              tool.route(r.used) && tool.route(r.used_hx)))
            return r;
        int type = 0;
        r.whole = tool.route(type) && type == ZV_IntegerType && tool.route(r.ending);
        return r;
    }

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<cm> process;
    Machine peer{"tool.example"};
};

// The first row fails on all three counts and still gets -41, so the administrator check comes
// first. An administrator gets -39 for the wrong scheduler, and -40 when the scheduler fits but
// there are no shares.
TEST_F(QueryFairShareTest, RefusalsInTheirOrder) {
    struct Case {
        bool administrator;
        const char *scheduler;
        int total_shares;
        int status;
    } cases[] = {
        {false, "API", 0, -41},
        {false, "BACKFILL", 100, -41},
        {true, "API", 100, -39},
        {true, "BACKFILL", 0, -40},
    };
    for (const Case &c : cases) {
        // The same cm is configured anew for each row, so a row must not rely on settings of the
        // one before.
        configure(c.administrator ? myName() : "someone_else", c.scheduler, c.total_shares);
        Reply r = query(QUERY_ALL);
        EXPECT_EQ(r.status, c.status) << c.scheduler << " " << c.total_shares;
        EXPECT_TRUE(r.whole) << c.status;
        // The ending integer tells whether the requester is an administrator, 1 or 0, and comes
        // even after a refusal.
        EXPECT_EQ(r.ending, c.administrator ? 1 : 0) << c.status;
    }
}

TEST_F(QueryFairShareTest, AUserWithoutAnEntryGetsTheSettingsAndEmptyVectors) {
    configure(myName(), "BACKFILL", 100);
    // Taken before the query, so the time in the reply cannot be earlier.
    time_t before = time(nullptr);
    Reply r = query(QUERY_USER, "nobody_here");
    ASSERT_TRUE(r.whole);
    // A name without an entry is not a refusal: the status is 0, not negative.
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(r.time, before);
    EXPECT_EQ(r.total, 100);
    EXPECT_EQ(r.interval, 24);
    // The vectors hold different element types; pointers to their common base let one loop check
    // all five sizes.
    for (GenericVector *v : std::initializer_list<GenericVector *>{&r.names, &r.types, &r.allocated,
                                                                   &r.used, &r.used_hx})
        EXPECT_EQ(v->size(), 0);
    EXPECT_EQ(r.ending, 1);
}

TEST_F(QueryFairShareTest, AllEntries) {
    configure(myName(), "BACKFILL", 100);
    // The entry goes straight into the table of the cm, so the query has one record to report
    // without any job having run.
    auto *rec = new FairShareData(string("ann"), FairShareData::FS_USER, 5.0, 0.0, 0);
    process->globalCMFairShareHashtable->insert(rec, "test");
    Reply r = query(QUERY_ALL);
    ASSERT_TRUE(r.whole);
    ASSERT_EQ(r.status, 1);
    ASSERT_EQ(r.names.size(), 1);
    EXPECT_STREQ(r.names[0].c_str(), "ann");
    EXPECT_EQ(r.types[0], FairShareData::FS_USER);
    // The usage vectors are parallel to names, one value per entry; only their lengths are
    // compared.
    EXPECT_EQ(r.used.size(), 1);
    EXPECT_EQ(r.used_hx.size(), 1);
}

}  // namespace
