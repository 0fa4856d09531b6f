// The close of the immediate steps: each one the cycle did not place is
// told its job-queue daemon as not run, with the scheduler's reasons or the
// low-priority text, and becomes not run; the list is emptied.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "cm/daemon/JobNotRunCommand.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/RASModule.h"
#include "tests/cm/sched/BackfillLoopback.h"
#include "tests/support/LogCapture.h"

namespace {

// Runs the end-of-cycle step against a loopback scheduler and checks what each immediate step is
// told and what state it ends in. Tests hand steps in through immediate(), adjust their fields,
// then call closeCycle(), which runs the post-processing under the queue locks and waits for the
// outbound queue to drain. A capture sink on that queue files the text of each not-run command
// under its step id in a map that a mutex guards, and sentFor() reads it back. Results are
// therefore only meaningful after closeCycle() has returned.
class InteractivePostProcessTest : public BackfillLoopback {
protected:
    void SetUp() override {
        BackfillLoopback::SetUp();
        if (HasFatalFailure()) return;
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        // The sink sees the transactions handed to the queue, so the texts can be checked with no
        // daemon listening. Kinds other than the not-run command pass through unrecorded.
        queue->setCaptureSink([this](OutboundTransAction &tx) {
            if (auto *not_run = dynamic_cast<JobNotRunCommand *>(&tx)) {
                std::lock_guard<std::mutex> hold(sent_mtx);
                sent[not_run->stepId().c_str()].push_back(not_run->messageText().c_str());
            }
            return 1;
        });
        schedd->setScheddQueue(queue.get());
    }
    void TearDown() override {
        // The parked queue goes back first, so that schedd no longer points at this queue when it
        // is stopped and later destroyed with the fixture.
        schedd->setScheddQueue(&parked);
        queue->stop();
        BackfillLoopback::TearDown();
    }
    cmStep *immediate(int number) {
        cmStep *step = handIn(number, 1, 1);
        EXPECT_NE(step, nullptr);
        // Being handed in does not put the step on this list here; the post-processing works from
        // the list, so it is filled by hand.
        process->immediate_steps_list.insert(step);
        return step;
    }
    void closeCycle() {
        cm::thecm->lockQueues("test");
        hard->interactive_steps_post_process();
        cm::thecm->unlockQueues("test");
        // Waiting comes after the locks are let go, and a non-zero result fails the test: reading
        // the map earlier could miss a command still queued.
        ASSERT_EQ(queue->waitIdle(10000), 0);
    }
    std::vector<std::string> sentFor(const char *id) {
        std::lock_guard<std::mutex> hold(sent_mtx);
        // An id that was never sent gets a fresh empty entry, so the caller sees an empty vector
        // and not an error.
        return sent[id];
    }
    static std::string messagesOf(cmStep *s) {
        string text;
        s->getMessages(text);
        return text.c_str();
    }

