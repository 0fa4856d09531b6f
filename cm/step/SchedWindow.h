// A data-staging step's scheduling window: the time its staging is
// planned to start, and the step that stages. The windows are made and
// kept by DstgSchedHelper.
#pragma once

#include <ctime>

class cmStep;

class SchedWindow {
public:
    time_t _expectedStartTime = 0;
    cmStep *_stepInWindow = nullptr;
};
