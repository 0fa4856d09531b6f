/*
 * Starts the shared table with two empty texts, beside its lock.
 */
#include "cm/SchedulingReasons.h"

std::vector<string> SchedulingReasons::reasons(2);
Mutex SchedulingReasons::reasons_lock;
