// zvstepnotify: run by the job-queue daemon as a job's monitor program, it
// tells the waiting zvsubmit that a step ended.
#pragma once

// argv: the step identifier, the monitor argument, the state word and an
// exit status that is not read. 0 once the notice went; 255 otherwise.
int zvstepnotify(int argc, char **argv);
