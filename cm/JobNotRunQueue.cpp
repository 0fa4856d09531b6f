#include "cm/JobNotRunQueue.h"

#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"

// The not-run order comes with the step queues; until then nothing is sent.
void queue_job_not_run(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "JobNotRunCommand is not built yet; the job-queue daemon of step %s is not told.\n",
             step->id());
}
