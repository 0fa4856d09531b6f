// Machine results of a scheduling pass, kept on the thread that tests the
// step.
#include "lib/job/StepScheduleResult.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// Counts the allocations of this test program while counting is on. The
// replacement pair is malloc/free throughout, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

void *operator new(size_t n) {
    if (counting.load()) allocations++;
    void *p = malloc(n > 0 ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void *p) noexcept {
    free(p);
}
void operator delete(void *p, size_t) noexcept {
    free(p);
}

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

// A second pass over machines the result knows, long names included,
// allocates nothing.
TEST(StepScheduleResultTest, APassOverKnownMachinesAllocatesNothing) {
    StepScheduleResult mine;
    StepScheduleResult::setCurrent(&mine);
    const char *names[] = {"m1", "a-machine-name-longer-than-any-inline-string.example.org"};
    for (const char *n : names) {
        StepScheduleResult::setupMachineScheduleResult(n);
        StepScheduleResult::storeMachineResult(n, 723, string("a reason that is long enough\n"));
    }
    allocations = 0;
    counting = true;
    for (const char *n : names) {
        StepScheduleResult::setupMachineScheduleResult(n);
        StepScheduleResult::storeMachineTasksMet(4);
    }
    counting = false;
    StepScheduleResult::setCurrent(nullptr);
    EXPECT_EQ(allocations.load(), 0);
    for (const char *n : names) {
        const StepScheduleResult::MachineResult *r = mine.machineResult(n);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->code, 0);
        EXPECT_EQ(r->text, "");
        EXPECT_EQ(r->tasks_met, 4);
    }
}

// The phase is the process's, seen by every thread.
TEST(StepScheduleResultTest, ThePhaseIsProcessWide) {
    EXPECT_EQ(StepScheduleResult::currentPhase(), STATIC_PHASE);
    StepScheduleResult::setCurrentPhase(DYNAMIC_PREEMPT_TOPDOG_PHASE);
    SchedulePhase seen = STATIC_PHASE;
    std::thread other([&] { seen = StepScheduleResult::currentPhase(); });
    other.join();
    StepScheduleResult::setCurrentPhase(STATIC_PHASE);
    EXPECT_EQ(seen, DYNAMIC_PREEMPT_TOPDOG_PHASE);
}

}  // namespace
