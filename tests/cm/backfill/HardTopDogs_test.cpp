// The cycle's start (timeline, class counts, longest wall-clock time) with
// the restore of the persistent top dogs and their fudge, the un-planning
// of a top dog, and the turnover at the cycle's end.
#include <gtest/gtest.h>

#include <string>

#include "cm/step/ScaleAcrossStepData.h"
#include "lib/fwork/Debug.h"
#include "tests/cm/backfill/TopDogFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// The cast picks the long overload of std::to_string whatever integer type time_t is, so expected
// log lines are built from plain decimal seconds.
std::string num(time_t t) {
    return std::to_string(static_cast<long>(t));
}

// Each case first dirties the state a cycle can leave (a top-dog count of 3, a second space made
// current, a later clock), then checks that the start resets it all.
TEST_F(TopDogTest, CycleStartBeginsTheTimelineAndTakesTheLongestRemainingTime) {
    struct Case {
        int preempted_left;  // a preempted step's expected end past its preemption
        int waiting_limit;   // a waiting step's hard wall-clock limit
        // The greater of the two times plus 5 s. The cases let each step win once: max(9000, 7200)
        // + 5 = 9005 and max(600, 7200) + 5 = 7205.
        time_t longest;
    } cases[] = {{9000, 7200, 9000 + 5}, {600, 7200, 7200 + 5}};
    VirtualSpaces &vs = virtual_spaces();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.longest);
        cmStep *preempted = makeStep("q.1.0", {});
        preempted->insertState(STATE_PREEMPTED);
        preempted->set_expected_end_time(c.preempted_left);
        cmStep *waiting = makeStep("q.2.0", {});
        waiting->stepVars().wallClockLimit().hard(c.waiting_limit);
        process->systempreemptedpath.enqueue(preempted, nullptr);
        process->globalwaitpath.enqueue(waiting, nullptr);
        small->total_top_dogs = 3;
        space();
        hard->addVirtualSpace(NOW + 100);
        vs.setCurrentVirtualSpace(1);
        // The clock moves on before the cycle starts, so space 0 must be given the current time
        // rather than keep the one it had.
        clock->advance(30000);

        startCycle();
        EXPECT_EQ(vs.getNumberVirtualSpaces(), 1);
        EXPECT_EQ(vs.getTimeAtVirtualSpace(0), Clock::current()->now());
        // Index 1 is one past the last space and reads as END_OF_TIME, so the space added at NOW +
        // 100 is really gone.
        EXPECT_EQ(vs.getTimeAtVirtualSpace(1), END_OF_TIME);
        EXPECT_EQ(vs.getCurrentVirtualSpace(), 0);
        EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 0);
        EXPECT_EQ(small->total_top_dogs, 0);
        EXPECT_EQ(process->_cas, nullptr);
        EXPECT_EQ(process->longest_wall_clock_limit, c.longest);
        // Both steps leave their queues before the next case. If the 9000 s step stayed, the
        // second case would read 9005 instead of 7205.
        process->systempreemptedpath.dequeue(preempted);
        process->globalwaitpath.dequeue(waiting);
    }
}

