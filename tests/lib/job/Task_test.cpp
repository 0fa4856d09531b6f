/*
 * Checks that a task finds a resource requirement by name, ignoring case, and gives null for an
 * unknown name or an empty task.
 */
#include "lib/job/Task.h"

#include <gtest/gtest.h>

namespace {

class TaskRequirements : public ::testing::Test {
protected:
    void SetUp() override {
        task.addResourceReq(new ZvResourceReq("ConsumableCpus", 4));
        task.addResourceReq(new ZvResourceReq("ConsumableMemory", 1024));
        // Differs from the entry before it only in case, so a look-up that gave 2048 would no
        // longer be taking the first match.
        task.addResourceReq(new ZvResourceReq("consumablememory", 2048));
    }
    Task task{Task::PARALLEL, 2};
};

TEST_F(TaskRequirements, FirstMatchIgnoringCaseWithItsLevelSet) {
    ZvResourceReq *r = task.getResourceReq("CONSUMABLEMEMORY", 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->amount(), 1024u);
    EXPECT_EQ(r->mpl_id(), 2);
}

TEST_F(TaskRequirements, NoneWhenNothingMatches) {
    EXPECT_EQ(task.getResourceReq("ConsumableVirtualMemory", 0), nullptr);
    Task empty(Task::PARALLEL, 1);
    EXPECT_EQ(empty.getResourceReq("ConsumableCpus", 0), nullptr);
}

}  // namespace
