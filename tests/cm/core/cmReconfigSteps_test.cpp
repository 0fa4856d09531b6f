// The step-wide work of a configuration re-read: the SYSPRIO of every step
// and its query copy, the steps an external scheduler holds, and the
// data-staging windows when staging moves to submit time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/queue/ClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/thread/SemaphoreGuard.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Fixture for re-reads that touch steps. start() runs only init_params(), and the tests then put
// steps and classes in place by hand before reread(). TearDown uses process, so a test has to call
// start() first.
class ReconfigStepsTest : public ::testing::Test {
protected:
    void SetUp() override { Thread::setup(); }
    void start(const std::string &text) {
        setenv("ZORVA_MASTER_CONFIG", config.masterFile().c_str(), 1);
        process = std::make_unique<cm>();
        ASSERT_EQ(config.read(text), 0);
        // init_params() runs with the configuration lock held for write, and the lock is released
        // before any reread().
        ZvNetProcess::lockConfigWrite();
        process->init_params();
        ZvNetProcess::unlockConfig();
    }
    void reread(const std::string &text) {
        config.write(text);
        process->reconfig();
    }
    void TearDown() override {
        unsetenv("ZORVA_MASTER_CONFIG");
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
    }
    // The step comes back with one reference that belongs to the caller, who gives it up with
    // rel_ref("test").
    cmStep *step(const char *id, int sysprio) {
        cmStep *s = new cmStep;
        s->id(id);
        s->get_ref("test");
        s->sysprio(sysprio);
        return s;
    }

    // Declared before process, so it is destroyed after it.
    cmTestConfig config;
    std::unique_ptr<cm> process;
};

class SysprioReset : public ReconfigStepsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SysprioReset, EveryComputedSysprioIsForgottenAndFixedOnesStay) {
    bool copies = GetParam();
    std::string text = copies ? "COPY_STEP_FOR_QUERY = true\n" : "";
    start(text);
    cmStep *computed = step("h.1.0", 40);
    cmStep *fixed = step("h.2.0", 60);
    fixed->setSysprioFixed();
    // Has the id of computed and a reference of its own. It is linked as the query copy whether or
    // not copies are configured, so the false case can show that the copy is then left at 40.
    cmStep *twin = step("h.1.0", 40);
    computed->setStepForQuery(twin);
    string key1("h.1.0"), key2("h.2.0");
    process->global_steppath.enqueue(computed, &key1);
    process->global_steppath.enqueue(fixed, &key2);

    reread(text);
    // 40 goes back to 0, while the fixed step keeps its 60.
    EXPECT_EQ(computed->sysprio(), 0);
    EXPECT_EQ(fixed->sysprio(), 60);
    EXPECT_EQ(twin->sysprio(), copies ? 0 : 40);

    // The steps leave the path and the twin is unlinked before the references go, so nothing still
    // points at a released step.
    process->global_steppath.dequeue(&key1);
    process->global_steppath.dequeue(&key2);
    computed->setStepForQuery(nullptr);
    for (cmStep *s : {computed, fixed, twin}) s->rel_ref("test");
}

INSTANTIATE_TEST_SUITE_P(QueryCopies, SysprioReset, ::testing::Bool());

// type is both the SCHEDULER_TYPE value and the suffix of the test name.
struct SchedulerCase {
    const char *type;
    bool requeued;
};

class AssignedSteps : public ReconfigStepsTest,
                      public ::testing::WithParamInterface<SchedulerCase> {};

// The external scheduler is to see its steps again, whatever their state.
TEST_P(AssignedSteps, AreMarkedForRescanOnlyForTheExternalScheduler) {
    std::string text = std::string("SCHEDULER_TYPE = ") + GetParam().type + "\nclass a {\n}\n";
    start(text);
    ClassRec *cls = nullptr;
    {
        SemaphoreWriteGuard queues(process->Queues);
        cls = process->classpath.do_get("a");
    }
    // An admitted idle step the scheduler was given machines for, filed
    // where its state says.
    cmStep *assigned = step("h.3.0", 0);
    assigned->state(STATE_IDLE);
    assigned->class_rec = cls;
    assigned->cmStepFlags(cmStep::QUEUED_STEP, true);
    {
        SemaphoreWriteGuard queues(process->Queues);
        process->enqueue_step(assigned);
    }
    // A negative stamp set by hand: a value of 0 or more after the re-read shows that the step was
    // stamped again.
    assigned->step_stamp = -1.0;
    // The step is now in two places, the queue for its state and this one, and has to be taken out
    // of both at the end.
    process->assignedqueue.enqueue(assigned);
    // Cleared after the step is filed, so that the flag can only come from the re-read.
    cls->flags &= ~ClassRec::CLASS_RESCAN;

    reread(text);
    EXPECT_EQ((cls->flags & ClassRec::CLASS_RESCAN) != 0, GetParam().requeued);
    EXPECT_EQ(assigned->step_stamp >= 0.0, GetParam().requeued);

    process->assignedqueue.dequeue(assigned);
    {
        SemaphoreWriteGuard queues(process->Queues);
        process->dequeue_step(assigned);
    }
    assigned->rel_ref("test");
}

