// A scheduling window's allocation on the backfill timeline: what its
// usage puts on the machines, the allocation list and the availability
// space and what its destruction takes off, its order by start, and the
// placement of its step at the window's start.
#include "cm/sched/SchedWindowAllocation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/ResourceUpdatingContainer.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "tests/cm/backfill/TopDogFixture.h"
#include "tests/cm/backfill/TopDogSearchFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// Formats printf-style text, here the log lines a test expects. The attribute makes the compiler
// check the arguments against a literal format. Text beyond 511 characters is cut off, so a longer
// expected line would be matched by its front part only.
std::string line(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// ---- usage, order: three machines, a fake clock ----

class WindowUsageTest : public TopDogTest {
protected:
    // Counts occurrences instead of asking for presence, since a machine holds the allocation once
    // per use: one named twice by the step must show 2.
    static int timesOn(cmMachine *m, SchedWindowAllocation *a) {
        int n = 0;
        for (SchedWindowAllocation *x : m->sched_window_allocations) n += x == a;
        return n;
    }
    bool listed(SchedWindowAllocation *a) {
        return process->resource_allocation_list.locate(a, 0) >= 0;
    }
};

// The counts of spaces, allocations and containers are taken before anything is recorded, and the
// destructor must bring them back to those values. The cases vary whether a virtual space is bound
// and whether the step still names the machines that were recorded.
TEST_F(WindowUsageTest, DestroyingTheAllocationTakesOffAllThatItsUsageRecorded) {
    struct Case {
        const char *what;
        bool with_space;
        bool step_moves;  // to other machines between record and destruction
    } cases[] = {
        {"bound to a space", true, false},
        {"without a space", false, false},
        {"its step moved on", true, true},
    };
    ClusterAvailabilityVSpace *cas = space();
    VirtualSpaces &vs = virtual_spaces();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmMachine *m1 = machines[0], *m2 = machines[1], *m3 = machines[2];
        // m1 stands in both machine lists and m2 in one, which gives the counts 2, 1 and 0
        // expected for m1, m2 and m3 below.
        cmStep *s = makeStep(c.what, {{m1, m2}, {m1}});
        s->stepVars().wallClockLimit().hard(600);
        auto *w = new SchedWindow(s, NOW + 600);
        // The test's own reference keeps the window alive past the allocation's deletion. The
        // release at the end must return 0, which shows that the allocation has given back what it
        // held.
        w->get_ref("test");
        auto *a = new SchedWindowAllocation(w);
        EXPECT_EQ(a->virtual_space, -1);
        // Read before the space is added, so equality after the deletion means the added space is
        // gone too, and not only the usage.
        const int spaces = vs.getNumberVirtualSpaces();
        const int allocations = process->resource_allocation_list.size();
        const int containers = cas->getTotalResourceContainers();
        if (c.with_space) a->virtual_space = hard->addVirtualSpace(NOW + 600);

        a->recordUsage();
        EXPECT_EQ(timesOn(m1, a), 2);
        EXPECT_EQ(timesOn(m2, a), 1);
        EXPECT_EQ(timesOn(m3, a), 0);
        EXPECT_TRUE(listed(a));
        // A container is expected in the case without a space as well: recording on the
        // availability space does not depend on virtual_space being set.
        const int at = cas->findSchedWindowAllocationContainer(a);
        ASSERT_GE(at, 0);
        EXPECT_EQ(cas->getResourceContainer(at)->getStartTime(), NOW + 600);
        // The container runs from NOW + 600 to NOW + 1205, which is five seconds more than the
        // step's hard limit of 600.
        EXPECT_EQ(cas->getResourceContainer(at)->getExpectedEndTime(), NOW + 600 + 605);
        // From here the step names only m3, while the usage stands on m1 and m2. A destructor that
        // went by the step's present machines would leave entries behind on those two.
        if (c.step_moves) {
            s->removeMachines();
            Node::machine_cursor_t link = nullptr;
            s->theNode(0)->addMachine(m3, link);
        }

        // Capturing starts after the recording, so the removal line looked for below can come only
        // from the destruction.
        LogCapture log(DBG_DETAIL | DBG_ALWAYS);
        delete a;
        for (cmMachine *m : machines) EXPECT_EQ(m->sched_window_allocations.size(), 0) << m->name();
        EXPECT_FALSE(listed(a));
        EXPECT_EQ(process->resource_allocation_list.size(), allocations);
        EXPECT_EQ(cas->getTotalResourceContainers(), containers);
        EXPECT_EQ(cas->findSchedWindowAllocationContainer(a), -1);
        EXPECT_EQ(vs.getNumberVirtualSpaces(), spaces);
        EXPECT_EQ(log->contains("BF PR: VR remove V1\n"), c.with_space) << log->text();
        EXPECT_EQ(w->rel_ref("test"), 0);
    }
}

