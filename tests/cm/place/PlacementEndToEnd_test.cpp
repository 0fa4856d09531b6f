// Placement end to end, in process over loopback, under the backfill
// scheduler: the resource manager forwards four machines' reports, three of
// which serve the step's class; a job-queue daemon hands in a job; at V0 the
// step is placed on reported machines, and once the machines report a load
// their START expression refuses, it is not placed, with the reason. The
// test counts the class's available machines where a backfill cycle's
// set-up would.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/sched/SchedulingReasons.h"
#include "tests/cm/sched/BackfillLoopback.h"
#include "tests/support/LogCapture.h"

namespace {

class PlacementEndToEnd : public BackfillLoopback {
protected:
    void SetUp() override {
        machine_extra = "  START = LoadAvg < 1\n";
        BackfillLoopback::SetUp();
    }
    void reportLoad(double load) {
        std::vector<StartdReport> reports;
        for (const char *n : ALIKE) reports.push_back(StartdReport{n});
        reports.push_back(StartdReport{OTHER});
        for (StartdReport &r : reports) r.load = load;
        report(reports);
    }
    // The class's available machines and initiators, as the start of a
    // backfill cycle counts them from the machines serving it.
    void countClassAvailability(int machines_serving, int initiators) {
        ZV_LOCK_WRITE(process->classpath.lock, "classpath");
        ClassRec *cls = process->classpath.do_get("default");
        ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
        cls->num_node_avail.setReal(machines_serving);
        cls->num_init_avail.setReal(initiators);
    }
    static std::set<std::string> machinesOf(Accumulator *acc) {
        std::set<std::string> names;
        UiList<Machine_Allocation>::cursor_t c = nullptr;
        for (Machine_Allocation *m = acc->run_list[0].next(c); m != nullptr;
             m = acc->run_list[0].next(c))
            names.insert(m->cm_machine->name());
        return names;
    }
};

TEST_F(PlacementEndToEnd, AStepIsPlacedOnReportedMachinesAndNotOnceTheyAreBusy) {
    reportLoad(0.25);
    cmStep *step = handIn(7, 2, 3);
    ASSERT_NE(step, nullptr);
    passReports();
    build(step);
    countClassAvailability(3, 6);

    LogCapture log(DBG_SCHEDULE);
    Accumulator *acc = place(step);
    ASSERT_NE(acc, nullptr) << log->text();
    EXPECT_EQ(machinesOf(acc), (std::set<std::string>(std::begin(ALIKE), std::end(ALIKE))));
    EXPECT_EQ(acc->taskCount(), 3);
    EXPECT_TRUE(log->contains("Step node1.7.0 can start NOW, virtual space V0..")) << log->text();
    acc->rel_ref("test");

    reportLoad(3.0);
    LogCapture busy(DBG_SCHEDULE);
    EXPECT_EQ(place(step), nullptr);
    string reasons;
    SchedulingReasons::getAllReason(reasons);
    // A machine whose START is false is offered no more: the walk finds none.
    EXPECT_STREQ(reasons.c_str(),
                 ">:Not enough machines to start step node1.7.0, available = 0, needed = 2");
}

}  // namespace
