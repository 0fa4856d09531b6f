// The -S listing over the fixture back-end: one line per summary, the
// "Total" line, and the no-status line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvq/ZvqState.h"
#include "commands/zvq/ZvqSummary.h"
#include "platform/zvapi/api/ZvQuery.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/platform/api/QueryReplyTestSummaries.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

using query_test::SummaryShape;

// Each case is served by a summary file on disk rather than a live central manager: the file is
// written, the fixture environment variable points the query at it, and getObjs reads the answer
// back as objects. DisplayJobSummaryInfo then turns those objects into log lines, which are
// compared whole, newline included. The fixture supplies the temporary directory, the
// configuration and the program name that the printed messages start with.
class SummaryListing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        ASSERT_EQ(readTestConfiguration("CENTRAL_MANAGER_LIST = cm1\n"), 0);
        MyName = "zvq";
    }
    // The variable belongs to the process, so it would otherwise still redirect queries in tests
    // that run later.
    void TearDown() override { unsetenv(ZV_QUERY_FIXTURE_ENV); }

    // The lines the listing prints for that answer.
    std::vector<std::string> listing(const std::vector<SummaryShape> &answer, int query_kind,
                                     bool catalogue) {
        std::string path = tmp / "answer";
        EXPECT_TRUE(query_test::writeSummaryFile(path, answer));
        setenv(ZV_QUERY_FIXTURE_ENV, path.c_str(), 1);
        ZvQueryJobQueueSummary q;
        // Just the total kind asks for everything; the group and class cases also send a user
        // request, since the kind that shapes the listing is the one handed to
        // DisplayJobSummaryInfo.
        EXPECT_EQ(q.setRequest(query_kind == QRY_TOTAL ? QUERY_ALL : QUERY_USER, nullptr, ALL_DATA,
                               CmdParms::CMD_FROM_USER),
                  0);
        int count = 0, err = 0;
        QueryObject *first = q.getObjs(ZV_CM, nullptr, count, err);
        // Capture starts after the query, so the returned lines hold what the display prints and
        // nothing the query logged.
        LogCapture log;
        if (catalogue) log->openCatalog(ZVQ_CATALOG_DIR "/zorva.cat");
        DisplayJobSummaryInfo(&q, first, count, query_kind);
        return log->lines();
    }

    TempDir tmp;
};

// The counts in a shape run in the order running, pending, waiting, held, preempted, so alice's 1,
// 1, 2, 0, 0 gives 4 steps. In the 32-bit case 2147483647 + 1 prints as 2147483647: the total
// stays at the largest int instead of wrapping.
TEST_F(SummaryListing, LinesPerSummaryThenTheTotal) {
    const std::string none = "zvq: There is currently no job status to report.\n";
    const struct {
        const char *name;
        std::vector<SummaryShape> answer;
        int query_kind;
        std::vector<std::string> lines;
    } cases[] = {
        {"per user",
         {{"alice", 1, 1, 2, 0, 0}, {"bob", 0, 0, 1, 2, 3}},
         QRY_USER,
         {"alice: 4 job steps in queue, 2 waiting, 1 pending, 1 running, 0 held, 0 preempted.\n",
          "bob: 6 job steps in queue, 1 waiting, 0 pending, 0 running, 2 held, 3 preempted.\n",
          "Total: 10 job steps in queue, 3 waiting, 1 pending, 1 running, 2 held, 3 "
          "preempted.\n"}},
        {"the total alone",
         {{"", 2, 0, 5, 1, 0}},
         QRY_TOTAL,
         {"Total: 8 job steps in queue, 5 waiting, 0 pending, 2 running, 1 held, 0 preempted.\n"}},
        {"sums beyond 32 bits",
         {{"a", 2147483647, 0, 0, 0, 0}, {"b", 0, 0, 1, 0, 0}},
         QRY_GROUP,
         {"a: 2147483647 job steps in queue, 0 waiting, 0 pending, 2147483647 running, 0 held, "
          "0 preempted.\n",
          "b: 1 job steps in queue, 1 waiting, 0 pending, 0 running, 0 held, 0 preempted.\n",
          "Total: 2147483647 job steps in queue, 1 waiting, 0 pending, 2147483647 running, 0 "
          "held, 0 preempted.\n"}},
        {"nothing counted", {{"", 0, 0, 0, 0, 0}}, QRY_TOTAL, {none}},
        {"no summary", {}, QRY_CLASSES, {none}},
    };
    for (const auto &c : cases) {
        for (bool catalogue : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (catalogue ? ", with the catalogue" : ""));
            EXPECT_EQ(listing(c.answer, c.query_kind, catalogue), c.lines);
        }
    }
}

}  // namespace