// Each reading of the time is a second later than the one before, as in a
// sort that runs across seconds.
class TickingClock : public Clock {
public:
    // Installs itself as the current clock and keeps the one it replaces, which the destructor
    // puts back. An instance must therefore end before the clock it replaced does.
    explicit TickingClock(time_t start) : seconds(start) { previous = install(this); }
    ~TickingClock() override { install(previous); }
    // The first reading is the start itself and the next start + 1, because the value is returned
    // before it is advanced.
    timeval tod() override { return timeval{seconds++, 0}; }

private:
    std::atomic<time_t> seconds;
    Clock *previous = nullptr;
};

// An allocation without a window sorts as if it started now. Against the window at NOW + 10 it
// comes first with the clock at NOW (-1), but after it once now is fixed at NOW + 15 (1). Against
// the window at NOW + 20 it comes first either way.
TEST_F(WindowUsageTest, AllocationsOrderByTheirWindowsStartAndASortReadsTheClockOnce) {
    SchedWindow early, late;
    early._expectedStartTime = NOW + 10;
    late._expectedStartTime = NOW + 20;
    SchedWindowAllocation at_early(&early), at_late(&late), none(nullptr), other_none(nullptr);
    struct Case {
        SchedWindowAllocation *a, *b;
        int per_call;   // the clock at NOW
        int now_fixed;  // now fixed at NOW + 15
    } cases[] = {
        {&at_early, &at_late, -1, -1}, {&at_late, &at_early, 1, 1}, {&at_early, &at_early, 0, 0},
        {&none, &other_none, 0, 0},    {&none, &at_early, -1, 1},   {&at_late, &none, 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(schedWindowAllocationCompare(c.a, c.b), c.per_call);
        EXPECT_EQ(schedWindowAllocationCompare(c.a, c.b, NOW + 15), c.now_fixed);
    }

    // Two windowless allocations are equal only within one second: read a
    // second apart each sorts before the other.
    clock.reset();
    TickingClock ticking(NOW);
    // The left side read at NOW and the right at NOW + 1 gives -1, and swapping the two gives -1
    // again. A sort needs a consistent order, which such answers break.
    EXPECT_EQ(schedWindowAllocationCompare(&none, &other_none), -1);
    EXPECT_EQ(schedWindowAllocationCompare(&other_none, &none), -1);
    // One reading passed to both calls gives the two windowless allocations the same start, so
    // they compare equal in either direction.
    const time_t now = Clock::current()->now();
    EXPECT_EQ(schedWindowAllocationCompare(&none, &other_none, now), 0);
    EXPECT_EQ(schedWindowAllocationCompare(&other_none, &none, now), 0);
}

// ---- placement: the loopback cluster, three machines serving the class ----

class WindowPlacementTest : public TopDogSearchFixture {
protected:
    // The allocations point at the windows and take their spaces off the timeline when destroyed,
    // so they go first, then the windows, and the fixture's own state last.
    void TearDown() override {
        allocations.clear();
        windows.clear();
        TopDogSearchFixture::TearDown();
    }
    // The window of the step from start, and its allocation.
    SchedWindowAllocation *windowFor(cmStep *s, time_t start) {
        // Tests drop an allocation at the end of a case, but its window stays until TearDown. The
        // last window is still the current case's, which is why they read windows.back().
        windows.push_back(std::make_unique<SchedWindow>(s, start));
        allocations.push_back(std::make_unique<SchedWindowAllocation>(windows.back().get()));
        return allocations.back().get();
    }
    // As the data-staging pass asks it: serverpath (read), the queues
    // lock, the collection's lock and the step's promotable lock.
    bool_t compute(SchedWindowAllocation *a, cmStep *s) {
        space();
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_LOCK_WRITE(c->lock, "JobStartPreemptCollection");
        // Taken last and released first, the locks being given back in reverse order. The caller
        // must not hold the step's lock when it calls this.
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        bool_t placed = a->computeNewStartTime();
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        return placed;
    }
    static std::vector<std::string> hostsOf(cmStep *s) {
        std::vector<std::string> hosts;
        for (int i = 0; i < s->hostListCount(); i++) hosts.push_back(s->hostList(i).c_str());
        return hosts;
    }

    std::vector<std::unique_ptr<SchedWindow>> windows;
    std::vector<std::unique_ptr<SchedWindowAllocation>> allocations;
};

// One case starts with no space, so one is added at now + 600. The other already has a space at
// now, which must be moved there instead. Either way the step ends in V1, and the current and last
// interfering markers, set to 0 beforehand, must still be 0.
TEST_F(WindowPlacementTest, TheStepIsPlacedAtTheWindowsStartAndTheTimelinesMarkersStay) {
    struct Case {
        const char *what;
        bool space_at_now;  // an earlier space at V0's time
        bool master;        // the step is led by a master task
    } cases[] = {
        {"a new space", false, false},
        {"a space at V0 moved", true, true},
    };
    int number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *s = idle(number++, 2);
        ASSERT_NE(s, nullptr);
        if (c.master) {
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            // A master task that adds no instance of its own.
            s->theNode(0)->addTask(new Task(Task::MASTER, 0));
            // Released before compute, which takes this same step's lock itself.
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
        const time_t start = now + 600;
        SchedWindowAllocation *a = windowFor(s, start);
        VirtualSpaces &vs = virtual_spaces();
        if (c.space_at_now) a->virtual_space = hard->addVirtualSpace(now);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(0);

        LogCapture log(DBG_SCHEDULE | DBG_DETAIL | DBG_ALWAYS);
        EXPECT_EQ(compute(a, s), 1) << log->text();
        const int space = a->virtual_space;
        EXPECT_EQ(space, 1);
        EXPECT_EQ(vs.getTimeAtVirtualSpace(space), start);
        EXPECT_EQ(vs.getCurrentVirtualSpace(), 0);
        EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 0);
        // The accumulator is set when the step is placed; the test of failed placements expects it
        // to stay null.
        EXPECT_NE(windows.back()->_accumulator, nullptr);
        EXPECT_EQ(s->num_nodes, 2);
        std::vector<std::string> placed = machinesOf(s);
        EXPECT_EQ(placed.size(), 2u);
        // The host list is filled only for the step led by a master task, and then with the placed
        // machines in the same order. Otherwise it stays empty.
        EXPECT_EQ(hostsOf(s), c.master ? placed : std::vector<std::string>{});

        const std::string id = s->id();
        EXPECT_TRUE(log->contains(line("DSTG: (%s) searchStartTime=%d\n", id.c_str(), int(start))));
        // The expected text stops at "Now=", so the time printed after it is not compared.
        EXPECT_EQ(log->contains(line("DSTG: Calling addVirtualSpace %d for step %s. Now=",
                                     int(start), id.c_str())),
                  !c.space_at_now);
        EXPECT_EQ(log->contains(line("DSTG: (%s)Start time=%d; current time=%d; Moving virtual "
                                     "space to new time\n",
                                     id.c_str(), int(now), int(now))),
                  c.space_at_now);
        EXPECT_TRUE(log->contains(
            line("DSTG: %s will be scheduled in V1 at %d\n", id.c_str(), int(start))));
        EXPECT_TRUE(log->contains(line("DSTG: Scheduled step %s at %d in V1; Time at V0 is %d\n",
                                       id.c_str(), int(start), int(now))))
            << log->text();
        // Destroying the allocation removes its space, so the next case's space is numbered 1
        // again.
        allocations.pop_back();
    }
}

