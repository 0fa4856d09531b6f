// A coscheduled set handed to the collection starts whole: each member is
// dispatched in job order, the others locked one at a time under the
// handed step's lock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cm/preempt/StartFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using CoscheduledStartTest = StartFixture;

// One test, as the fixture allows.
TEST_F(CoscheduledStartTest, EveryMemberOfTheSetIsStarted) {
    std::vector<cmStep *> set = handInSet(9, 2, 1, 1);
    ASSERT_EQ(set.size(), 2u);
    ASSERT_NE(set[0], nullptr);
    ASSERT_NE(set[1], nullptr);
    passReports();
    for (cmStep *s : set) build(s);
    ClassRec *cls = process->classpath.do_get("default");
    cls->num_node_avail.setReal(3);
    cls->num_init_avail.setReal(6);
    Accumulator *acc = place(set[0]);
    ASSERT_NE(acc, nullptr);

    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    handOver(set[0], acc);
    ASSERT_EQ(queue->waitIdle(10000), 0);
    EXPECT_EQ(start_orders.load(), 2) << log->text();
    for (cmStep *s : set) {
        EXPECT_EQ(s->state(), STATE_PENDING) << s->id();
        EXPECT_TRUE(
            log->contains(std::string("BF PR: dispatching start order for ") + s->id() + "\n"));
    }
    EXPECT_LT(log->text().find("dispatching start order for node1.9.0"),
              log->text().find("dispatching start order for node1.9.1"));
}

}  // namespace
