// The modification client's work: one job modification (35) making a step
// preemptable or not (its operation 6), over the central manager's Unix
// socket, where the connection itself tells who asks; the central manager
// takes it only from an administrator (docs/security.md, "Users").
#pragma once

#include <string>

// The modification's operation code for preemptability.
constexpr int STEP_PREEMPTABLE_OPERATION = 6;

// Sends the modification of step to preemptable (1) or not (0) over the
// socket at unix_path and reads the central manager's status into status
// (0 done, -1 refused); false with why when no status came.
bool modifyPreemptable(const std::string &unix_path, const std::string &step, int preemptable,
                       int &status, std::string &why);
