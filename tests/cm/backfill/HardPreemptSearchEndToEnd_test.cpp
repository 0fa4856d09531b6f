// The preemption search end to end, in process over loopback: one machine
// reports, the job-queue daemon resets and its send-all reply tells of a
// step of class default running there; a step of class high, whose rule
// vacates default's steps, is handed in (7). It cannot be placed now, and
// the search preempts the running step for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "tests/cm/backfill/DaemonResend.h"
#include "tests/cm/backfill/PreemptSearchFixture.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/peers/WireSchedd.h"
#include "tests/support/LogCapture.h"

namespace {

class HardPreemptSearchEndToEnd : public PreemptSearchFixture {
protected:
    void SetUp() override {
        reporting = {ALIKE[0]};
        PreemptSearchFixture::SetUp();
    }
};

std::vector<std::string> placedOn(Accumulator *acc) {
    std::vector<std::string> names;
    for (int i = 0; i < acc->max_nodes; i++) {
        UiList<Machine_Allocation>::cursor_t c = nullptr;
        for (Machine_Allocation *a = acc->run_list[i].next(c); a != nullptr;
             a = acc->run_list[i].next(c))
            names.push_back(a->cm_machine->name());
    }
    return names;
}

TEST_F(HardPreemptSearchEndToEnd, ARunningLowClassStepIsTheOneVictim) {
    WireSchedd peer(jobListWords("node1", {1}, 1,
                                 [&](Job &, Step &step) {
                                     step.insertState(STATE_RUNNING);
                                     step.stepVars().jobClass("default");
                                     step.stepVars().wallClockLimit().hard(3600);
                                     step.dispatched(now - 600);
                                     Vector<string> on;
                                     on.insert(string(ALIKE[0]));
                                     step.runningOn(on);
                                 }),
                    ZV_PROTOCOL_VERSION);
    ASSERT_NO_FATAL_FAILURE(daemonResendsItsSteps(*process, schedd, peer));
    cmStep *low = nullptr;
    ASSERT_TRUE(waitFor([&] { return (low = heldStep("node1.1.0")) != nullptr; }));
    ASSERT_EQ(low->state(), STATE_RUNNING);
    ASSERT_EQ(machinesOf(low), std::vector<std::string>{ALIKE[0]});
    // The start accounting charged the step's real resources; no received
    // form carries the step's preemptable setting yet.
    ZV_STEP_LOCK_WRITE(low->stepLock(), low->id());
    low->isPreemptable(1);
    ZV_STEP_LOCK_RELEASE(low->stepLock(), low->id());

    cmStep *s = idleOf("high", 10, 1);
    ASSERT_NE(s, nullptr);
    Accumulator *now_placed = place(s);
    EXPECT_EQ(now_placed, nullptr) << "the only machine is busy";
    if (now_placed != nullptr) now_placed->rel_ref("test");

    space_hard->fill = false;
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE | DBG_DETAIL);
    ASSERT_TRUE(search(s)) << log->text();
    EXPECT_TRUE(
        log->contains("BF PR: PREEMPT. |P_s|=1, preempt=1, binary search=1, "
                      "minimization=0, savings=0\n"))
        << log->text();

    // The collection's record of the step, read under its lock.
    JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
    bool recorded = false;
    std::vector<cmStep *> direct;
    size_t indirect = 0;
    ZV_LOCK_READ(c->lock, "JobStartPreemptCollection");
    for (StartingCMStepContainer *k : c->startingCMStepContainerList) {
        if (k->cm_step != s) continue;
        recorded = true;
        for (PreemptPendingCMStepContainer *d : k->directPreemptDependenceStepList)
            direct.push_back(d->cm_step);
        indirect = k->indirectPreemptDependenceStepList.size();
    }
    ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(direct, std::vector<cmStep *>{low});
    EXPECT_EQ(indirect, 0u);

    EXPECT_NE(std::string(low->preemptionlog().c_str()).find(std::string("#") + s->id() + "#"),
              std::string::npos)
        << low->preemptionlog().c_str();
    ASSERT_NE(s->getAccForJobStart(), nullptr);
    EXPECT_EQ(placedOn(s->getAccForJobStart()), std::vector<std::string>{ALIKE[0]});

    // The limit queues filed the running step with a reference: they give
    // it back before the teardown ends the step.
    cm::thecm->lockQueues("test");
    process->wallclockhardqueue.dequeue(low);
    process->wallclocksoftqueue.dequeue(low);
    cm::thecm->unlockQueues("test");
}

}  // namespace
