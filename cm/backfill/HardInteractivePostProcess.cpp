// The close of the immediate steps: an interactive step that got no machines
// in this cycle will not run, and its job-queue daemon is told so.
#include <string>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/daemon/JobNotRunQueue.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/StateChangeRas.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/thread/LockTrace.h"

namespace {

// The step's state-change record, queued as formatted text.
void notRunRas(cmStep *step, const string &reasons) {
    RASModule *ras = stateChangeRasModule(step);
    if (ras == nullptr) return;
    auto *msg = new RASMsg(RAS_INFO);
    stateChangeRasHead(*msg, step, STATE_NOTRUN, "system event");
    msg->setDetail("%s", ">:Step not run.");
    msg->appendDetail("%s", ">:Reason:");
    msg->appendDetail(">>:%s", replaceAll(reasons.c_str(), '\n', ">>:").c_str());
    msg->setJobStepID(step->id());
    const string &text = msg->toString();
    if (ras->getEnable()) ras->queueMsg(new string(text));
    delete msg;
}

}  // namespace

void Hard::interactive_steps_post_process() {
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    dprintfx(DBG_TRACE, "interactive_steps_post_process: Entered\n");
    cm *process = cm::thecm;
    SimpleVector<cmStep *> &list = process->immediate_steps_list;
    for (int i = 0; i < list.size(); i++) {
        cmStep *step = list[i];
        if (step->num_nodes > 0 || step->_waitingOnIdleQueue) continue;
        step->get_ref(__PRETTY_FUNCTION__);

        string text;
        step->getMessages(text);
        if (text.length() == 0) {
            text = string("Step ") + step->id() +
                   " was not considered to be run in this scheduling cycle due to its "
                   "relatively low priority or because there were not enough free resources.\n";
            // A coscheduled step's message goes to its whole set, which
            // needs the step's lock as the decision holds it.
            ZV_STEP_LOCK_READ_PROMOTABLE(step->stepLock(), step->id());
            setQueryMessage(step, text, true);
            ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        }

        ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        auto position = collection->terminateSuccessEventHandler(step);
        collection->postTerminateSuccessEventHandler(step, position);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");

        queue_job_not_run(step);
        dprintfx(DBG_ALWAYS,
                 "Sent JobNotRunCommand to schedd on %s for immediate step %s that was not "
                 "scheduled in this cycle\n",
                 step->cm_machine != nullptr ? step->cm_machine->name() : "", step->id());
        notRunRas(step, text);

        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        // A step already not run (a removal of an idle step makes it so)
        // stays filed as it is: filing a finished step again is fatal.
        if (step->state() != STATE_NOTRUN) {
            cm::thecm->dequeue_step(step);
            step->state(STATE_NOTRUN);
            cm::thecm->enqueue_step(step);
        }
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        step->rel_ref(__PRETTY_FUNCTION__);
    }
    list.resize(0);
    dprintfx(DBG_TRACE, "interactive_steps_post_process: Exiting(%d)\n", __LINE__);
}
