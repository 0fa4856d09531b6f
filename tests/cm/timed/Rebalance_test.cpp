// The rebalance of system priorities: which steps are re-filed, what their
// priorities become, where they are filed afterwards and what is logged.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "cm/timed/IntervalTimers.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// The priority is the number of steps of the step's group, so a test moves
// it by changing that count; a stored priority that differs stands for one
// computed before the count changed.
const char *const CONFIG =
    "SYSPRIO = GroupTotalJobs\n"
    "user default {\n}\ngroup default {\n}\n"
    "class default {\n  user default {\n  }\n}\n"
    "class batch {\n  user default {\n  }\n}\n"
    "machine node1 {\n}\n";

bool contains(const std::vector<std::string> &lines, const std::string &line) {
    for (const std::string &l : lines)
        if (l.find(line) != std::string::npos) return true;
    return false;
}

// Polls the capture until it holds n lines with the text; false after 10 s.
bool waitForLines(LogCapture &log, const std::string &text, size_t n) {
    return waitFor([&] { return log->count(text) >= n; });
}

class RebalanceTest : public AdmissionFixture {
protected:
    void SetUp() override {
        AdmissionFixture::SetUp();
        ASSERT_EQ(readTestConfiguration(CONFIG), 0);
        node = dynamic_cast<cmMachine *>(Machine::find_machine("node1"));
        ASSERT_NE(node, nullptr);
        batch = process->classpath.do_get("batch");
    }
    void TearDown() override {
        cm::thecm->lockQueues("test");
        for (cmStep *s : entered) {
            s->stepLock().p();
            cm::thecm->dequeue_step(s);
            if (s->cmStepFlags() & cmStep::QUEUED_STEP)
                s->dequeue_usergroup();
            else
                s->dequeue_usergroup_notqueued();
            s->stepLock().v();
        }
        cm::thecm->unlockQueues("test");
        for (auto &[path, s] : placed) {
            if (path->locate_value(s, nullptr) != nullptr) path->delete_element();
        }
        node->rel_ref("test");
        AdmissionFixture::TearDown();
    }

    // A step of the group whose stored priorities are prio, filed as its
    // state and hold say.
    cmStep *entered_step(const char *group, int prio, bool held = false, bool later = false) {
        cmStep *s = step("ann", "batch", 0, prio, 0, group);
        s->sysprio(prio);
        s->previousQueueSysprio(-7);
        if (held) s->setUserHold(1);
        if (later) s->stepVars().startdate(time(nullptr) + 3600);
        enter(s);
        entered.push_back(s);
        return s;
    }
    // A step placed on node1 as a running or pending step is.
    cmStep *placed_step(Step::state_code state, BTreePath<cmStep, cmStep> &path, int prio) {
        cmStep *s = step("ann", "batch", 0, prio, 0, "staff");
        s->insertState(state);
        s->sysprio(prio);
        path.insert_element(s);
        placed.emplace_back(&path, s);
        return s;
    }
    int group_total(const char *group) { return cm::do_get_group(group)->steps_total; }

    std::vector<cmStep *> waiting_order() {
        std::vector<cmStep *> out;
        BT_Path::Level level;
        for (cmStep *s = batch->waitpath.locate_first(level); s != nullptr;
             s = batch->waitpath.locate_next(level))
            out.push_back(s);
        return out;
    }

    cmMachine *node = nullptr;
    ClassRec *batch = nullptr;
    std::vector<cmStep *> entered;
    std::vector<std::pair<BTreePath<cmStep, cmStep> *, cmStep *> > placed;
};

