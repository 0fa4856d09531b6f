// The job-queue stand-in's side of a run (RunRecord.h): it sends the
// request to the execution stand-in at 127.0.0.1:port, learns whether the
// program started (after a wait for a free slot) and waits for its end,
// each at most the time limit and a margin. A run under way is stopped or
// continued by a signal order on a connection of its own.
#pragma once

#include <functional>
#include <string>

#include "standins/RunRecord.h"

// Seconds beyond its time limit that a run's start and end are waited for.
constexpr int RUN_END_MARGIN = 30;

struct RunOutcome {
    RunStarted started;    // pid 0 with the reason when it did not start
    int wait_status = -1;  // -1 when no status came
};

// on_start is called once the program runs, before its end is awaited.
RunOutcome requestRun(int port, const RunRequest &request,
                      const std::function<void(const RunStarted &)> &on_start);

// Whether the execution stand-in at 127.0.0.1:port signalled the step's
// run; why not, when it did not or did not answer.
bool signalRun(int port, const std::string &step_id, RunSignalOrder order, std::string &why);
