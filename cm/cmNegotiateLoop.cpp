// The negotiation thread's loop: passes on the negotiation event and between
// the minimum and maximum cycle delays. A pass hands control to the
// scheduler's dispatching; the pending work and the pending reconfiguration
// that the loop applies between passes come with their own code.
#include <ctime>

#include "cm/Scheduler.h"
#include "cm/cm.h"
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
    for (;;) {
        // A re-read may change the delays at any time: read them under the
        // Configuration Lock.
        lockConfigRead();
        int max_delay = MaxCMInterval;
        unlockConfig();
        if (max_delay == 0) {
            cm_event.wait();
            cm_event.reset();
        }

        dprintfx(DBG_SCHEDULE, "Dispatching.\n");
        time_t pass_start = Clock::current()->now();
        if (the_scheduler != nullptr) the_scheduler->do_dispatching();
        lockConfigRead();
        max_delay = MaxCMInterval;
        int min_delay = MinCMInterval;
        unlockConfig();
        if (max_delay <= 0) continue;

        time_t pass_end = Clock::current()->now();
        // Due max_delay after the start of the pass.
        int left = max_delay - static_cast<int>(pass_end - pass_start);
        bool interrupted = false;
        for (;;) {
            if (interrupted || left <= min_delay) {
                if (immediate_steps_list.size() > 0) break;
                // No sooner than min_delay after the end of the pass.
                left = min_delay - secondsSince(pass_end);
            }
            dprintfx(DBG_SCHEDULE, "Enabling dispatching timer for %d seconds.\n", left);
            if (timer.enable(left * 1000, &cm_event) <= 0) break;
            int code = cm_event.wait();
            timer.cancel();
            cm_event.reset();
            dprintfx(DBG_SCHEDULE, "Dispatching event wait %s.\n",
                     code != POSTED_BY_TIMER ? "was interrupted" : "timed out");
            if (code == POSTED_BY_TIMER) break;
            interrupted = true;
        }
    }
}
