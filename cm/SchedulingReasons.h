// Texts of the reasons why steps were not scheduled, shared by the
// scheduler kinds; set up before main.
#pragma once

#include <vector>

#include "lib/thread/Mutex.h"
#include "lib/util/String.h"

class SchedulingReasons {
public:
    static std::vector<string> reasons;  // guarded by reasons_lock
    static Mutex reasons_lock;
};