// One persistent top dog left by the last cycle, restored by the next
// cycle's start.
TEST_F(TopDogTest, PersistentTopDogIsRestoredWhileItsFudgeCoversTheDelay) {
    const std::string S = "p.1.0";
    // A start that is not later than now moves to now + 1, and the fudge pays for the whole move.
    // From NOW it costs 1 s (120 to 119), from NOW - 60 it costs 61 s (120 to 59). From NOW - 200
    // it would cost 201 s, more than the 120 s left, so the fudge drops to 0 and the top dog is
    // given up. A future start costs nothing.
    struct Case {
        const char *name;
        time_t start;
        int fudge_after;
        time_t restored_at;  // 0: not restored
        std::vector<std::string> lines;
    } cases[] = {
        {"in the future", NOW + 300, 120, NOW + 300, {}},
        {"equal to now",
         NOW,
         119,
         NOW + 1,
         {"TD: adjust persistent top-dog fudge for step " + S + " from 120s to 119s\n",
          "TD: start_time for persistent top-dog " + S + ", " + num(NOW) + ", is equal to now, " +
              num(NOW) + ".\n",
          "TD: start_time for persistent top-dog " + S + " is adjusted to " + num(NOW + 1) +
              ".\n"}},
        {"a minute past",
         NOW - 60,
         59,
         NOW + 1,
         {"TD: adjust persistent top-dog fudge for step " + S + " from 120s to 59s\n",
          "TD: start_time for persistent top-dog " + S + ", " + num(NOW - 60) +
              ", is earlier than now, " + num(NOW) + ".\n"}},
        {"200 seconds past",
         NOW - 200,
         0,
         0,
         {"TD: remaining persistent fudge of 120s is not enough to account for 201s of increase "
          "in start time for step " +
              S + "\n",
          "TD: top-dog " + S + " can not be moved to a new time.\n",
          "TD: top-dog " + S + " can not be restored. releasing its resources.\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cmStep *s = makeStep(S.c_str(), {{machines[0]}});
        s->_persistent_top_dog_fudge = 120;
        TopDog *td = makeTopDog(s, c.start, true);
        // A top dog carried over a cycle's end has no space: -1 is what the turnover leaves there.
        // The restore must give it a new index, which is 1 because space 0 is now.
        td->virtual_space = -1;
        process->top_dogs_from_last_dispatching_cycle.insert(td);
        process->persistent_top_dogs.insert(td);

        LogCapture log(DBG_ALWAYS | DBG_SCHEDULE | DBG_DETAIL);
        startCycle();
        VirtualSpaces &vs = virtual_spaces();
        for (const std::string &line : c.lines) EXPECT_EQ(log->count(line), 1u) << line;
        // A start still ahead must not touch the fudge, so not even the adjusting line may appear.
        if (c.lines.empty()) {
            EXPECT_EQ(log->text().find("TD: adjust"), std::string::npos);
        }
        // This line is logged in the refused case too: its 1 counts the top dogs the restore takes
        // up, not those that got their place back.
        EXPECT_EQ(log->count("TD: Restore 1 persistent top-dog step(s).\n"), 1u) << log->text();
        // The start empties this list even when the restore works. From then on the top dog's own
        // persistent flag carries the fact, and the cycle's end fills the list again.
        EXPECT_EQ(process->persistent_top_dogs.size(), 0);
        EXPECT_EQ(vs.getCurrentVirtualSpace(), 0);
        EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 0);
        EXPECT_EQ(s->_persistent_top_dog_fudge, c.fudge_after);
        if (c.restored_at != 0) {
            EXPECT_TRUE(td->persistent());
            EXPECT_EQ(td->getStartTime(), c.restored_at);
            ASSERT_EQ(td->virtual_space, 1);
            EXPECT_EQ(vs.getTimeAtVirtualSpace(1), c.restored_at);
            EXPECT_TRUE(allocated(td));
            EXPECT_EQ(timesOn(machines[0], td), 1);
            EXPECT_EQ(log->count("BF PR: VR -V1..1(" + S + " by TERMINATE)\n"), 1u) << log->text();
            // The step is charged at its own start only. Space 0, which stands for now, keeps the
            // machine free until then.
            EXPECT_EQ(machines[0]->tasks_running.getVirtual(1), 1);
            EXPECT_EQ(machines[0]->tasks_running.getVirtual(0), 0);
            td->removeUsage();
        } else {
            // A refused top dog loses its flag, its space and its machines, but keeps its old
            // start time: the move to now + 1 was never applied.
            EXPECT_FALSE(td->persistent());
            EXPECT_EQ(td->getStartTime(), c.start);
            EXPECT_FALSE(allocated(td));
            EXPECT_EQ(vs.getNumberVirtualSpaces(), 1);
            EXPECT_EQ(s->theNode(0)->machineCount(), 0);
        }
        // The top dog is still listed here after the start, restored or not. The list is emptied
        // so that the next case begins with its own entry alone.
        process->top_dogs_from_last_dispatching_cycle.resize(0);
    }
}

// The stale top dog would need 201 s of fudge and has 120. Its new window runs to now + 3606 and
// the other starts at now + 1000, so the two overlap. They hold different machines, so the line
// reports an overlap in time, not a shared machine.
TEST_F(TopDogTest, ATopDogOutOfFudgeNamesTheLaterPersistentOneInItsWay) {
    cmStep *late = makeStep("p.2.0", {{machines[0]}});
    late->_persistent_top_dog_fudge = 120;
    TopDog *stale = makeTopDog(late, NOW - 200, true);
    // The new window would be [now + 1, now + 1 + 3605].
    TopDog *near = makeTopDog(makeStep("p.3.0", {{machines[1]}}), NOW + 1000, true);
    // Neither is put among the last cycle's top dogs: the restore finds them through the
    // persistent list alone.
    for (TopDog *td : {stale, near}) process->persistent_top_dogs.insert(td);
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
    startCycle();
    EXPECT_EQ(
        log->count("TD: top-dog p.2.0 with new start_time=" + num(NOW + 1) +
                   " end_time=" + num(NOW + 1 + 3605) + " interferes with top-dog p.3.0 " +
                   "start_time=" + num(NOW + 1000) + " end_time=" + num(NOW + 1000 + 3605) + "\n"),
        1u)
        << log->text();
    EXPECT_FALSE(stale->persistent());
    EXPECT_TRUE(allocated(near));
    near->removeUsage();
}

// The step's state picks the method its resources are given back by: TERMINATE for an idle step,
// SUSPEND for a preempted one.
TEST_F(TopDogTest, UnplanningGivesTheStepBackByItsStateAndKeepsTheTopDogForTheCycleEnd) {
    struct Case {
        StepState state;
        const char *method;
    } cases[] = {{STATE_IDLE, "TERMINATE"}, {STATE_PREEMPTED, "SUSPEND"}};
    space();
    VirtualSpaces &vs = virtual_spaces();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        const std::string id = std::string("u.") + c.method;
        cmStep *s = makeStep(id.c_str(), {{machines[0]}});
        s->insertState(c.state);
        // The scale-across data has to exist before the removal, which records the abandoned start
        // time in it.
        s->stepVars().scaleAcross(1);
        s->initializeScaleAcrossStepData();
        TopDog *td = makeTopDog(s, NOW + 600, true);
        const int at = book(td);
        charge(s, at);
        // The last cycle left it, and it persists.
        process->top_dogs_from_last_dispatching_cycle.insert(td);
        process->persistent_top_dogs.insert(td);
        const int n = vs.getNumberVirtualSpaces();
        // Counted while the top dog is alive, so its own reference on the step is included.
        const int base = refs(s);

        LogCapture log(DBG_SCHEDULE);
        // The removal runs under the step's write lock, since it changes the step: its machine
        // list is empty afterwards.
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        hard->removeTopDogConsumer(td);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        EXPECT_EQ(log->count("TD: removeTopDogConsumer(" + id + ") removing step from V1\n"), 1u)
            << log->text();
        EXPECT_EQ(log->count("BF PR: VR +V1..1(" + id + " by " + c.method + ")\n"), 1u)
            << log->text();
        EXPECT_EQ(vs.getCurrentVirtualSpace(), 0);
        EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 0);
        EXPECT_EQ(vs.getNumberVirtualSpaces(), n - 1);
        EXPECT_FALSE(td->persistent());
        EXPECT_FALSE(allocated(td));
        EXPECT_EQ(s->getScaleAcross()->previousTopDogStartTime(), NOW + 600);
        EXPECT_EQ(s->theNode(0)->machineCount(), 0);
        // It leaves both lists at once, so the turnover cannot meet it there as well as among the
        // unplanned ones.
        EXPECT_EQ(process->top_dogs_from_last_dispatching_cycle.size(), 0);
        EXPECT_EQ(process->persistent_top_dogs.size(), 0);

        // The cycle's end deletes it, once.
        release(td);
        hard->do_dispatching_post_process();
        EXPECT_EQ(hard->unplanned_top_dogs.size(), 0);
        // One reference fewer than base: the top dog gave up its hold on the step exactly once.
        EXPECT_EQ(refs(s), base - 1);
        EXPECT_EQ(process->top_dogs_from_last_dispatching_cycle.size(), 0);
        // The cycle's end leaves process->_cas null, so space() is called again before the next
        // case books.
        space();
    }
}

