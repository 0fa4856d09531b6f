// The negotiation thread's loop: passes on the negotiation event, and on the
// cycle delays under a fake clock. Each case runs in a process of its own,
// since the loop never ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

bool until(const std::function<bool()> &cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The orphan check's report: every check finds the parent the loop's
// process watches (startLoop) gone.
const char *const ORPHAN_CHECK = "that started this process has ended";
// A pair no operation applies: its line shows when the pending work ran.
const char *const PAIR_APPLIED =
    "ERROR: This function does not process command 175 for step m1.1.0\n";

// Notes the start of each pass; the first pass lasts first_pass_ms on the
// fake clock and records a pair at its end.
class TimedPasses : public Scheduler {
public:
    TimedPasses(FakeClock *clock, int first_pass_ms, cmStep *step)
        : clock(clock), first_pass_ms(first_pass_ms), step(step) {}
    void do_dispatching() override {
        time_t start = Clock::current()->now();
        size_t n;
        {
            std::lock_guard<std::mutex> g(mtx);
            starts.push_back(start);
            n = starts.size();
        }
        if (n != 1) return;
        clock->advance(first_pass_ms);
        step->get_ref("test");
        cm::thecm->pendingStatusUpdate(step, RemoteJobStartedCmd);
    }
    // Seconds from the first pass's start to the start of pass n (from 0).
    long startOf(size_t n) {
        std::lock_guard<std::mutex> g(mtx);
        return n < starts.size() ? static_cast<long>(starts[n] - starts[0]) : -1;
    }

private:
    FakeClock *clock;
    int first_pass_ms;
    cmStep *step;
    std::mutex mtx;
    std::vector<time_t> starts;  // guarded by mtx
};

// Asks for the next pass in each of its first `asking` passes, as a cycle
// that started a step does.
class AskingPasses : public Scheduler {
public:
    explicit AskingPasses(int asking) : asking(asking) {}
    void do_dispatching() override {
        if (++passes <= asking) cm::requestNegotiation();
    }
    int count() const { return passes.load(); }

private:
    const int asking;
    std::atomic<int> passes{0};
};

cmStep *newStep() {
    cmStep *step = new cmStep;
    step->id("m1.1.0");
    step->get_ref("test");
    return step;
}

cm *startLoop(int max_delay, int min_delay, Scheduler *scheduler = nullptr,
              cmStep *immediate = nullptr) {
    cm *process = new cm;
    process->watchParent(getppid() + 1);
    process->MaxCMInterval = max_delay;
    process->MinCMInterval = min_delay;
    process->the_scheduler = scheduler;
    if (immediate != nullptr) process->immediate_steps_list.insert(immediate);
    Thread::start(Thread::default_attrs, &cm::negotiateThread, process, 0, "negotiateThread");
    return process;
}

// Ends the child with code when cond does not come true; the log goes to
// stderr for the report.
void expect(LogCapture &log, const std::function<bool()> &cond, int code) {
    if (until(cond)) return;
    std::fprintf(stderr, "%s", log->text().c_str());
    _exit(code);
}

TEST(cmNegotiateLoop, WithoutAMaximumDelayEachPostRunsOnePass) {
    EXPECT_EXIT(
        {
            Thread::setup();
            LogCapture log(DBG_SCHEDULE);
            cm *process = startLoop(0, 0);
            for (size_t n = 1; n <= 3; ++n) {
                process->cm_event.post(1);
                expect(
                    log, [&] { return log->count("Dispatching.\n") == n; }, 10);
            }
            if (log->count("Enabling dispatching timer") != 0) _exit(11);
            if (log->count(ORPHAN_CHECK) != 3) _exit(12);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(cmNegotiateLoop, PassesFollowTheMaximumAndARequestWaitsForTheMinimum) {
    EXPECT_EXIT(
        {
            Thread::setup();
            FakeClock clock;
            if (readTestConfiguration("") != 0) _exit(30);
            LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
            cmStep *step = newStep();
            cm *process = startLoop(60, 10);
            // Due 60 seconds after the start of the pass.
            expect(
                log,
                [&] { return log->count("Enabling dispatching timer for 60 seconds.\n") == 1; },
                10);
            if (!clock.waitForArmedTimers(1)) _exit(20);
            clock.advance(60000);
            expect(
                log, [&] { return log->count("Dispatching event wait timed out.\n") == 1; }, 11);
            expect(
                log, [&] { return log->count("Dispatching.\n") == 2; }, 12);
            expect(
                log,
                [&] { return log->count("Enabling dispatching timer for 60 seconds.\n") == 2; },
                13);
            // A request: the work applies at once, but no pass sooner than 10
            // seconds after the last one's end.
            step->get_ref("test");
            process->pendingStatusUpdate(step, RemoteJobStartedCmd);
            process->cm_event.post(1);
            expect(
                log, [&] { return log->count("Dispatching event wait was interrupted.\n") == 1; },
                14);
            expect(
                log, [&] { return log->contains(PAIR_APPLIED); }, 18);
            expect(
                log,
                [&] { return log->count("Enabling dispatching timer for 10 seconds.\n") == 1; },
                15);
            if (log->count("Dispatching.\n") != 2) _exit(16);
            if (!clock.waitForArmedTimers(1)) _exit(21);
            clock.advance(10000);
            expect(
                log, [&] { return log->count("Dispatching.\n") == 3; }, 17);
            // Passes 1 and 2 were 60 seconds apart, pass 3 came 10 later.
            if (log->count(ORPHAN_CHECK) != 2) _exit(19);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(cmNegotiateLoop, ALongPassAppliesTheWorkAtOnceAndWaitsForTheMinimum) {
    struct Case {
        int pass_s;
        int timer_s;           // the wait armed after the first pass
        bool applied_at_once;  // the pair recorded in the pass, before the wait
        long next_start;       // seconds after the first pass's start
    } cases[] = {
        {55, 10, true, 65},
        {5, 55, false, 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pass_s);
        EXPECT_EXIT(
            {
                Thread::setup();
                if (readTestConfiguration("") != 0) _exit(30);
                FakeClock clock;
                LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
                TimedPasses *passes = new TimedPasses(&clock, c.pass_s * 1000, newStep());
                startLoop(60, 10, passes);
                std::string armed =
                    "Enabling dispatching timer for " + std::to_string(c.timer_s) + " seconds.\n";
                expect(
                    log, [&] { return log->count(armed) == 1; }, 10);
                if (log->contains(PAIR_APPLIED) != c.applied_at_once) _exit(11);
                if (!clock.waitForArmedTimers(1)) _exit(20);
                clock.advance(c.timer_s * 1000);
                expect(
                    log, [&] { return passes->startOf(1) >= 0; }, 12);
                if (passes->startOf(1) != c.next_start) _exit(13);
                expect(
                    log, [&] { return log->contains(PAIR_APPLIED); }, 14);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(cmNegotiateLoop, ARequestStartsAPassAtOnceWhileAStepIsImmediate) {
    EXPECT_EXIT(
        {
            Thread::setup();
            if (readTestConfiguration("") != 0) _exit(30);
            FakeClock clock;
            LogCapture log(DBG_SCHEDULE);
            cm *process = startLoop(60, 10, nullptr, newStep());
            expect(
                log,
                [&] { return log->count("Enabling dispatching timer for 60 seconds.\n") == 1; },
                10);
            process->cm_event.post(1);
            expect(
                log, [&] { return log->count("Dispatching.\n") == 2; }, 11);
            if (log->contains("Enabling dispatching timer for 10 seconds.\n")) _exit(12);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(cmNegotiateLoop, APassThatAsksForTheNextRunsItAtOnce) {
    EXPECT_EXIT(
        {
            Thread::setup();
            if (readTestConfiguration("") != 0) _exit(30);
            FakeClock clock;
            LogCapture log(DBG_SCHEDULE);
            AskingPasses *passes = new AskingPasses(3);
            // The local cluster's delays: a request starts a pass at once.
            startLoop(1, 0, passes);
            // Three requested passes follow the first with the clock standing.
            expect(
                log, [&] { return passes->count() == 4; }, 10);
            expect(
                log, [&] { return log->count("Enabling dispatching timer for 1 seconds.\n") == 4; },
                11);
            if (log->count("Dispatching event wait was interrupted.\n") != 3) _exit(12);
            if (log->count("Enabling dispatching timer for 0 seconds.\n") != 3) _exit(13);
            // The fourth asks for none: the next waits for the maximum delay.
            if (!clock.waitForArmedTimers(1)) _exit(20);
            if (passes->count() != 4) _exit(14);
            clock.advance(1000);
            expect(
                log, [&] { return passes->count() == 5; }, 15);
            if (log->count("Dispatching event wait timed out.\n") != 1) _exit(16);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
