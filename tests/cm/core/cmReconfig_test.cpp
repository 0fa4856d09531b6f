#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <ostream>
#include <string>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

const char *const PENDING = "Reconfig is pending, perform the reconfig in the dispatch thread.\n";
const char *const REREAD = "Re reading config file\n";

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string delays(int max_delay) {
    return "MAX_CM_CYCLE_DELAY = " + std::to_string(max_delay) + "\nMIN_CM_CYCLE_DELAY = 0\n";
}

class ReconfigTest : public ::testing::Test {
protected:
    void SetUp() override { Thread::setup(); }
    void start(const std::string &text, cm *made = nullptr) {
        // The re-read takes the master file from the environment.
        setenv("ZORVA_MASTER_CONFIG", config.masterFile().c_str(), 1);
        ASSERT_EQ(config.read(text), 0);
        process.reset(made != nullptr ? made : new cm);
        ZvNetProcess::lockConfigWrite();
        process->init_params();
        ZvNetProcess::unlockConfig();
    }
    void TearDown() override {
        unsetenv("ZORVA_MASTER_CONFIG");
        deleteClassRecords(*process);
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        delete process->globalCMFairShareHashtable;
    }
    // As the negotiation loop calls it, with the Configuration Lock held
    // for read.
    bool performPending() {
        ZvNetProcess::lockConfigRead();
        bool ran = process->performPendingReconfig();
        ZvNetProcess::unlockConfig();
        return ran;
    }
    cmTestConfig config;
    std::unique_ptr<cm> process;
};

TEST_F(ReconfigTest, WithAMaximumDelayTwoSignalsWaitForOneRereadInTheNegotiationThread) {
    start(delays(60));
    config.write(delays(30));
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
    process->handleSighup();
    process->handleSighup();
    EXPECT_EQ(count(log->text(), REREAD), 0u);
    EXPECT_EQ(process->MaxCMInterval, 60);
    EXPECT_TRUE(process->needsReconfig());
    EXPECT_EQ(process->cm_event.postedCode(), 1);

    EXPECT_TRUE(performPending());
    EXPECT_FALSE(performPending());
    EXPECT_EQ(count(log->text(), PENDING), 1u);
    EXPECT_EQ(count(log->text(), REREAD), 1u);
    EXPECT_EQ(process->MaxCMInterval, 30);
    EXPECT_FALSE(process->needsReconfig());
}

TEST_F(ReconfigTest, WithoutAMaximumDelayTheSignalRereadsAtOnceAndPostsNothing) {
    start(delays(0) + "MACHINE_PRIO = 7\n");
    config.write(delays(0));
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
    process->handleSighup();
    EXPECT_EQ(count(log->text(), REREAD), 1u);
    EXPECT_FALSE(process->needsReconfig());
    EXPECT_EQ(process->cm_event.isPosted(), 0);
    EXPECT_FALSE(performPending());
    EXPECT_EQ(count(log->text(), PENDING), 0u);
}

// A signal that comes while the re-read runs, once the files may have
// changed again, asks for one more.
class SignalledDuringReread : public cm {
public:
    void init_params() override {
        cm::init_params();
        if (signals_left > 0) {
            --signals_left;
            setReconfigFlag(true);
        }
    }
    int signals_left = 0;
};

TEST_F(ReconfigTest, ARequestDuringTheRereadIsKeptForTheNextCall) {
    auto *made = new SignalledDuringReread;
    start(delays(60), made);
    made->signals_left = 1;
    process->setReconfigFlag(true);
    EXPECT_TRUE(performPending());
    EXPECT_TRUE(process->needsReconfig());
    EXPECT_TRUE(performPending());
    EXPECT_FALSE(performPending());
}

struct LimitCase {
    int before;
    int after;
    bool rescans;
};

std::ostream &operator<<(std::ostream &out, const LimitCase &c) {
    return out << c.before << " to " << c.after;
}

class RunningLimitChange : public ReconfigTest, public ::testing::WithParamInterface<LimitCase> {
protected:
    static std::string limit(int max_running) {
        return delays(0) +
               "user default {\n}\nuser alice {\n  MAXJOBS = " + std::to_string(max_running) +
               "\n}\nclass batch {\n  user default {\n  }\n}\n";
    }
};

TEST_P(RunningLimitChange, RescansOnlyWhenTheLimitGrowsPastWhatRuns) {
    start(limit(GetParam().before));
    cm::thecm->lockQueues("test");
    UserRec *alice = cm::do_get_user("alice");
    alice->steps_running.setReal(2);
    ClassRec *batch = process->classpath.do_get("batch");
    cmStep *idle = new cmStep;
    idle->id("h.1.0");
    idle->state(STATE_IDLE);
    idle->class_rec = batch;
    idle->get_ref("test");
    AuxClassRec *alice_batch = alice->get_uclass(batch);
    BT_Path::Level level;
    alice_batch->steppath.locate_value(level, idle, nullptr);
    alice_batch->steppath.insert_element(level, idle);
    cm::thecm->unlockQueues("test");
    batch->flags &= ~ClassRec::CLASS_RESCAN;
    ASSERT_EQ(alice->max_steps_running, GetParam().before);

    config.write(limit(GetParam().after));
    LogCapture log(DBG_SCHEDULE);
    process->reconfig();
    EXPECT_EQ(alice->max_steps_running, GetParam().after);
    EXPECT_EQ(log->contains("Rescanning all steps for user alice\n"), GetParam().rescans);
    // The idle step of the user marks its class for rescan.
    EXPECT_EQ((batch->flags & ClassRec::CLASS_RESCAN) != 0, GetParam().rescans);
    alice_batch->steppath.locate_value(level, idle, nullptr);
    alice_batch->steppath.delete_element(level);
    idle->rel_ref("test");
}

INSTANTIATE_TEST_SUITE_P(Limits, RunningLimitChange,
                         ::testing::Values(LimitCase{2, 5, true}, LimitCase{2, 1, false},
                                           LimitCase{-1, 5, false}, LimitCase{5, -1, true},
                                           LimitCase{2, 2, false}));

}  // namespace