// The two failures leave different states. A start 100 seconds in the past gets no space at all,
// while a step needing four machines when three serve its class keeps the space made for it,
// though it is not placed.
TEST_F(WindowPlacementTest, WithoutASpaceOrAFitTheStepIsNotPlaced) {
    struct Case {
        const char *what;
        int count;     // machines the step needs; three serve its class
        int start_in;  // seconds from now
        bool bound;    // the allocation has a space afterwards
        const char *format;
    } cases[] = {
        {"a window in the past", 2, -100, false,
         "DSTG: addVirtualSpace could not create a virtual space at %d for step %s. Now=%d\n"},
        {"too few machines", 4, 600, true, "DSTG: Unable to schedule step %s at %d; Now=%d\n"},
    };
    int number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *s = idle(number++, c.count);
        ASSERT_NE(s, nullptr);
        const time_t start = now + c.start_in;
        SchedWindowAllocation *a = windowFor(s, start);
        VirtualSpaces &vs = virtual_spaces();
        const int spaces = vs.getNumberVirtualSpaces();

        LogCapture log(DBG_SCHEDULE | DBG_DETAIL | DBG_ALWAYS);
        EXPECT_EQ(compute(a, s), 0);
        EXPECT_EQ(a->virtual_space >= 1, c.bound);
        EXPECT_EQ(windows.back()->_accumulator, nullptr);
        EXPECT_EQ(vs.getCurrentVirtualSpace(), 0);
        // The two messages take their arguments in different orders, start before step id when no
        // space could be made and the reverse when there is one, so the call is chosen along with
        // the format.
        const std::string want = c.bound ? line(c.format, s->id(), int(start), int(now))
                                         : line(c.format, int(start), s->id(), int(now));
        EXPECT_TRUE(log->contains(want)) << want << log->text();
        // Its destruction removes the space it has, and none it has not.
        allocations.pop_back();
        EXPECT_EQ(vs.getNumberVirtualSpaces(), spaces);
    }
}

