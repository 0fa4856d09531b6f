// Starting a step that holds its machines: pending, dispatched, its
// wall-clock end times, the start order to its job-queue daemon and the
// scheduler's floating-resource lists.
#include <cstdint>
#include <ctime>

#include "cm/core/cm.h"
#include "cm/daemon/JobStartCommand.h"
#include "cm/machine/cmMachine.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/PreemptorFRList.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/StateChangeRas.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/job/Node.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/NLSTime.h"

namespace {

// Takes a step that has its machines from its queue to a start order for its schedd. start_step
// sends container steps to start_step_flexible_reservation; for others it writes the RAS record,
// sets the state to pending, fixes the dispatch and end times and enqueues the step again. It then
// queues a JobStartCommand through the step's cm_machine, returns the step to idle if that is
// refused, and updates the floating-resource lists. The negotiation cycle calls it with the step's
// lock and the queues lock held.
const char *const START_SIGNATURE = "void cm::start_step(cmStep*)";

// Now plus a limit in seconds; a sum past the int range is the largest int.
int endTime(time_t now, int64_t limit) {
    // The sum is formed in 64 bits so it cannot wrap before the check: 2000000000 plus 200000000
    // gives 2147483647, while 1700000000 plus 3600 gives 1700003600. Callers filter out -1, which
    // means no limit.
    int64_t end = static_cast<int64_t>(now) + limit;
    return end > INT32_MAX ? INT32_MAX : static_cast<int>(end);
}

void showQueues(cmStep *step, bool before) REQUIRES(cm::thecm->Queues) {
    Printer *printer = Printer::defPrinter();
    if (printer == nullptr || !printer->isEnabled(DBG_QUEUECOUNT)) return;
    if (before) dprintfx(DBG_QUEUECOUNT, "Starting step %s\n", step->id());
    dprintfx(DBG_QUEUECOUNT, "\n");
    dprintfx(DBG_QUEUECOUNT,
             before ? "Queues before starting step\n" : "Queues after starting step\n");
    cm::thecm->show_queues(step);
    dprintfx(DBG_QUEUECOUNT, "\n");
}

void floatingResourceLists(cmStep *step) {
    Scheduler *s = cm::thecm->the_scheduler;
    if (s == nullptr) return;
    const bool has_fr = step->check_step_has_FR();
    // Leaving the preemptor list comes before the reservation check, so it also happens for a step
    // whose reservation accounts for the resources.
    if (has_fr) leavePreemptorFRList(step, START_SIGNATURE);
    // A reservation holding floating resources accounts for them itself.
    cmReservation *res = step->getCurrentReservationWithFR();
    if (res != nullptr) {
        // The pointer serves only as a yes or no, so its reference is dropped at once.
        res->rel_ref(START_SIGNATURE);
        return;
    }
    if (!has_fr) return;
    ZV_LOCK_WRITE(s->step_FR_list_lock, "step_FR_list_lock");
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Current number of step_FR_list (%i) \n",
             START_SIGNATURE, s->step_FR_list.size());
    s->enterStepFRList(step);
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Step %s in step_FR_list \n", START_SIGNATURE,
             step->id());
    ZV_LOCK_RELEASE(s->step_FR_list_lock, "step_FR_list_lock");
}

// The operator's record of the start, for a step that reports its state
// changes while job life-cycle records are on.
void startRas(cmStep *step) {
    RASModule *ras = stateChangeRasModule(step);
    if (ras == nullptr) return;
    RASMsg msg(RAS_INFO);
    // The state is named outright because start_step calls this before it sets the step to
    // pending.
    stateChangeRasHead(msg, step, STATE_PENDING, "system event");
    msg.appendDetail(">:The central manager sent a start order to the job manager for step %s.",
                     step->id());
    string text;
    step->getMessages(text);
    if (text.length() > 0) {
        msg.appendDetail("%s", ">:Reason:");
        // Each newline becomes a detail mark, so the message text "a\nb" ends up as ">>:a>>:b".
        msg.appendDetail(">>:%s", replaceAll(text.c_str(), '\n', ">>:").c_str());
    }
    msg.setJobStepID(step->id());
    string raw;
    int i = 0;
    UiList<Node>::cursor_t nc = nullptr;
    // The index advances for skipped nodes too, so the numbers keep the node's place in the step:
    // machine counts of 2, 0 and 1 are reported as types 0 and 2.
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc), i++) {
        if (n->machineCount() == 0) continue;
        string piece;
        raw += dprintfToBuf(piece, ">:Node Type %d has %d machine(s).", i, n->machineCount());
        raw += ">:Node Information:";
        n->format(raw, step, ">>:");
        raw += ">:Machine Information:";
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
            NodeMachineUsage *usage = n->machineUsage(mc);
            raw += dprintfToBuf(piece, ">>:%s runs %d task(s).", m->name(),
                                usage != nullptr ? usage->count() : 0);
        }
    }
    // Passed as an argument and not as the format, so a percent sign in the collected text is
    // printed as it is.
    msg.appendRawData("%s", raw.c_str());
    // The string is allocated for the queue and not freed here.
    if (ras->getEnable()) ras->queueMsg(new string(msg.toString()));
}

}  // namespace

