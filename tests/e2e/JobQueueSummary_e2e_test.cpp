// The job queue summaries of the public query calls against the real
// central manager of a local cluster: the whole queue and per owner, with
// the counts of two steps that wait.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "lib/api/zvapi.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMunged.h"

namespace {

std::string errorText() {
    LogCapture log;
    zv_error(nullptr, 1);
    return log->text().c_str();
}

// "name: running pending waiting held preempted" of each summary.
std::vector<std::string> summaries(int flag, int &err) {
    std::vector<std::string> lines;
    void *q = zv_query(JOBQ_SUMMARY);
    if (q == nullptr || zv_set_request(q, flag, nullptr, ALL_DATA) != 0) {
        zv_deallocate(q);
        return lines;
    }
    int count = 0;
    for (void *s = zv_get_objs(q, ZV_CM, nullptr, &count, &err); s != nullptr; s = zv_next_obj(q)) {
        char *name = nullptr;
        zv_get_data(s, ZV_JobSummaryName, &name);
        std::string line = std::string(name != nullptr ? name : "<none>") + ":";
        free(name);
        for (ZVAPI_Specification code :
             {ZV_JobSummaryRunningCount, ZV_JobSummaryPendingCount, ZV_JobSummaryWaitingCount,
              ZV_JobSummaryHeldCount, ZV_JobSummaryPreemptedCount}) {
            int n = -1;
            zv_get_data(s, code, &n);
            line += " " + std::to_string(n);
        }
        lines.push_back(line);
    }
    zv_deallocate(q);
    return lines;
}

TEST(JobQueueSummary, TheCentralManagerCountsTheQueueAndEachOwner) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine() + "CENTRAL_MANAGER_LIST = 127.0.0.1\n");
    ASSERT_TRUE(c.startNegotiator()) << c.report();
    ASSERT_TRUE(c.startStartd());
    // No machine serves the class big: both jobs stay idle.
    ASSERT_TRUE(c.startSchedd("big /bin/true\nbig /bin/true\n"));
    ASSERT_TRUE(c.logShows("enqueue_step 127.0.0.1.2.0.\n")) << c.report();
    setenv("ZORVA_MASTER_CONFIG", (c.tmp / "Zorva.cfg").c_str(), 1);

    const struct {
        const char *name;
        int flag;
        std::vector<std::string> lines;
    } cases[] = {
        {"the whole queue", QUERY_ALL, {": 0 0 2 0 0"}},
        {"per owner", QUERY_USER, {c.user + ": 0 0 2 0 0"}},
        {"per class", QUERY_CLASS, {"big: 0 0 2 0 0"}},
    };
    for (const auto &k : cases) {
        int err = 1;
        EXPECT_EQ(summaries(k.flag, err), k.lines) << k.name << "\n" << errorText() << c.report();
        EXPECT_EQ(err, 0) << k.name;
    }
    StandinCluster::stop(*c.schedd);
    StandinCluster::stop(*c.startd);
    StandinCluster::stop(*c.negotiator);
}

}  // namespace
