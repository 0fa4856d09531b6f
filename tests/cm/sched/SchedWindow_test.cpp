// A scheduling window: its set-up by each constructor, the one step it
// holds, the references it takes on its step and placement and gives back,
// its reset while in use, and its order by start.
#include "cm/sched/SchedWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/place/Accumulator.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"

namespace {

// Each test starts at the fake time NOW with two steps, each kept alive by a "test" reference that
// TearDown gives back. Windows made in a test body are gone before TearDown, so a step's count may
// rise and fall there without the step being lost.
class SchedWindowTest : public ::testing::Test {
protected:
    static constexpr time_t NOW = 1700000000;

    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        clock = std::make_unique<FakeClock>(NOW);
        first = makeStep("c1.1.0");
        second = makeStep("c1.2.0");
    }
    void TearDown() override {
        for (cmStep *s : {first, second}) s->rel_ref("test");
    }
    // An idle step of an hour's limit: 3605 s remain from any start.
    static cmStep *makeStep(const char *id) {
        cmStep *s = new cmStep;
        s->get_ref("test");
        s->id(id);
        s->stepVars().wallClockLimit().hard(3600);
        return s;
    }
    // Reads a reference count by taking one and giving it back, since rel_ref returns what
    // remains. Use it only on an object somebody already holds: with no holder the release would
    // be the last one.
    template <class T>
    static int refs(T *o) {
        o->get_ref("probe");
        return o->rel_ref("probe");
    }

    std::unique_ptr<cm> process;
    std::unique_ptr<FakeClock> clock;
    cmStep *first = nullptr;
    cmStep *second = nullptr;
};

TEST_F(SchedWindowTest, EachConstructorSetsTheWindowUp) {
    struct Case {
        const char *what;
        std::function<SchedWindow *(cmStep *)> make;
        bool holds_step;
        // Only the constructor with a start plans an end from the step's limit: NOW + 600 + 3605.
        // The other two leave start and end both at NOW, even when a step is given.
        time_t start, end;
    } cases[] = {
        {"empty", [](cmStep *) { return new SchedWindow(); }, false, NOW, NOW},
        {"with a step", [](cmStep *s) { return new SchedWindow(s); }, true, NOW, NOW},
        {"with a step and a start", [](cmStep *s) { return new SchedWindow(s, NOW + 600); }, true,
         NOW + 600, NOW + 600 + 3605},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = refs(first);
        // The window starts without a reference, so the single get_ref and rel_ref at the end of
        // the loop body bring it to 0.
        SchedWindow *w = c.make(first);
        EXPECT_EQ(w->_stepInWindow, c.holds_step ? first : nullptr);
        EXPECT_STREQ(w->_name.c_str(), c.holds_step ? "c1.1.0" : "No Name");
        EXPECT_EQ(first->getSchedWindow(), c.holds_step ? w : nullptr);
        EXPECT_EQ(refs(first), before + (c.holds_step ? 1 : 0));
        EXPECT_EQ(w->_expectedStartTime, c.start);
        EXPECT_EQ(w->_expectedEndTime, c.end);
        EXPECT_EQ(w->_createdAt, NOW);
        EXPECT_EQ(w->_consideredAt, NOW);
        EXPECT_EQ(w->_accumulator, nullptr);
        // The last reference deletes it, which lets the step go.
        w->get_ref("test");
        EXPECT_EQ(w->rel_ref("test"), 0);
        EXPECT_EQ(refs(first), before);
        EXPECT_EQ(first->getSchedWindow(), nullptr);
    }
}

