// A bounded wait for a child process the master started itself (the
// start-up script, the version programs).
#pragma once

#include <sys/types.h>

// What waitChildWithin returns when the child did not end in time.
constexpr int CHILD_KILLED_LATE = -2;

// Waits at most limit_s seconds for the child to end and reaps it. Returns
// its wait status; CHILD_KILLED_LATE when it did not end in time (it is then
// killed and reaped), -1 when it could not be waited for.
int waitChildWithin(pid_t pid, int limit_s);
