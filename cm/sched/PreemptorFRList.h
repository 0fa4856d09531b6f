// The scheduler's list of preempting steps with floating resources: a step
// leaves it when it starts, or when its machines go to a flexible
// reservation.
#pragma once

class cmStep;

// Takes the step off the scheduler's preemptor_step_FR_list, if it is there,
// logging each move with the caller's signature first. Takes and releases
// preemptor_step_FR_list_lock (write); nothing without a scheduler.
void leavePreemptorFRList(cmStep *step, const char *signature);