TEST_F(RebalanceTest, StepsThatCanStillBeScheduledAreRefiledWithTheirNewPriority) {
    // Stored 0: computed when the group had no steps yet.
    cmStep *idle = entered_step("staff", 0);
    cmStep *held = entered_step("staff", 0, true);
    cmStep *later = entered_step("staff", 0, false, true);
    cmStep *running = placed_step(STATE_RUNNING, node->runpath, 0);
    cmStep *pending = placed_step(STATE_PENDING, node->pendingpath, 0);
    // Its priority is what the count gives: it stays where it is.
    cmStep *steady = entered_step("crew", 1);
    const int staff = group_total("staff");
    ASSERT_EQ(staff, 5);
    ASSERT_EQ(held->state(), STATE_HOLD);
    ASSERT_EQ(later->state(), STATE_DEFERRED);
    ASSERT_EQ(waiting_order(), (std::vector<cmStep *>{steady, idle}));

    LogCapture log(DBG_DETAIL);
    Rebalance rebalance;
    rebalance.IntervalAction();
    auto lines = log->lines();

    const struct {
        const char *what;
        cmStep *s;
        bool refiled;
        Step::state_code state;
    } cases[] = {
        {"idle", idle, true, STATE_IDLE},           {"held", held, true, STATE_HOLD},
        {"deferred", later, true, STATE_DEFERRED},  {"running", running, false, STATE_RUNNING},
        {"pending", pending, false, STATE_PENDING}, {"unchanged", steady, false, STATE_IDLE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = c.s->id();
        const int was = c.what == std::string("unchanged") ? 1 : 0;
        const int now = c.refiled ? staff : was;
        EXPECT_EQ(contains(lines, "Sysprio of step " + id + " has changed from 0 to " +
                                      std::to_string(staff) + "\n"),
                  c.refiled);
        EXPECT_EQ(contains(lines, "Changed sysprio of step " + id + " to "), c.refiled);
        EXPECT_EQ(c.s->sysprio(), now);
        EXPECT_EQ(c.s->queueSysprio(), now);
        if (c.refiled) {
            EXPECT_EQ(c.s->previousQueueSysprio(), 0);
        }
        EXPECT_EQ(c.s->state(), c.state);
        // The scan's read lock is given back whatever the answer.
        EXPECT_EQ(c.s->stepLock().getValue(), 1);
    }
    EXPECT_TRUE(cm::holdpath.locate_value(held, nullptr) != nullptr);
    EXPECT_TRUE(notQueued(held));
    EXPECT_TRUE(notQueued(later));
    EXPECT_TRUE(admitted(idle));
    EXPECT_EQ(waiting_order(), (std::vector<cmStep *>{idle, steady}));
}

TEST_F(RebalanceTest, OnlyTheLastQueuePriorityBecomesThePreviousOne) {
    cmStep *s = entered_step("staff", 0);
    Rebalance rebalance;
    rebalance.IntervalAction();
    ASSERT_EQ(s->queueSysprio(), 1);
    cm::do_get_group("staff")->steps_total += 2;
    rebalance.IntervalAction();
    EXPECT_EQ(s->sysprio(), 3);
    EXPECT_EQ(s->queueSysprio(), 3);
    EXPECT_EQ(s->previousQueueSysprio(), 1);
    cm::do_get_group("staff")->steps_total -= 2;
}

TEST_F(RebalanceTest, APassOverUnchangedStepsLogsOnlyItsFrame) {
    entered_step("staff", 1);
    entered_step("crew", 1);
    LogCapture log(DBG_TRANSACTION | DBG_DETAIL);
    Rebalance rebalance;
    rebalance.update_interval(7500);
    rebalance.IntervalAction();
    rebalance.update_interval(0);
    std::vector<std::string> frame;
    for (const std::string &l : log->lines()) {
        // The text after the time-stamp header.
        size_t t = l.find(" T");
        std::string text = l.substr(l.find(' ', t + 1) + 1);
        if (text.find("ysprio of step") != std::string::npos ||
            text.find("Rebalanc") != std::string::npos)
            frame.push_back(text);
    }
    EXPECT_EQ(frame, (std::vector<std::string>{
                         "Rebalance::IntervalAction: Entered\n",
                         "Entering Rebalancing waiting jobs interval - 7 secs \n",
                         "Rebalance::IntervalAction: Exiting\n",
                     }));
}

// Armed as the configuration arms it, the timer's own thread runs a pass at
// once and then one every interval.
TEST_F(RebalanceTest, TheTimerPassesAtOnceAndThenEveryInterval) {
    FakeClock clock;
    LogCapture log(DBG_DETAIL);
    cmStep *s = entered_step("staff", 0);
    Rebalance rebalance;
    rebalance.update_interval(2000);
    rebalance.wakeup();
    const std::string changed = std::string("Changed sysprio of step ") + s->id() + " to ";
    ASSERT_TRUE(waitForLines(log, changed + "1\n", 1));
    // The first pass is over and its timer armed again, so the advance below
    // is the next pass's and not the one armed before the first.
    rebalance.wait_till_inactive();
    ASSERT_TRUE(clock.waitForArmedTimers(1));
    cm::thecm->lockQueues("test");
    cm::do_get_group("staff")->steps_total += 1;
    cm::thecm->unlockQueues("test");
    clock.advance(2000);
    EXPECT_TRUE(waitForLines(log, changed + "2\n", 1));
    rebalance.update_interval(0);
    rebalance.wait_till_inactive();
    EXPECT_EQ(log->count("Entering Rebalancing waiting jobs interval - 2 secs"), 2u);
    cm::do_get_group("staff")->steps_total -= 1;
    drainOrders();
}

}  // namespace
