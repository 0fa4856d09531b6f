// The decision the backfill cycle asks for a step of a data-staging job
// under just-in-time staging: the inbound step plans its application's
// window and starts (or is planned) so that it ends when the application
// can start; the application waits for its inbound step; the outbound
// step starts as soon as it fits.
#include <cstdarg>

#include "cm/backfill/Hard.h"
#include "cm/place/Accumulator.h"
#include "cm/sched/SchedWindow.h"
#include "cm/sched/SchedWindowAllocation.h"
#include "cm/step/DstgSchedHelper.h"
#include "cm/step/DstgShared.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/NLSTime.h"

namespace {

// Decides what happens in this cycle to a step of a data-staging job and answers with one of the
// return codes of DstgSchedHelper. An inbound step first has its application planned, under the
// application's lock, and then tries to start itself or to get a window of its own. An application
// step is judged by its inbound step's window and state, and an outbound step either starts at
// once or waits. The window list carries the plan from one cycle to the next. The small helpers
// write the reasons for each choice into the step's summary record, when there is one.
bool rasOn() {
    return RASModule::getDefRASModule()->isEnabledDP();
}

// A line of the deciding step's summary record, when it has one.
void ras(cmStep *step, const char *format, ...) __attribute__((format(printf, 2, 3)));
void ras(cmStep *step, const char *format, ...) {
    // Without a summary record the line is dropped, so callers need no check of their own.
    if (step->sumRASMsg == nullptr) return;
    string text;
    va_list ap;
    va_start(ap, format);
    RASMsg::formatString(text, format, ap);
    va_end(ap);
    // The finished text goes in as an argument to "%s", so a percent sign in it, say from a step's
    // name, is not read as a format again.
    step->sumRASMsg->appendRawData("%s", text.c_str());
}

void extra(cmStep *step, const char *text) {
    if (rasOn()) step->extraRASMsg(text);
}

// The step's extra text moved into its summary.
void takeExtra(cmStep *step) {
    // Without a summary the extra text stays on the step; once moved it is cleared, so a second
    // call adds nothing twice.
    if (step->sumRASMsg == nullptr || step->extraRASMsg().empty()) return;
    step->sumRASMsg->appendRawData("%s", step->extraRASMsg().c_str());
    step->clearextraRASMsg();
}

// The placement's lines of a started or planned step.
void rasPlacement(cmStep *step, Accumulator *acc) {
    if (step->sumRASMsg == nullptr || acc == nullptr) return;
    string text;
    acc->format(text, step, string("5U0"));
    step->sumRASMsg->appendRawData("%s", text.c_str());
}

void rasStarted(cmStep *step, Accumulator *acc) {
    ras(step, ">:Step has already been scheduled and time has arrived to start it");
    ras(step, ">:It was started using the data staging start step method.");
    rasPlacement(step, acc);
}

// The application's own summary record, made for its planning and closed
// into the inbound step's.
void openApplicationSummary(cmStep *app) {
    // A record that already exists is kept and not replaced, and none is made while the RAS module
    // is disabled.
    if (!rasOn() || app->sumRASMsg != nullptr) return;
    app->sumRASMsg = new RASMsg(RAS_INFO);
    app->sumRASMsg->setSubject("cycle %d data staging application step %s schedule process summary",
                               cm::thecm->cycle, app->id());
    app->sumRASMsg->setJobStepID(app->id());
    app->extraRASMsg("Data Staging Application Step");
}
void closeApplicationSummary(cmStep *app, cmStep *in) {
    // The extra text has to be moved in before the record is printed, and the subject is copied
    // into the inbound step's record before the delete frees it. The pointer is then cleared, so
    // the next cycle's planning can make a fresh record.
    RASMsg *msg = app->sumRASMsg;
    if (msg == nullptr) return;
    takeExtra(app);
    ras(in, ">:%s", msg->_msg.subject != nullptr ? msg->_msg.subject : "");
    RASModule::getDefRASModule()->printMsg(msg, "checkScheduleDstgStep", __LINE__);
    delete msg;
    app->sumRASMsg = nullptr;
}

// The lock of the deciding step handed to another and back, both held as
// promotable reads; beyond the analysis, which cannot name them.
void handOver(cmStep *from, cmStep *to) NO_THREAD_SAFETY_ANALYSIS {
    // The first lock is released before the second is taken, so this thread does not hold both at
    // once. Between the two calls in the decision the inbound step is unlocked while its
    // application is planned.
    ZV_STEP_LOCK_RELEASE(from->stepLock(), from->id());
    ZV_STEP_LOCK_READ_PROMOTABLE(to->stepLock(), to->id());
}

bool atSubmit() {
    // Without a cluster configuration the answer is false, and the decision goes on with
    // just-in-time staging.
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->get_dstg_time() == 1;
}

}  // namespace

