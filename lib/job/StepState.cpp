/*
 * Expands StepState.def into a switch that returns static strings.
 */
#include "lib/job/StepState.h"

const char *step_state_name(int state) {
    // Each name starts 6 characters in: "STATE_IDLE" gives "IDLE".
    switch (state) {
#define STEP_STATE(name, number) \
    case name:                   \
        return &#name[sizeof("STATE_") - 1];
#include "lib/job/StepState.def"
#undef STEP_STATE
    }
    return "UNKNOWN";
}
