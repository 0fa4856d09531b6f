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

}  // namespace