int DstgSchedHelper::checkScheduleDstgStep(cmStep *step) {
    // Staging at submit leaves nothing to time here, so the step is placed the ordinary way.
    if (atSubmit()) {
        dprintfx(DBG_DETAIL, "DSTG: (%s) dstg_time is AT_SUBMIT\n", step->id());
        ras(step,
            ">:This Step is data staging step. BUT administrator has not setup this cluster for "
            "data staging");
        return SCHEDULE_STEP;
    }
    dprintfx(DBG_DETAIL, "DSTG: checkScheduleDstgStep() is looking at %s\n", step->id());
    Hard *hard = dynamic_cast<Hard *>(cm::thecm->the_scheduler);
    // The windows need the backfill timeline; under another scheduler the step falls back to
    // ordinary placement.
    if (hard == nullptr) return SCHEDULE_STEP;
    StepVars &vars = step->stepVars();
    char when[NLS_TIME_LEN];

    if (vars.dstginStep()) {
        dprintfx(DBG_DETAIL, "DSTG: %s is a inbound dstg step\n", step->id());
        ras(step, ">:%s is a inbound dstg step", step->id());
        cmStep *app = getDstgAppStep(step);
        // Without an application there is no start to aim for, so the inbound step is held back
        // and the reason is put in its query report and its summary detail.
        if (app == nullptr) {
            dprintfx(DBG_ALWAYS,
                     "DSTG: No application step is dependent on data staging. Check for JCF "
                     "errors.\n");
            setQueryReport(step);
            const char *line =
                ">:No application step is dependent on data staging. Check for JCF errors";
            ras(step, "%s", line);
            if (step->sumRASMsg != nullptr) step->sumRASMsg->setDetail("%s", line);
            return WAIT_FOR_NEXT_CYCLE;
        }
        ras(step, ">:schedule application step %s", app->id());
        // The planning needs the application's lock as a promotable read. The way back must come
        // before the null check below, because the caller expects the inbound step's lock to be
        // held on return.
        handOver(step, app);
        openApplicationSummary(app);
        SchedWindowAllocation *planned = scheduleDstgStep(app);
        closeApplicationSummary(app, step);
        handOver(app, step);
        if (planned == nullptr) {
            ras(step, ">:Step could not be scheduled this time and wait for next dispatch cycle");
            return WAIT_FOR_NEXT_CYCLE;
        }
        extra(step, "Inbound Data Staging Step");

        Task *master = step->masterTask();
        // Without a master task the rule is DSTG_ANY, which sets no host list.
        const int rule = master != nullptr ? master->dstgNode() : Task::DSTG_ANY;
        dprintfx(DBG_SCHEDULE, "DSTG: %s dstgNode is %d\n", step->id(), rule);
        // Only the master and all rules tie staging to the application's machines. A list that is
        // already there, for example from an earlier cycle, is not added to again.
        if ((rule == Task::DSTG_MASTER || rule == Task::DSTG_ALL) && step->hostListCount() == 0)
            setHostListForStagingSteps(step, planned->_schedWindow);

        // Starting now is tried first, and this must follow the host list so that the placement
        // can take it into account. A result carries a reference that this method has to give
        // back.
        Accumulator *acc = hard->schedule_step(step, 0);
        takeExtra(step);
        if (acc != nullptr) {
            startDstgStep(step, acc);
            rasStarted(step, acc);
            // Given back last, as both the start and the summary lines still read the accumulator.
            acc->rel_ref("dstg started");
            return STARTED_STEP;
        }
        // No room now, so the inbound step gets a window of its own. Planned or not, the answer is
        // WAIT_FOR_NEXT_CYCLE, and a later cycle goes through the whole branch again.
        SchedWindowAllocation *own = scheduleDstgStep(step);
        if (own == nullptr) {
            dprintfx(DBG_SCHEDULE,
                     "DSTG: Data staging step %s could not be scheduled in the future\n",
                     step->id());
            ras(step, ">:Data staging step %s could not be scheduled in the future", step->id());
            // The application's window stays in the list for a later cycle.
            delete planned;
        } else {
            const time_t start = own->getStartTime();
            dprintfx(DBG_SCHEDULE, "DSTG: Data staging step %s was scheduled in the future at %d\n",
                     step->id(), static_cast<int>(start));
            ras(step, ">:Data staging step %s was scheduled in the future at %s", step->id(),
                NLS_Time_r(when, start));
        }
        return WAIT_FOR_NEXT_CYCLE;
    }

    if (isDstgApplicationStep(step)) {
        dprintfx(DBG_SCHEDULE, "DSTG: %s is an application step\n", step->id());
        extra(step, "Data Staging Application Step");
        ras(step, ">:%s is an application step", step->id());
        cmStep *in = getDstgInStep(step);
        if (in == nullptr) {
            dprintfx(DBG_DETAIL,
                     "DSTG: (%s) is an app step without a DstgIn Step. Will schedule NOW, then "
                     "TopDog.\n",
                     step->id());
            ras(step, ">:(%s) is an application step without a date staging inbound Step",
                step->id());
            ras(step, ">: %s will schedule for now, then TopDog", step->id());
            return SCHEDULE_STEP;
        }
        // An inbound step with a window in the list is planned but not started, and control goes
        // straight to the check of the application's own window. Without one, its state tells
        // whether it has finished, is running or was never planned.
        if (findSchedWindowInList(in) < 0) {
            dprintfx(DBG_DETAIL, "DSTG: Current state of dstgIn Step %s is %s.\n", in->id(),
                     Step::stateName(in->state()));
            // The data is in place, so the application no longer needs its reserved window. The
            // window is dropped first, so that ordinary placement does not compete with it.
            if (in->state() == STATE_COMPLETED) {
                removeSchedWindowForStep(step);
                ras(step, ">:the data staging step %s has completed", in->id());
                ras(step, ">:let application step %s be scheduled for NOW or TopDog", step->id());
                return SCHEDULE_STEP;
            }
            if (in->isRunningLike()) {
                // While the inbound step runs, a listed window that also has its allocation on the
                // timeline is left as it is. A listed window without one is planned again. With no
                // listed window, control falls through to the planning at the end of this branch.
                if (findSchedWindowInList(step) >= 0) {
                    if (findSchedWindowAllocationInResourceList(step) != nullptr) {
                        ras(step,
                            ">: data staging step is running, so let the application step wait "
                            "for next dispatching cycle");
                        return WAIT_FOR_NEXT_CYCLE;
                    }
                    scheduleDstgStep(step);
                    ras(step,
                        ">:Step has already been scheduled but the time to start. it has not "
                        "arrived yet.");
                    return WAIT_FOR_START;
                }
            } else {
                dprintfx(DBG_DETAIL,
                         "DSTG: DstgIn step %s has no schedwindow. Current state is %s.\n",
                         in->id(), Step::stateName(in->state()));
                // A window for the application means nothing until its inbound step is planned. It
                // is dropped here, and the inbound step's own decision plans it anew.
                removeSchedWindowForStep(step);
                ras(step,
                    ">: data staging inbound step has not been scheduled so far, so let the "
                    "application step wait for next dispatching cycle");
                return WAIT_FOR_NEXT_CYCLE;
            }
        }
        SchedWindow *w = findSchedWindowInList(step) >= 0 ? step->getSchedWindow() : nullptr;
        // The window is kept only while it starts no earlier than the staging allows. A window at
        // 1000 stands if the earliest start is 900, but if that has moved to 1100 the application
        // is planned again below.
        if (w != nullptr && w->_accumulator != nullptr &&
            w->_expectedStartTime >= getEarliestStartTime(step)) {
            dprintfx(DBG_DETAIL, "DSTG: (%s) appstep has already been scheduled at %d.\n",
                     step->id(), static_cast<int>(w->_expectedStartTime));
            if (step->sumRASMsg != nullptr) step->sumRASMsg->appendSubject(" Success");
            ras(step, ">:Step has already been scheduled at %s.",
                NLS_Time_r(when, w->_expectedStartTime));
            rasPlacement(step, w->_accumulator);
            return WAIT_FOR_START;
        }
        dprintfx(DBG_DETAIL, "DSTG: (%s) appstep will be scheduled in the future.\n", step->id());
        ras(step, ">:%s application step will be scheduled in the future", step->id());
        scheduleDstgStep(step);
        return WAIT_FOR_START;
    }

    if (vars.dstgoutStep()) {
        dprintfx(DBG_SCHEDULE, "DSTG: %s is an outbound data staging step\n", step->id());
        extra(step, "Outbound Data Staging Step");
        ras(step, ">:%s is an outbound data staging step", step->id());
        // An outbound step gets no future window here: it starts if it fits now, otherwise the
        // next cycle tries again.
        Accumulator *acc = hard->schedule_step(step, 0);
        if (acc == nullptr) {
            ras(step, ">:it cannot be started, wait for next dispatch cycle");
            return WAIT_FOR_NEXT_CYCLE;
        }
        startDstgStep(step, acc);
        rasStarted(step, acc);
        acc->rel_ref("start dstg step");
        return STARTED_STEP;
    }

    // Reached by a step that is none of the three kinds, which is placed like a step of any other
    // job.
    dprintfx(DBG_DETAIL, "DSTG: (%s:%s) will be scheduled now, or as TopDog.\n", step->id(),
             vars.jobClass().c_str());
    ras(step, ">:%s will be scheduled for now or TopDog", step->id());
    return SCHEDULE_STEP;
}