void cm::start_step(cmStep *step) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    // Decided before anything is touched: a container step gets no pending state, no end times and
    // no start order.
    if (step->isContainerStep()) {
        start_step_flexible_reservation(step);
        return;
    }
    showQueues(step, true);
    startRas(step);
    // The step is taken off its queue while its old state still holds, and goes back through
    // enqueue_step once state and times are new.
    thecm->dequeue_step(step);
    if (step->state() != STATE_PENDING) step->state(STATE_PENDING);

    time_t now = Clock::current()->now();
    if (!step->scaleAcross()) {
        step->dispatched(static_cast<int64_t>(now));
    } else if (cluster != nullptr && cluster->isScaleAcrossLocal()) {
        char when[NLS_TIME_LEN];
        dprintfx(DBG_DETAIL, "SA: start_and_end_time is \"%s\".\n", NLS_Time_known_r(when, now));
        time_t requested = step->getScaleAcross()->requestedDispatchTime();
        dprintfx(DBG_DETAIL, "SA: requested time is \"%s\".\n", NLS_Time_known_r(when, requested));
        step->dispatched(static_cast<int64_t>(requested));
    }
    dprintfx(DBG_SCHEDULE, "step %s dispatch time is %d\n", step->id(), static_cast<int>(now));

    step->soft_wall_clock_limit_expired = 0;
    const StepVars &vars = step->stepVars();
    const int64_t hard = vars.wallClockLimit().hard();
    dprintfx(DBG_SCHEDULE, "Step %s hard limit is %d\n", step->id(), static_cast<int>(hard));
    // With -1 the expected end times are left as they are.
    if (hard != -1) {
        int end = endTime(now, hard);
        step->set_expected_end_time(end);
        step->set_orig_expected_end_time(end);
        dprintfx(DBG_SCHEDULE, "step %s end time is %d\n", step->id(), end);
    }
    // The soft limit counts from a new reading of the clock, so its base can be slightly later
    // than that of the hard limit.
    now = Clock::current()->now();
    const int64_t soft = vars.wallClockLimit().soft();
    dprintfx(DBG_SCHEDULE, "Step %s soft limit is %d\n", step->id(), static_cast<int>(soft));
    if (soft != -1) {
        int end = endTime(now, soft);
        step->set_soft_limit_end_time(end);
        dprintfx(DBG_SCHEDULE, "step %s soft limit end time is %d\n", step->id(), end);
    }
    if (cluster == nullptr || !cluster->isBackfill()) step->startFlag(1);
    step->incrementStartCount();
    // Called once both end times are in place, and before the step is enqueued again.
    if (thecm->the_scheduler != nullptr) thecm->the_scheduler->manage_wallclockqueue(step);
    thecm->enqueue_step(step);
    showQueues(step, false);
    dprintfx(DBG_SCHEDULE,
             "%s: Step::refreshMachineList is not built yet; step %s keeps no machine list of "
             "its own.\n",
             START_SIGNATURE, step->id());
    step->updateOldestZVVersion();

    int code = JobStartCmd;
    // A scale-across step is sent as a dispatch from the main cluster and as local resources from
    // any other, also when no cluster is configured.
    if (step->scaleAcross())
        code = cluster != nullptr && cluster->isScaleAcrossMain() ? ScaleAcrossDispatchTx
                                                                  : LocalResourcesTx;
    auto *tx = new JobStartCommand(code, step);
    // Held while _run_clusters is read. It is taken for ordinary steps too, since the test for
    // scale-across lies inside it.
    ZV_LOCK_READ(step->_scale_across_lock, "_scale_across_lock");
    if (step->scaleAcross() && !step->stepVars().isDistribute()) {
        ScaleAcrossStepData *data = step->getScaleAcross();
        for (int i = 0; i < data->_run_clusters.size(); i++) {
            const string &name = data->_run_clusters[i];
            dprintfx(DBG_SCHEDULE, "SA: start_step() add cluster %s to run clusters\n",
                     name.c_str());
            tx->addClusterName(name);
        }
    }
    ZV_LOCK_RELEASE(step->_scale_across_lock, "_scale_across_lock");
    tx->origin(ZV_XactCM);
    tx->destination(ZV_XactSchedd);
    // Held across the hand-over: a refused order is still this caller's.
    tx->get_ref(START_SIGNATURE);
    // A step without a cm_machine is treated like a refused order. The reference taken above keeps
    // tx valid for txName in the branch.
    if (step->cm_machine == nullptr || step->cm_machine->queueSchedd(tx) == 0) {
        dprintfx(DBG_ALWAYS, "%s: the start order of step %s could not be queued to its schedd.\n",
                 START_SIGNATURE, step->id());
        JobStartCommand::returnToIdle(step, tx->txName().c_str());
    }
    tx->rel_ref(START_SIGNATURE);
    floatingResourceLists(step);
}
