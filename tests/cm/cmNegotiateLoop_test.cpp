// The negotiation thread's loop: passes on the negotiation event, and on the
// cycle delays under a fake clock. Each case runs in a process of its own,
// since the loop never ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "cm/cm.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"

namespace {

bool until(const std::function<bool()> &cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

cm *startLoop(int max_delay, int min_delay) {
    cm *process = new cm;
    process->MaxCMInterval = max_delay;
    process->MinCMInterval = min_delay;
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
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(cmNegotiateLoop, PassesFollowTheMaximumAndARequestWaitsForTheMinimum) {
    EXPECT_EXIT(
        {
            Thread::setup();
            FakeClock clock;
            LogCapture log(DBG_SCHEDULE);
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
            // A request: no pass sooner than 10 seconds after the last one's end.
            process->cm_event.post(1);
            expect(
                log, [&] { return log->count("Dispatching event wait was interrupted.\n") == 1; },
                14);
            expect(
                log,
                [&] { return log->count("Enabling dispatching timer for 10 seconds.\n") == 1; },
                15);
            if (log->count("Dispatching.\n") != 2) _exit(16);
            if (!clock.waitForArmedTimers(1)) _exit(21);
            clock.advance(10000);
            expect(
                log, [&] { return log->count("Dispatching.\n") == 3; }, 17);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
