// What the stand-in's timers, interval timers, time-delay queues and thread
// pool share: the start of the library's own threads and the fake clock's
// hooks into the timer list.
#pragma once

// Starts a library thread through the process's thread factory, setting
// threading up first when nobody has (as Thread::register_signal_handler
// does). The result is Thread::start's.
int start_library_thread(void (*fn)(void *), void *arg, const char *name);

// The fake clock moved on: posts every timer due by the current time, in the
// calling thread.
void timer_post_due();
// The process's clock was replaced: the timer thread looks at it again.
void timer_clock_replaced();
// Waits until at least n timers are armed, or timeout_ms of real time passed.
bool timer_wait_armed(int n, int timeout_ms);
// Waits until the first armed timer expires by at_ms, or timeout_ms passed.
bool timer_wait_due_by(long long at_ms, int timeout_ms);