TEST_F(SchedWindowTest, ASecondStepIsRefusedAndTheFirstStays) {
    SchedWindow w(first, NOW + 60);
    // This count already includes the window's reference, which is why taking the step out must
    // give held - 1 and a refused assignment must leave it unchanged.
    const int held = refs(first);
    const int other = refs(second);
    LogCapture log(DBG_SCHEDULE);
    EXPECT_EQ(w.assignStep(second), 0);
    EXPECT_TRUE(
        log->contains("ERROR: Step (c1.2.0) being assigned to SchedWindow (c1.1.0). "
                      "Step(c1.1.0) was already assigned to this window.\n"))
        << log->text();
    EXPECT_EQ(w._stepInWindow, first);
    EXPECT_STREQ(w._name.c_str(), "c1.1.0");
    EXPECT_EQ(first->getSchedWindow(), &w);
    EXPECT_EQ(second->getSchedWindow(), nullptr);
    EXPECT_EQ(refs(first), held);
    EXPECT_EQ(refs(second), other);

    EXPECT_EQ(w.unassignStep(), 1);
    EXPECT_EQ(refs(first), held - 1);
    EXPECT_EQ(first->getSchedWindow(), nullptr);
    EXPECT_STREQ(w._name.c_str(), "No Name");
    // Empty now: nothing more to take out, and room for another step.
    EXPECT_EQ(w.unassignStep(), 0);
    EXPECT_EQ(refs(first), held - 1);
    // The window takes a reference on this step too; it gives it back when it goes out of scope,
    // before TearDown releases the fixture's own.
    EXPECT_EQ(w.assignStep(second), 1);
    EXPECT_EQ(second->getSchedWindow(), &w);
    EXPECT_STREQ(w._name.c_str(), "c1.2.0");
}

TEST_F(SchedWindowTest, ThePlacementIsReferencedOnlyWhenItChanges) {
    // The test's own reference keeps both placements alive after the window lets go, so their
    // counts can still be read. Each stands at 1 alone and at 2 while the window holds it.
    Accumulator *a = new Accumulator(1);
    Accumulator *b = new Accumulator(1);
    a->get_ref("test");
    b->get_ref("test");
    {
        SchedWindow w(first);
        w.accumulator(a);
        EXPECT_EQ(a->display_ref(), 2);
        w.accumulator(a);
        EXPECT_EQ(a->display_ref(), 2);
        w.accumulator(b);
        EXPECT_EQ(a->display_ref(), 1);
        EXPECT_EQ(b->display_ref(), 2);
        EXPECT_EQ(w._accumulator, b);
    }
    // The destructor released the placement it held.
    EXPECT_EQ(b->display_ref(), 1);
    a->rel_ref("test");
    b->rel_ref("test");
}

TEST_F(SchedWindowTest, ResettingAWindowInUseReleasesItsStepAndPlacementAndKeepsItsHolders) {
    const int before = refs(first);
    auto *w = new SchedWindow(first, NOW + 600);
    w->get_ref("holder");
    w->get_ref("holder");
    Accumulator *a = new Accumulator(1);
    a->get_ref("test");
    w->accumulator(a);
    // The clock advances in milliseconds: 5000 gives NOW + 5. The reset must set all four times to
    // this moment and not keep the planned start of NOW + 600.
    clock->advance(5000);

    w->initSchedWindow();
    EXPECT_EQ(w->_stepInWindow, nullptr);
    EXPECT_EQ(first->getSchedWindow(), nullptr);
    EXPECT_EQ(refs(first), before);
    EXPECT_EQ(w->_accumulator, nullptr);
    EXPECT_EQ(a->display_ref(), 1);
    EXPECT_STREQ(w->_name.c_str(), "No Name");
    for (time_t t : {w->_expectedStartTime, w->_expectedEndTime, w->_createdAt, w->_consideredAt})
        EXPECT_EQ(t, NOW + 5);
    // The reset gives up what the window holds, not the references others hold on the window, so
    // both holders can still release theirs.
    EXPECT_EQ(w->display_ref(), 2);
    EXPECT_EQ(w->rel_ref("holder"), 1);
    EXPECT_EQ(w->rel_ref("holder"), 0);
    a->rel_ref("test");
}

TEST_F(SchedWindowTest, WindowsOrderByTheirStart) {
    SchedWindow early(first, NOW + 10), late(second, NOW + 20), also_early;
    // This window has no step, so its start is set by hand. Its tie with early shows that only the
    // start counts in the comparison.
    also_early._expectedStartTime = NOW + 10;
    EXPECT_EQ(schedWindowCompare(&early, &late), -1);
    EXPECT_EQ(schedWindowCompare(&late, &early), 1);
    EXPECT_EQ(schedWindowCompare(&early, &also_early), 0);
}

}  // namespace