// Each ageing function spoils one thing the check looks at, on a step whose map is otherwise
// current, as the first case shows. The rebuild is recognised by its log line alone.
TEST_F(WindowPlacementTest, AnIdleStepsStaleMapIsRebuiltFirst) {
    struct Case {
        const char *what;
        void (*age)(cmStep *);
        bool rebuilt;
    } cases[] = {
        {"current", [](cmStep *) {}, false},
        {"a rebuild asked for", [](cmStep *s) { s->recreate_step_vector = 1; }, true},
        {"a machine numbered since", [](cmStep *s) { s->MachineNumber--; }, true},
        {"a machine changed since", [](cmStep *s) { s->map_create_time = 0; }, true},
        {"not idle",
         [](cmStep *s) {
             // The same ageing as in the case before, so the missing rebuild can come only from
             // the step not being idle.
             s->map_create_time = 0;
             s->insertState(STATE_DEFERRED);
         },
         false},
    };
    int number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *s = idle(number++, 2);
        ASSERT_NE(s, nullptr);
        c.age(s);
        SchedWindowAllocation *a = windowFor(s, now + 600);
        LogCapture log(DBG_SCHEDULE);
        // The result is ignored, because this test judges whether the map was rebuilt and not
        // whether the step was placed.
        compute(a, s);
        const std::string rebuild = line("AR: Create_vector_map is called for step %s\n", s->id());
        EXPECT_EQ(log->contains(rebuild), c.rebuilt) << log->text();
        // Undoes the deferred state of the last case before the allocation is destroyed; the other
        // cases did not change the state themselves.
        s->insertState(STATE_IDLE);
        allocations.pop_back();
    }
}

}  // namespace
