// The top-dog search end to end, in process over loopback: two machines
// report, the job-queue daemon resets (22) and its send-all reply tells of
// two steps running there with different expected ends, and a step needing
// both machines gets its top dog at the later end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cm/backfill/DaemonResend.h"
#include "tests/cm/backfill/TopDogSearchFixture.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/peers/WireSchedd.h"
#include "tests/support/LogCapture.h"

namespace {

class HardTopDogSearchEndToEnd : public TopDogSearchFixture {
protected:
    void SetUp() override {
        reporting = {ALIKE[0], ALIKE[1]};
        TopDogSearchFixture::SetUp();
    }
};

TEST_F(HardTopDogSearchEndToEnd, AStepNeedingBothMachinesWaitsForTheLaterEnd) {
    // Both started an hour's limit ago less 100 and 200 s.
    const time_t started[] = {now - 3500, now - 3400};
    WireSchedd peer(jobListWords("node1", {1, 2}, 1,
                                 [&](Job &job, Step &step) {
                                     const int k = job.number() - 1;
                                     step.insertState(STATE_RUNNING);
                                     step.stepVars().jobClass("default");
                                     step.stepVars().wallClockLimit().hard(3600);
                                     step.dispatched(started[k]);
                                     Vector<string> on;
                                     on.insert(string(ALIKE[k]));
                                     step.runningOn(on);
                                 }),
                    ZV_PROTOCOL_VERSION);
    ASSERT_NO_FATAL_FAILURE(daemonResendsItsSteps(*process, schedd, peer));
    cmStep *first = nullptr;
    cmStep *second = nullptr;
    ASSERT_TRUE(waitFor([&] {
        first = heldStep("node1.1.0");
        second = heldStep("node1.2.0");
        return first != nullptr && second != nullptr;
    }));
    ASSERT_EQ(first->state(), STATE_RUNNING);
    // Filed running, each holds its machine, charged by the start
    // accounting.
    for (cmStep *r : {first, second}) EXPECT_EQ(machinesOf(r).size(), 1u) << r->id();
    EXPECT_EQ(first->get_expected_end_time(), now + 100);
    EXPECT_EQ(second->get_expected_end_time(), now + 200);

    cmStep *s = idle(10, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(place(s), nullptr) << "both machines are busy now";
    LogCapture log(DBG_ALWAYS);
    TopDog *td = search(s);
    ASSERT_NE(td, nullptr) << log->text();
    EXPECT_EQ(td->getStartTime(), now + 205);
    char line[128];
    snprintf(line, sizeof line, "BF PR: TopDog = %s, now = %d, future = %d, VS = %d\n", s->id(),
             static_cast<int>(now), static_cast<int>(now + 205), td->virtual_space);
    EXPECT_TRUE(log->contains(line)) << log->text();

    // The limit queues filed the running steps with a reference each: they
    // give them back before the teardown ends the steps.
    cm::thecm->lockQueues("test");
    for (cmStep *r : {first, second}) {
        process->wallclockhardqueue.dequeue(r);
        process->wallclocksoftqueue.dequeue(r);
    }
    cm::thecm->unlockQueues("test");
}

}  // namespace
