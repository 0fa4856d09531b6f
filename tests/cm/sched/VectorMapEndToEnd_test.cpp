// The vector map end to end, in process over loopback, under the backfill
// scheduler: a resource manager forwards the reports of four machines, three
// alike and one without the step's class; a job-queue daemon hands in a job;
// the map of its step holds the three, which form one machine group tested
// once. A later report changing one machine has the next build test only it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/machine/cmMachineGroup.h"
#include "lib/util/BitVector.h"
#include "tests/cm/sched/BackfillLoopback.h"
#include "tests/support/LogCapture.h"

namespace {

using VectorMapEndToEnd = BackfillLoopback;

TEST_F(VectorMapEndToEnd, ThreeAlikeMachinesAreMappedAsOneGroupAndAChangeIsTestedAlone) {
    std::vector<StartdReport> reports;
    for (const char *n : ALIKE) reports.push_back(StartdReport{n});
    reports.push_back(StartdReport{OTHER});
    report(reports);
    cmMachineGroup *group = machines[0]->getMachineGroup();
    ASSERT_NE(group, nullptr);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(machines[i]->getMachineGroup(), group) << machines[i]->name();
        EXPECT_TRUE(machines[i]->machine_flags & ON_SERVERPATH) << machines[i]->name();
    }
    EXPECT_NE(machines[3]->getMachineGroup(), group);

    cmStep *step = handIn(1, 1, 1);
    ASSERT_NE(step, nullptr);
    passReports();

    LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
    build(step);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(step->step_vector[0]->isSet(machines[i]->index_number)) << i;
        EXPECT_EQ(step->max_machine_tasks[machines[i]->index_number], 2) << i;
    }
    EXPECT_FALSE(step->step_vector[0]->isSet(machines[3]->index_number));
    EXPECT_EQ(step->max_machine_tasks[machines[3]->index_number], -1);
    // The group is tested once, through whichever member comes first.
    EXPECT_EQ(log->count("create_vector_map: pass runclass check\n"), 1u) << log->text();
    EXPECT_EQ(log->count("broadcast map result to machine "), 2u);
    const std::string expected =
        std::string("Minimum initiators needed: 1 per machine, 1 total.\n") + "Machine " + OTHER +
        " does not support job class default.\n" +
        "1 machine does not support job class default.\n" +
        "3 machines can run at least 1 tasks per machine, 6 tasks total.\n";
    EXPECT_EQ(std::string(step->static_reasons.c_str()), expected);

    // A new configuration time on one member: the next build tests it alone.
    std::vector<StartdReport> changed = {StartdReport{ALIKE[1]}};
    changed[0].config_time = 200;
    report(changed);
    LogCapture again(DBG_SCHEDULE | DBG_DETAIL);
    build(step);
    EXPECT_EQ(again->count("create_vector_map: pass runclass check\n"), 1u) << again->text();
    EXPECT_EQ(again->count(std::string("create_vector_map: machine ") + ALIKE[1] + " mode is"), 1u);
    EXPECT_EQ(std::string(step->static_reasons.c_str()), expected);
}

}  // namespace