INSTANTIATE_TEST_SUITE_P(Kinds, AssignedSteps,
                         ::testing::Values(SchedulerCase{"API", true},
                                           SchedulerCase{"BACKFILL", false}),
                         [](const auto &info) { return std::string(info.param.type); });

// before and after are DSTG_TIME values. Going by the message expected for 0 to 1, 0 is just in
// time and 1 is at submit. The way back and an unchanged value drop nothing.
struct DstgCase {
    int before;
    int after;
    bool drops;
};

class DstgTimeChange : public ReconfigStepsTest, public ::testing::WithParamInterface<DstgCase> {};

TEST_P(DstgTimeChange, OnlyJustInTimeToSubmitDropsTheWindows) {
    auto text = [](int t) { return "DSTG_TIME = " + std::to_string(t) + "\n"; };
    start(text(GetParam().before));
    LogCapture log(DBG_DETAIL);
    reread(text(GetParam().after));
    // The message is what the test goes by. It reports 0 windows because the test makes none.
    EXPECT_EQ(log->contains("DSTG: JIT was changed to AT_SUBMIT upon reconfig. Current number of "
                            "SchedWindows = 0\n"),
              GetParam().drops);
}

INSTANTIATE_TEST_SUITE_P(Changes, DstgTimeChange,
                         ::testing::Values(DstgCase{0, 1, true}, DstgCase{1, 0, false},
                                           DstgCase{1, 1, false}, DstgCase{0, 0, false}));

// The records are brought up to now under the settings in force before the
// re-read; the per-share constants follow the new settings.
TEST_F(ReconfigStepsTest, FairShareIsBroughtUpToDateAroundTheReread) {
    start("FAIR_SHARE_TOTAL_SHARES = 10\nFAIR_SHARE_INTERVAL = 2\n");
    // A static member shared by the whole test program, so it is set back to 0 at the end.
    cmFairShare::number_of_processors = 4;
    LogCapture log(DBG_ALWAYS | DBG_FAIRSHARE);
    reread("FAIR_SHARE_TOTAL_SHARES = 20\nFAIR_SHARE_INTERVAL = 2\n");
    std::string text = log->text();
    size_t update = text.find(
        "FAIRSHARE: void cm::reconfig(): Update all records in "
        "globalCMFairShareHashtable\n");
    ASSERT_NE(update, std::string::npos);
    // The update must be logged before the file is read, since afterwards the old settings are
    // gone.
    EXPECT_LT(update, text.find("Re reading config file\n"));
    // 4 processors * interval 2 * 1200 / 20 shares = 480. The old 10 shares would give 960, so the
    // value shows which settings were used.
    EXPECT_DOUBLE_EQ(cmFairShare::cpu_per_share, 4 * 2 * 1200.0 / 20);
    EXPECT_TRUE(
        log->contains("FAIRSHARE: cm::reconfig: number_of_processors=4, "
                      "cpu_per_share=480 seconds\n"));

    // Turned off: the records are still brought up to now, once.
    log->clear();
    // Fair share was still on before this re-read, so the records are updated once more but no new
    // constant is worked out. The next re-read finds it off before and after and logs nothing.
    reread("FAIR_SHARE_TOTAL_SHARES = 0\n");
    EXPECT_TRUE(log->contains("Update all records"));
    EXPECT_FALSE(log->contains("cpu_per_share"));
    log->clear();
    reread("FAIR_SHARE_TOTAL_SHARES = 0\n");
    EXPECT_FALSE(log->contains("FAIRSHARE"));
    cmFairShare::number_of_processors = 0;
}

}  // namespace
