#include "cm/JobNotRunQueue.h"

#include "cm/JobNotRunCommand.h"
#include "cm/cmMachine.h"
#include "cm/cmStep.h"

void queue_job_not_run(cmStep *step) {
    cmMachine *schedd = step->cm_machine;
    if (schedd == nullptr) return;
    JobNotRunCommand *tx = new JobNotRunCommand(step);
    tx->get_ref(__PRETTY_FUNCTION__);
    schedd->queueSchedd(tx);
    tx->rel_ref(__PRETTY_FUNCTION__);
}
