/*
 * Hands a JobNotRunCommand to the step's job-queue machine, and does nothing when the step has no
 * cm_machine.
 */
#include "cm/daemon/JobNotRunQueue.h"

#include "cm/daemon/JobNotRunCommand.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"

void queue_job_not_run(cmStep *step) {
    cmMachine *schedd = step->cm_machine;
    if (schedd == nullptr) return;
    JobNotRunCommand *tx = new JobNotRunCommand(step);
    tx->get_ref(__PRETTY_FUNCTION__);
    schedd->queueSchedd(tx);
    tx->rel_ref(__PRETTY_FUNCTION__);
}
