// The states of a job step.
#pragma once

enum StepState {
#define STEP_STATE(name, number) name = number,
#include "lib/job/StepState.def"
#undef STEP_STATE
};

// The state's name for the logs: the enumerator without its "STATE_" prefix
// ("IDLE", "REMOVE_PENDING"); "UNKNOWN" for a number not in the table.
const char *step_state_name(int state);
