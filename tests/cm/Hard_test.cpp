// The backfill scheduler's pass: it dispatches nothing yet and says so
// once, and its end hands the started steps to the processor usage loop.
#include "cm/Hard.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cm/cm.h"
#include "cm/cmFairShare.h"
#include "cm/cmStep.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"
#include "tests/support/LogCapture.h"

namespace {

// Steps are held by a "test" reference of their own, so they outlive the list's reference and can
// still be inspected after a pass has taken them off the list.
class HardTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    void TearDown() override {
        for (cmStep *s : steps) s->rel_ref("test");
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
    }
    // A started step on the list, with the list's reference.
    cmStep *started(const char *id) {
        cmStep *s = new cmStep;
        s->id(id);
        s->get_ref("test");
        steps.push_back(s);
        ZV_LOCK_WRITE(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
        // The list's reference is taken under the write lock and before the insert, so no listed
        // step is ever without it.
        s->get_ref("list");
        process->assign_cpu_usages_list.insert_last(s);
        ZV_LOCK_RELEASE(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
        return s;
    }
    // Reads the count without changing it: with one reference held, the probe raises it to 2 and
    // its release returns the 1 that is left.
    static int refs(cmStep *s) {
        s->get_ref("probe");
        return s->rel_ref("probe");
    }
    int listed() {
        ZV_LOCK_READ(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
        int n = process->assign_cpu_usages_list.size();
        ZV_LOCK_RELEASE(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
        return n;
    }

    std::unique_ptr<cm> process;
    std::vector<cmStep *> steps;
};

TEST_F(HardTest, EachPassEndsWithTheProcessorUsagesOfTheStartedSteps) {
    Hard hard;
    LogCapture log(DBG_ALWAYS | DBG_TRACE);
    // The second round shows that a later pass still empties the list, while the dispatch message
    // stays at one for both.
    for (const char *id : {"h.1.0", "h.2.0"}) {
        cmStep *s = started(id);
        hard.do_dispatching();
        EXPECT_EQ(listed(), 0) << id;
        // Before the pass the step has two references, "test" and "list"; the 1 left shows that
        // the pass dropped the list's.
        EXPECT_EQ(refs(s), 1) << id;
    }
    EXPECT_EQ(log->count("assign_cpu_usages: Entered\n"), 2u) << log->text();
    EXPECT_EQ(log->count("assign_cpu_usages: Exiting\n"), 2u);
    EXPECT_EQ(log->count("the backfill dispatch cycle is not built yet; no step is dispatched.\n"),
              1u);
}

}  // namespace
