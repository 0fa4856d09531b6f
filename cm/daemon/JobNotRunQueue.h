// Telling a step's job-queue daemon that the step will not run.
#pragma once

class cmStep;

// Queues a JobNotRunCommand for the step on its job-queue machine's send
// queue; the order carries copies of the step's identifier and messages.
void queue_job_not_run(cmStep *step);
