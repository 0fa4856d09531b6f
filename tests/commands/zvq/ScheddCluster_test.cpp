// zvq's job-queue daemon targets and resource statistics against a local
// cluster: the real central manager and the two stand-ins. The central
// manager says where each job lives (147), the job-queue stand-in answers
// the job query of those jobs itself, and the execution stand-in gives the
// figures of a running step on its machine. The configuration is read once per process,
// as a tool reads it: each test runs in a process of its own (ctest).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvq/ZvqOstrabStat.h"
#include "commands/zvq/ZvqSchedd.h"
#include "commands/zvq/ZvqState.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "platform/zvapi/api/ZvQuery.h"
#include "standins/RunClient.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMunged.h"

namespace {

std::vector<char *> listOf(std::vector<std::string> &words) {
    std::vector<char *> list;
    for (std::string &w : words) list.push_back(w.data());
    list.push_back(nullptr);
    return list;
}

// The step ids the job-queue daemon of host answers for the record's jobs
// and steps, "id/state" each.
std::string askDaemon(const ZVQ_SCHEDD_RECORD &r) {
    ZvQueryJobs q;
    if (r.job_list != nullptr) {
        EXPECT_EQ(q.setRequest(QUERY_JOBID, r.job_list, ALL_DATA, CmdParms::CMD_FROM_USER), 0);
    }
    if (r.step_list != nullptr) {
        EXPECT_EQ(q.setRequest(QUERY_STEPID, r.step_list, ALL_DATA, CmdParms::CMD_FROM_USER), 0);
    }
    int count = 0, err = 0;
    std::string seen;
    for (QueryObject *o = q.getObjs(ZV_SCHEDD, r.schedd_host, count, err); o != nullptr;
         o = q.nextObj()) {
        Job::step_cursor_t at = nullptr;
        for (JobStep *js = o->job()->getFirstJobStep(at); js != nullptr;
             js = o->job()->getNextJobStep(at)) {
            auto *step = dynamic_cast<Step *>(js);
            seen += std::string(seen.empty() ? "" : " ") + step->id() + "/" +
                    std::to_string(step->state());
        }
    }
    return seen.empty() ? std::to_string(err) : seen;
}

TEST(ScheddCluster, TheDaemonHoldingTheJobsIsAskedForThem) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine() + "CENTRAL_MANAGER_LIST = 127.0.0.1\n");
    ASSERT_TRUE(c.startMachine()) << c.report();
    // No machine serves the class big: both jobs stay idle.
    ASSERT_TRUE(c.startSchedd("big /bin/true\nbig /bin/true\n"));
    ASSERT_TRUE(c.logShows("enqueue_step 127.0.0.1.2.0.\n")) << c.report();
    setenv("ZORVA_MASTER_CONFIG", (c.tmp / "Zorva.cfg").c_str(), 1);
    MyName = "zvq";

    std::vector<std::string> jobs = {"127.0.0.1.2", "127.0.0.1.9"}, steps = {"127.0.0.1.1.0"};
    std::vector<char *> job_list = listOf(jobs), step_list = listOf(steps);
    ZVQ_SCHEDD_RECORD **records =
        CreateScheddRecords(job_list.data(), step_list.data(), nullptr, nullptr);
    ASSERT_NE(records, nullptr);
    ASSERT_NE(records[0], nullptr) << c.report();
    EXPECT_STREQ(records[0]->schedd_host, "127.0.0.1");
    ASSERT_NE(records[0]->job_list, nullptr);
    EXPECT_STREQ(records[0]->job_list[0], "127.0.0.1.2");
    EXPECT_EQ(records[0]->job_list[1], nullptr);
    ASSERT_NE(records[0]->step_list, nullptr);
    EXPECT_STREQ(records[0]->step_list[0], "127.0.0.1.1.0");
    EXPECT_EQ(records[1], nullptr);
    EXPECT_EQ(askDaemon(*records[0]), "127.0.0.1.1.0/0 127.0.0.1.2.0/0") << c.report();
    FreeScheddRecords(records);

    ASSERT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    ASSERT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
    StandinCluster::stop(*c.startd);
    unsetenv("ZORVA_MASTER_CONFIG");
}

TEST(ScheddCluster, ARunningStepHasTheFiguresOfEachOfItsMachines) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine() + "CENTRAL_MANAGER_LIST = 127.0.0.1\n");
    ASSERT_TRUE(c.startMachine()) << c.report();
    ASSERT_TRUE(c.startSchedd("small /bin/sleep 120\n"));
    ASSERT_TRUE(c.scheddShows("step 127.0.0.1.1.0 runs as pid")) << c.report();
    setenv("ZORVA_MASTER_CONFIG", (c.tmp / "Zorva.cfg").c_str(), 1);
    MyName = "zvq";
    set_rc(0);

    ZvQueryJobs jobs;
    ASSERT_EQ(jobs.setRequest(QUERY_ALL, nullptr, ALL_DATA, CmdParms::CMD_FROM_USER), 0);
    std::string shown;
    // The central manager hears that the step runs after the stand-in does.
    ASSERT_TRUE(waitUntil(
        [&] {
            LogCapture log;
            ProcessJobsForOstrabStat(&jobs);
            shown = log->text().c_str();
            return shown.find("\tResource: CPU\n") != std::string::npos;
        },
        StandinCluster::DEADLINE))
        << shown << c.report();
    EXPECT_EQ(shown.rfind("===== Job Step 127.0.0.1.1.0 =====\n127.0.0.1:\n\tResource: CPU\n", 0),
              0u)
        << shown;
    EXPECT_NE(shown.find("\tResource: Large Page Memory\n\t\tsnapshot: "), std::string::npos)
        << shown;
    EXPECT_EQ(get_rc(), 0);

    // Ended here, so that the stand-ins stop without waiting for it.
    std::string why;
    EXPECT_TRUE(signalRun(c.run_port, "127.0.0.1.1.0", RUN_END, why)) << why;
    ASSERT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    ASSERT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
    StandinCluster::stop(*c.startd);
    unsetenv("ZORVA_MASTER_CONFIG");
}

}  // namespace
