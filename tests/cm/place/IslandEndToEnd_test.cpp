// Island placement end to end, in process over loopback, under the
// backfill scheduler: the resource manager forwards the reports of machines
// whose stanzas name two islands, a job-queue daemon hands in a job, and
// its step, asking for one island, is placed on machines of one island,
// where a walk of the whole cluster would take the first machines of both.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cm/core/cmIsland.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "tests/cm/sched/BackfillLoopback.h"
#include "tests/support/LogCapture.h"

namespace {

class IslandEndToEnd : public BackfillLoopback {
protected:
    void SetUp() override {
        stanza_extra[ALIKE[0]] = stanza_extra[ALIKE[2]] = "  ISLAND = east\n";
        stanza_extra[ALIKE[1]] = stanza_extra[OTHER] = "  ISLAND = west\n";
        BackfillLoopback::SetUp();
    }
    // The class's available machines and initiators, as the start of a
    // backfill cycle counts them.
    void countClassAvailability(int machines_serving, int initiators) {
        ZV_LOCK_WRITE(process->classpath.lock, "classpath");
        ClassRec *cls = process->classpath.do_get("default");
        ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
        cls->num_node_avail.setReal(machines_serving);
        cls->num_init_avail.setReal(initiators);
    }
};

TEST_F(IslandEndToEnd, AStepAskingForOneIslandIsPlacedWithinOne) {
    std::vector<StartdReport> reports;
    for (const char *n : ALIKE) reports.push_back(StartdReport{n});
    reports.push_back(StartdReport{OTHER});
    report(reports);
    cmStep *step = handIn(9, 2, 2);
    ASSERT_NE(step, nullptr);
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    step->nodeTopology("island");
    step->numIslands({1});
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    passReports();
    build(step);
    countClassAvailability(3, 6);
    ASSERT_EQ(process->island_list.size(), 2);

    LogCapture log(DBG_SCHEDULE);
    Accumulator *acc = place(step);
    ASSERT_NE(acc, nullptr) << log->text();
    std::set<std::string> placed, islands;
    for (Machine_Allocation *m : acc->run_list[0]) {
        placed.insert(m->cm_machine->name());
        ASSERT_NE(m->cm_machine->cm_island, nullptr);
        islands.insert(m->cm_machine->cm_island->_island_name.c_str());
    }
    EXPECT_EQ(placed, (std::set<std::string>{ALIKE[0], ALIKE[2]}));
    EXPECT_EQ(islands, (std::set<std::string>{"east"}));
    EXPECT_TRUE(log->contains("Got solution in east for step node1.9.0")) << log->text();
    acc->rel_ref("test");
}

}  // namespace