    std::unique_ptr<MachineQueue> queue;
    std::mutex sent_mtx;
    std::map<std::string, std::vector<std::string>> sent;
};

// Four steps cover the choices: 41 has no messages and gets the low-priority text, 42 has its own
// reasons and keeps them, 43 counts as placed because num_nodes is 1, and 44 is passed over
// because it waits on the idle queue.
TEST_F(InteractivePostProcessTest, AnUnplacedStepIsNotRunWithItsReasonsAndAPlacedOneIsLeft) {
    cmStep *plain = immediate(41);
    cmStep *reasoned = immediate(42);
    cmStep *placed = immediate(43);
    cmStep *waiting = immediate(44);
    const std::string reasons = "Not enough resources to start now.\nSecond line.\n";
    reasoned->messages(string(reasons.c_str()));
    placed->num_nodes = 1;
    waiting->_waitingOnIdleQueue = 1;

    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    closeCycle();
    // Both marks were set by hand with no machines behind them, so they are cleared before the
    // fixture is taken down.
    placed->num_nodes = 0;
    waiting->_waitingOnIdleQueue = 0;

    const std::string low =
        "Step node1.41.0 was not considered to be run in this scheduling cycle due to its "
        "relatively low priority or because there were not enough free resources.\n";
    EXPECT_EQ(messagesOf(plain), low);
    EXPECT_EQ(sentFor("node1.41.0"), std::vector<std::string>{low});
    EXPECT_EQ(sentFor("node1.42.0"), std::vector<std::string>{reasons});
    EXPECT_EQ(messagesOf(reasoned), reasons);
    for (cmStep *s : {plain, reasoned}) {
        EXPECT_EQ(s->state(), STATE_NOTRUN) << s->id();
        // Exactly one state change line shows that the step was moved to not run once.
        EXPECT_EQ(log->count(std::string("ZV: Step ") + s->id() + ": state change "), 1u)
            << log->text();
        EXPECT_EQ(s->lastState(), STATE_IDLE);
        EXPECT_EQ(log->count(std::string("Sent JobNotRunCommand to schedd on ") +
                             s->cm_machine->name() + " for immediate step " + s->id() +
                             " that was not scheduled in this cycle\n"),
                  1u);
    }
    for (cmStep *s : {placed, waiting}) {
        EXPECT_EQ(s->state(), STATE_IDLE) << s->id();
        EXPECT_TRUE(sentFor(s->id()).empty()) << s->id();
    }
    EXPECT_EQ(process->immediate_steps_list.size(), 0);
    EXPECT_EQ(log->text().find("JobStartPreemptCollection::"), std::string::npos) << log->text();
}

// A removal makes an idle immediate step not run and leaves it listed: it
// is told again, but filed once (filing a finished step twice is fatal).
TEST_F(InteractivePostProcessTest, AStepAlreadyNotRunIsToldButNotFiledAgain) {
    cmStep *step = immediate(45);
    process->lockQueues("test");
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    // The step is taken off its queue before the state changes and filed again after it, with the
    // queue locks taken before the step lock. It stays on the immediate list throughout.
    process->dequeue_step(step);
    step->state(STATE_NOTRUN);
    process->enqueue_step(step);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    process->unlockQueues("test");

    // The capture starts after the change made by hand, so any state change or enqueue line it
    // holds comes from the post-processing.
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    closeCycle();
    EXPECT_EQ(step->state(), STATE_NOTRUN);
    EXPECT_EQ(sentFor("node1.45.0").size(), 1u);
    EXPECT_EQ(log->text().find("ZV: Step node1.45.0: state change"), std::string::npos)
        << log->text();
    EXPECT_EQ(log->text().find("enqueue_step node1.45.0."), std::string::npos);
    EXPECT_EQ(process->immediate_steps_list.size(), 0);
}

// A step that reports its state changes writes its not-run record, its
// reasons folded into one line.
TEST_F(InteractivePostProcessTest, ANotRunRecordFoldsTheReasonsIntoOneLine) {
    char folder[] = "/tmp/zv-notrun-ras-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/CM.RAS";
    auto *ras = new RASModule(path.c_str(), 10, 1000, "/bin/true", "sh", "w");
    ras->processTraceFlags(JOBLIFE_CYCLE);
    RASModule::setDefRASModule(ras);
    cmStep *traced = immediate(46);
    cmStep *silent = immediate(47);
    // Only this step is traced; the other one goes through the same close and must leave no trace
    // of its id in the record.
    traced->setTrace(1);
    traced->messages(string("No machine fits.\nNone is free.\n"));
    closeCycle();
    // The module is finalized before the file is opened, so that the record is complete when it is
    // read.
    ras->finalize();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string record = text.str();
    EXPECT_NE(record.find("State of step node1.46.0 changed, driven by a system event."),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("Step node1.46.0 state changed IDLE(old)->IDLE(cur)->NOTRUN(new)."),
              std::string::npos)
        << record;
    // Line ends in the reasons become ">>:", so "No machine fits.\nNone is free.\n" reads as "No
    // machine fits.>>:None is free.>>:" and the record stays on one line.
    EXPECT_NE(record.find(">:Step not run.>:Reason:>>:No machine fits.>>:None is free.>>:"),
              std::string::npos)
        << record;
    EXPECT_EQ(record.find(silent->id()), std::string::npos) << record;
    const std::string cmd = std::string("rm -rf '") + folder + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
