// Machine results of a scheduling pass, kept on the thread that tests the
// step.
#include "lib/job/StepScheduleResult.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(StepScheduleResultTest, RecordsGoToTheCurrentResultOfTheThreadOnly) {
    StepScheduleResult mine;
    StepScheduleResult::storeMachineResult("m1", 723, string("lost\n"));
    StepScheduleResult::setCurrent(&mine);
    StepScheduleResult::storeMachineResult("m1", 723, string("first\n"));
    StepScheduleResult::storeMachineResult("m1", 818, string("second\n"));
    std::thread other([] { StepScheduleResult::storeMachineResult("m2", 799, string("x\n")); });
    other.join();
    StepScheduleResult::setCurrent(nullptr);

    const StepScheduleResult::MachineResult *r = mine.machineResult("m1");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, 818);
    EXPECT_EQ(r->text, "second\n");
    EXPECT_EQ(mine.machineResult("m2"), nullptr);
}

TEST(StepScheduleResultTest, TheClusterWideResultIsKeptApartFromTheMachines) {
    StepScheduleResult mine;
    StepScheduleResult::storeGlobalScheduleResult(717, string("lost\n"));
    StepScheduleResult::setCurrent(&mine);
    EXPECT_EQ(mine.globalResult(), nullptr);
    StepScheduleResult::storeGlobalScheduleResult(717, string("machines\n"));
    StepScheduleResult::storeGlobalScheduleResult(717, string("initiators\n"));
    StepScheduleResult::setCurrent(nullptr);

    const StepScheduleResult::MachineResult *r = mine.globalResult();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, 717);
    EXPECT_EQ(r->text, "initiators\n");
    EXPECT_EQ(mine.machineResult(""), nullptr);
}

// A machine's entry is started afresh for each test of the machine; the
// tasks met go to the entry set up last and keep beside a later reason.
TEST(StepScheduleResultTest, TasksMetGoToTheMachineSetUpLast) {
    StepScheduleResult mine;
    StepScheduleResult::setupMachineScheduleResult("m0");
    StepScheduleResult::storeMachineTasksMet(9);
    StepScheduleResult::setCurrent(&mine);
    StepScheduleResult::storeMachineTasksMet(8);  // no entry set up yet
    StepScheduleResult::storeMachineResult("m1", 723, string("old\n"));
    StepScheduleResult::setupMachineScheduleResult("m1");
    StepScheduleResult::storeMachineTasksMet(3);
    StepScheduleResult::setupMachineScheduleResult("m2");
    StepScheduleResult::storeMachineTasksMet(5);
    StepScheduleResult::storeMachineResult("m2", 818, string("late\n"));
    StepScheduleResult::setCurrent(nullptr);
    StepScheduleResult::storeMachineTasksMet(7);

    EXPECT_EQ(mine.machineResult("m0"), nullptr);
    const struct {
        const char *machine;
        int code;
        const char *text;
        int tasks;
    } cases[] = {{"m1", 0, "", 3}, {"m2", 818, "late\n", 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machine);
        const StepScheduleResult::MachineResult *r = mine.machineResult(c.machine);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(r->text, c.text);
        EXPECT_EQ(r->tasks_met, c.tasks);
    }
}

}  // namespace
