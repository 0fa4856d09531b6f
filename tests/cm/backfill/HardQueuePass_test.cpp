// A queue pass: it keeps its place while steps leave the queue and new ones
// arrive, and decides a coscheduled set once, through its first member.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cm/backfill/TopDogFixture.h"
#include "tests/cm/sched/BackfillLoopback.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

// Runs the queue pass of do_dispatching and judges it by its log: decided() turns the lines the
// decision writes into an ordered list of step identifiers. The first test builds its own queue
// and blocks the pass on a lock in a second thread, so that the queue can change in the middle of
// a pass. The others hand jobs in through the loopback fixture, run globalWaitPass() and then
// do_dispatching_post_process(), which returns the visited steps to the wait queue.
const std::string CONSIDERING = "BF PR: do_dispatching considering ";

// The steps the decision met, in order.
std::vector<std::string> decided(const std::string &log) {
    std::vector<std::string> ids;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(CONSIDERING);
        // Keeps what follows the marker up to the end of the line, so a line ending in
        // "considering q.1.0" gives "q.1.0" whatever the log puts in front.
        if (at != std::string::npos) ids.push_back(line.substr(at + CONSIDERING.size()));
    }
    return ids;
}

class QueuePassPlaceTest : public TopDogTest {};

// Without a secondary queue the pass holds on to its next step; when that
// step leaves the queue (here: and loses every other reference) while the
// current one is decided, the pass ends there.
TEST_F(QueuePassPlaceTest, ANextStepThatLeftTheQueueEndsThePass) {
    BTreeManager<cmStep, cmStep> queue(step_prio_compare, step_prio_key);
    std::vector<cmStep *> in;
    for (const char *id : {"q.1.0", "q.2.0", "q.3.0"}) {
        cmStep *s = makeStep(id, {});
        // A step the decision passes over at once.
        s->insertState(STATE_PREEMPT_PENDING);
        s->StepCnt = static_cast<unsigned>(in.size());
        queue.enqueue(s, nullptr);
        in.push_back(s);
    }
    LogCapture log(DBG_SCHEDULE | DBG_LOCKING | DBG_RESERVATION);
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    // Taken before the thread starts: the pass asks for this lock for read while it decides a
    // step, and stands still there until the release below.
    ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
    std::thread pass([&] {
        time_t deadline = 0;
        cm::thecm->lockQueues("test");
        hard->do_dispatching(queue, deadline, nullptr, nullptr);
        cm::thecm->unlockQueues("test");
    });
    // EXPECT rather than ASSERT: returning here would keep the lock held and destroy a joinable
    // std::thread, which terminates the program.
    EXPECT_TRUE(waitFor(
        [&] { return log->contains("Attempting to lock JobStartPreemptCollection for read"); }));
    cmStep *gone = in[1];
    // The parked pass holds the queues lock, so the queue is changed here without it.
    queue.dequeue(gone);
    // Taken off the fixture's list before the reference is given up, so that nothing reaches the
    // step through that list later.
    std::erase(steps, gone);
    gone->rel_ref("test");
    ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
    pass.join();
    EXPECT_EQ(decided(log->text()), std::vector<std::string>{"q.1.0"}) << log->text();
    // The second step may no longer exist, so only the other two are taken off the local queue.
    for (cmStep *s : {in[0], in[2]}) queue.dequeue(s);
}

class QueuePassTest : public BackfillLoopback {
protected:
    void globalWaitPass() {
        time_t deadline = 0;
        cm::thecm->lockQueues("test");
        hard->do_dispatching(process->globalwaitpath, deadline, nullptr,
                             &process->secondary_globalwaitpath);
        cm::thecm->unlockQueues("test");
    }
    static std::string messageOf(cmStep *s) {
        string text;
        s->getMessages(text);
        return text.c_str();
    }
};

TEST_F(QueuePassTest, AStepOfHigherPriorityMergedAfterTheFirstDecisionIsVisitedSecond) {
    handIn(1, 1, 1);
    handIn(2, 1, 1);
    // Set after jobs 1 and 2 are handed in, so that it can set only job 3 apart from them.
    job_queued = 1600000000;
    handInSet(3, 1, 1, 1, false);
    LogCapture log(DBG_SCHEDULE);
    globalWaitPass();
    EXPECT_EQ(decided(log->text()),
              (std::vector<std::string>{"node1.1.0", "node1.3.0", "node1.2.0"}))
        << log->text();
    // The pass has moved the three visited steps to the secondary queue; the wait queue has them
    // back only after post-processing.
    EXPECT_EQ(process->globalwaitpath.count(), 0);
    EXPECT_EQ(process->secondary_globalwaitpath.count(), 3);
    hard->do_dispatching_post_process();
    EXPECT_EQ(process->globalwaitpath.count(), 3);
    EXPECT_EQ(process->secondary_globalwaitpath.count(), 0);
}

TEST_F(QueuePassTest, ACoscheduledSetIsDecidedOnceThroughItsFirstMember) {
    std::vector<cmStep *> set = handInSet(4, 3, 1, 1);
    LogCapture log(DBG_SCHEDULE);
    globalWaitPass();
    EXPECT_EQ(decided(log->text()), std::vector<std::string>{"node1.4.0"}) << log->text();
    EXPECT_FALSE(set[0]->secondary_coschedule_step);
    EXPECT_TRUE(set[1]->secondary_coschedule_step);
    EXPECT_TRUE(set[2]->secondary_coschedule_step);
    hard->do_dispatching_post_process();
}

TEST_F(QueuePassTest, AMemberWaitingToBeStartedHoldsBackTheWholeSetWithItsReasonOnEach) {
    std::vector<cmStep *> set = handInSet(5, 3, 1, 1);
    ZV_STEP_LOCK_WRITE(set[1]->stepLock(), set[1]->id());
    set[1]->_waitingOnIdleQueue = 1;
    ZV_STEP_LOCK_RELEASE(set[1]->stepLock(), set[1]->id());
    LogCapture log(DBG_SCHEDULE);
    globalWaitPass();
    EXPECT_TRUE(decided(log->text()).empty()) << log->text();
    const std::string reason =
        "Step node1.5.0 cannot be scheduled because coschedule step node1.5.1(state IDLE) is "
        "waiting to be started.\n";
    // The reason is logged once for the set, although its text is stored on each of the three
    // steps.
    EXPECT_EQ(log->count(reason), 1u);
    for (cmStep *s : set) EXPECT_EQ(messageOf(s), reason) << s->id();
    EXPECT_EQ(set[0]->consideredAt(), virtual_spaces().getTimeAtVirtualSpace(0));
    set[1]->_waitingOnIdleQueue = 0;
    hard->do_dispatching_post_process();
}

}  // namespace