// Three steps cover the three outcomes: t.1.0 is a top dog in both cycles, t.2.0 only in this one,
// t.3.0 only in the last.
TEST_F(TopDogTest, CycleEndTurnsThisCyclesTopDogsIntoTheLastCyclesAndRetiresTheOld) {
    space();
    cmStep *again = makeStep("t.1.0", {{machines[0]}});
    cmStep *kept = makeStep("t.2.0", {{machines[1]}});
    cmStep *gone = makeStep("t.3.0", {{machines[2]}});
    // The last cycle's two top dogs, published on their steps.
    TopDog *old_again = makeTopDog(again, NOW + 500);
    TopDog *old_gone = makeTopDog(gone, NOW + 500);
    for (TopDog *td : {old_again, old_gone}) {
        process->top_dogs_from_last_dispatching_cycle.insert(td);
        hard->setTopDogData(td);
        release(td);
    }
    // This cycle's: one again for t.1.0, one persistent for t.2.0.
    TopDog *now_again = makeTopDog(again, NOW + 700);
    TopDog *now_kept = makeTopDog(kept, NOW + 900, true);
    book(now_again);
    book(now_kept);
    // Taken with all four top dogs alive: t.1.0 is held by two, the others by one each. Retiring
    // the old pair must therefore cost t.1.0 and t.3.0 one reference each and t.2.0 none.
    const int again_refs = refs(again), gone_refs = refs(gone), kept_refs = refs(kept);

    LogCapture log(DBG_SCHEDULE);
    hard->do_dispatching_post_process();
    EXPECT_EQ(log->count("TD: cm::thecm->countOfTopDogs() = 2.\n"), 1u) << log->text();
    EXPECT_EQ(log->count("TD: TopDog t.2.0 will persist across dispatch cycles\n"), 1u);
    EXPECT_EQ(log->count("TD: Step t.3.0 is no longer a top dog.\n"), 1u);
    EXPECT_EQ(log->text().find("TD: Step t.1.0 is no longer"), std::string::npos);
    // The increase is the new start less the published one: 700 - 500 = 200 s.
    EXPECT_NE(log->text().find("TD: Step t.1.0 remains a top dog, start time increased by 200 "
                               "seconds."),
              std::string::npos);
    EXPECT_NE(log->text().find("TD: Step t.2.0 is a new top dog."), std::string::npos);

    // The old ones are deleted, this cycle's live on as the last cycle's.
    EXPECT_EQ(refs(again), again_refs - 1);
    EXPECT_EQ(refs(gone), gone_refs - 1);
    EXPECT_EQ(refs(kept), kept_refs);
    // The list is replaced, not added to: two entries, where keeping the old pair would make four.
    SimpleVector<TopDog *> &former = process->top_dogs_from_last_dispatching_cycle;
    ASSERT_EQ(former.size(), 2);
    EXPECT_TRUE(former.find(now_again) && former.find(now_kept));
    ASSERT_EQ(process->persistent_top_dogs.size(), 1);
    EXPECT_EQ(process->persistent_top_dogs[0], now_kept);
    // The index means nothing once this cycle's timeline is over; the next start assigns a new
    // one.
    EXPECT_EQ(now_kept->virtual_space, -1);
    EXPECT_EQ(process->resource_allocation_list.size(), 0);
    EXPECT_EQ(process->_cas, nullptr);
    for (cmMachine *m : machines) EXPECT_EQ(m->top_dogs.size(), 0) << m->name();

    // The steps' published data; the idle non-persistent one is unassigned.
    EXPECT_EQ(again->isTopDogInLastDispatchingCycle(), 1);
    EXPECT_EQ(again->estimatedStartTime(), NOW + 700);
    // The step forgets the top dog object but keeps the flag and the estimated start, so these are
    // still there to read between cycles.
    EXPECT_EQ(again->getTopDog(), nullptr);
    EXPECT_EQ(again->theNode(0)->machineCount(), 0);
    EXPECT_EQ(kept->getTopDog(), now_kept);
    // A persistent top dog's step keeps its machine assigned, unlike t.1.0, so that the next start
    // can restore it on the same one.
    EXPECT_EQ(kept->theNode(0)->machineCount(), 1);
    EXPECT_EQ(gone->isTopDogInLastDispatchingCycle(), 0);
    EXPECT_EQ(gone->estimatedStartTime(), 0);
}

}  // namespace
