// New steps that the scheduler in use cannot serve are refused: they end
// not run, and their job-queue daemon and user learn why.
#include <unistd.h>

#include <string>

#include "cm/core/cm.h"
#include "cm/daemon/JobNotRunQueue.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/StateChangeRas.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const CHECK = "static void cm::check_new_steps(const SimpleVector<string>*)";

// The reasons for the log and the catalogue texts for the user.
struct Findings {
    string reasons;
    string catalogue;
    int count = 0;

    void add(const char *reason, int number, const char *format) {
        reasons += reason;
        string text;
        dprintfToBuf(text, 32, number, format, dprintf_command());
        catalogue += text;
        count++;
    }
};

const char *const MULTI_TASK = "The default scheduler does not support multiple tasks per node.\n";
const char *const MULTI_TASK_MSG =
    "%s: 7347-852 The default scheduler does not support multiple tasks per node.\n";

// The default scheduler's rows but the last, in table order.
void defaultRows(cmStep *step, Findings &f) {
    if (step->nodeCount() > 1) f.add(MULTI_TASK, 3, MULTI_TASK_MSG);
    UiList<Node>::cursor_t c = nullptr;
    if (Node *node = step->getFirstNode(c)) {
        UiList<Task>::cursor_t t = nullptr;
        for (Task *task = node->getFirstTask(t); task != nullptr; task = node->getNextTask(t)) {
            if (task->taskType() == Task::MASTER || task->instances() <= 1) continue;
            f.add(MULTI_TASK, 3, MULTI_TASK_MSG);
            break;
        }
    }
    if (step->adapterReqCount() > 1)
        f.add("The default scheduler does not support multiple adapter requirements.\n", 4,
              "%s: 7347-853 The default scheduler does not support multiple adapter "
              "requirements.\n");
    if (step->taskGeometry().length() > 0)
        f.add("The default scheduler does not support task geometry function.\n", 21,
              "%s: 7347-871 The default scheduler does not support task geometry function.\n");
    cmJob *job = dynamic_cast<cmJob *>(step->job());
    if (job != nullptr && job->step_type() == Job::INTERACTIVE)
        f.add("The default scheduler does not support interactive jobsteps.\n", 5,
              "%s: 7347-854 The default scheduler does not support interactive jobsteps.\n");
    if (step->stepVars().blocking()._type != Bound<int>::UNSPECIFIED)
        f.add("The default scheduler does not support the blocking function.\n", 22,
              "%s: 7347-872 The default scheduler does not support the blocking function.\n");
    AdapterReq *only = step->adapterReqCount() == 1 ? step->adapterReq(0) : nullptr;
    if (only != nullptr && only->subsystem == AdapterReq::US && only->instances > 1)
        f.add(
            "The default scheduler does not support adapter requests for more than one "
            "instance.\n",
            28,
            "%s: 7347-878 The default scheduler does not support adapter requests for more "
            "than one instance.\n");
}

void refusalRas(cmStep *step, const string &catalogue) {
    RASModule *ras = stateChangeRasModule(step);
    if (ras == nullptr) return;
    RASMsg msg(RAS_INFO);
    stateChangeRasHead(msg, step, STATE_NOTRUN, "system event");
    std::string folded = replaceAll(catalogue.c_str(), '\n', ">>:");
    msg.appendDetail("%s", ">:Step cannot be scheduled.");
    msg.appendDetail("%s", ">:Reason:");
    msg.appendDetail(">>:%s", folded.c_str());
    msg.setJobStepID(step->id());
    if (ras->getEnable()) ras->printMsg(&msg, nullptr, 0);
}

void refuseStep(cmStep *step, const Findings &f) REQUIRES(cm::thecm->Queues) {
    dprintfx(DBG_ALWAYS, "Step %s cannot be scheduled because of the following reasons: %s\n\n",
             step->id(), withoutFinalNewline(f.reasons.c_str()).c_str());
    step->messages(f.catalogue);
    queue_job_not_run(step);
    dprintfx(DBG_ALWAYS,
             "Sent JobNotRunCommand to schedd on %s for step %s that cannot be scheduled.\n",
             step->cm_machine != nullptr ? step->cm_machine->name() : "", step->id());
    refusalRas(step, f.catalogue);
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    cm::thecm->dequeue_step(step);
    if (step->state() != STATE_NOTRUN) step->state(STATE_NOTRUN);
    cm::thecm->enqueue_step(step);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}

void listImmediate(cmStep *step) {
    if (!step->immediate()) return;
    SimpleVector<cmStep *> &list = cm::thecm->immediate_steps_list;
    for (int i = 0; i < list.size(); i++)
        if (list[i] == step) return;
    list.insert(step);
    dprintfx(DBG_DETAIL, "Added Step %s to immediate_steps_list\n", step->id());
}

// The scheduler's findings for one step; true when it must be refused.
bool findings(cmStep *step, algo_type kind, Findings &f) {
    if (step->run_mach == nullptr)
        f.add("Cannot allocate storage for array of machines.\n", 1,
              "%s: 7347-850 Cannot allocate storage for array of machines.\n");
    if (kind == HARD_ALGO) {
        const StepVars &vars = step->stepVars();
        if (vars.wallClockLimit().hard() == -1) {
            f.add(
                "Wall_clock_limit not specified, but is required when using Backfill "
                "scheduler.\n",
                2,
                "%s: 7347-851 Wall_clock_limit not specified, but is required when using this "
                "scheduler.\n");
            return true;
        }
        return f.count > 0;
    }
    defaultRows(step, f);
    if (step->stepVars().restartOnSameNodes()) {
        f.add("The default scheduler does not support the restart on same node option.\n", 26,
              "%s: 7347-876 The default scheduler does not support the restart on same node "
              "option.\n");
        return true;
    }
    return f.count > 0;
}

}  // namespace

void cm::check_new_steps(const SimpleVector<string> *ids) {
    // The kind in use was chosen once, when the scheduler was made.
    Scheduler *scheduler = thecm->the_scheduler;
    algo_type kind = scheduler != nullptr ? scheduler->internal_scheduler : UNUSED_ALGO;
    if (kind != HOLD_AND_DEFER_ALGO && kind != HARD_ALGO) return;
    // The steps are collected under the index's lock and tested after it:
    // a refused step's finished filing may change the index.
    BTreeManager<cmStep, string> &index = thecm->global_steppath;
    SimpleVector<cmStep *> steps(0, 5);
    ZV_LOCK_READ(index.lock, "global_steppath");
    for (int i = 0; i < ids->size(); i++)
        if (cmStep *step = index.do_find(&(*ids)[i])) steps.insert(step);
    ZV_LOCK_RELEASE(index.lock, "global_steppath");
    for (int i = 0; i < steps.size(); i++) {
        cmStep *step = steps[i];
        if (step->state() == STATE_IDLE || step->state() == STATE_HOLD) {
            dprintfx(DBG_DETAIL,
                     "Checking Step %s for scheduler-specific limitations in "
                     "cm::check_new_steps\n",
                     step->id());
            step->clearMessages();
            Findings f;
            if (findings(step, kind, f))
                refuseStep(step, f);
            else
                listImmediate(step);
        }
        step->rel_ref(CHECK);
    }
}
