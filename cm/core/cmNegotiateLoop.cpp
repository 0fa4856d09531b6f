// The negotiation thread's loop: passes on the negotiation event and between
// the minimum and maximum cycle delays. Each pass applies the pending work
// and hands control to the scheduler's dispatching.
#include <ctime>

#include "cm/core/cm.h"
#include "cm/sched/Scheduler.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Timer.h"

namespace {
// The timer's post; a request posts 1.
constexpr int POSTED_BY_TIMER = 0;

int secondsSince(time_t then) {
    return static_cast<int>(Clock::current()->now() - then);
}
}  // namespace

void cm::negotiateThread(void *process) {
    static_cast<cm *>(process)->startNegotiations();
}

void cm::startNegotiations() {
    Timer timer;
    time_t last_orphan_check = 0;
    for (;;) {
        // A re-read may change the delays at any time: read them under the
        // Configuration Lock.
        lockConfigRead();
        int max_delay = MaxCMInterval;
        // With no maximum the signal handler re-reads at once.
        if (max_delay != 0) performPendingReconfig();
        unlockConfig();
        if (max_delay == 0) {
            cm_event.wait();
            cm_event.reset();
        }

        dprintfx(DBG_SCHEDULE, "Dispatching.\n");
        time_t pass_start = Clock::current()->now();
        if (static_cast<int>(pass_start - last_orphan_check) >= max_delay) {
            check_orphan();
            last_orphan_check = pass_start;
        }
        processPendingWork();
        if (the_scheduler != nullptr) the_scheduler->do_dispatching();
        lockConfigRead();
        max_delay = MaxCMInterval;
        unlockConfig();
        if (max_delay <= 0) continue;

        time_t pass_end = Clock::current()->now();
        // Due max_delay after the start of the pass.
        int left = max_delay - static_cast<int>(pass_end - pass_start);
        lockConfigRead();
        bool apply_now = left <= MinCMInterval;
        unlockConfig();
        for (;;) {
            if (apply_now) {
                processPendingWork();
                lockConfigRead();
                performPendingReconfig();
                int min_delay = MinCMInterval;
                unlockConfig();
                if (immediate_steps_list.size() > 0) break;
                // No sooner than min_delay after the end of the pass.
                left = min_delay - secondsSince(pass_end);
            }
            dprintfx(DBG_SCHEDULE, "Enabling dispatching timer for %d seconds.\n", left);
            if (left <= 0) break;
            // A request posted since the reset ends the wait at once: the
            // timer is armed only for a wait that sleeps, so a pass that asks
            // for the next does not wake the timer thread.
            if (!cm_event.isPosted() && timer.enable(left * 1000, &cm_event) <= 0) break;
            int code = cm_event.wait();
            timer.cancel();
            cm_event.reset();
            dprintfx(DBG_SCHEDULE, "Dispatching event wait %s.\n",
                     code != POSTED_BY_TIMER ? "was interrupted" : "timed out");
            if (code == POSTED_BY_TIMER) break;
            apply_now = true;
        }
    }
}
