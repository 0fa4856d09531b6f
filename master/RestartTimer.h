// The restart timer: at each run it gives every daemon of the master's table
// one restart back, so that the restart limit counts restarts per hour. Its
// interval is set by the master (3600000 / RESTARTS_PER_HOUR ms, 32767 for 0).
#pragma once

#include "lib/thread/IntervalTimer.h"
#include "master/DaemonSlots.h"

class RestartTimer : public IntervalTimer {
public:
    explicit RestartTimer(DaemonSlots slots) : table(slots) {}
    // Stops the timer and waits for a run in progress before the table goes.
    ~RestartTimer() override {
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override;

private:
    DaemonSlots table;
};
