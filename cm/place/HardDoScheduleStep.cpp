// One step's placement at the current virtual space: the resume test of a
// preempted step, the reservation, idle-machine and global-limit gates,
// then the fabric stage with the strategy the step's kind asks for.
#include <climits>
#include <cstring>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/place/Accumulator.h"
#include "cm/place/PlacementReport.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Hands acc back unchanged, so a return statement can log its own __LINE__ and give its value in
// one expression.
Accumulator *exiting(Accumulator *acc, int line) {
    dprintfx(DBG_TRANSACTION, "do_schedule_step: Exiting(%d)\n", line);
    return acc;
}

// The strategy the step's kind asks for, and its report line.
Hard::Strategy strategyFor(Hard &hard, cmStep *step, const char *&name, const char *&line) {
    // The order of the tests is the precedence: a numeric blocking factor or UNLIMITED wins over a
    // host list, and a host list over a task geometry. A step with both a host list and blocking 4
    // is thus placed by blocking. Every branch sets name and line, since the caller logs both
    // without a null test.
    const Bound<int> &blocking = step->stepVars().blocking();
    const bool host_list = step->hostListCount() >= 1;
    const bool geometry = step->taskGeometry().length() > 0;
    using namespace std::placeholders;
    if (!host_list && !geometry && blocking._type == Bound<int>::UNSPECIFIED) {
        name = "schedule_by_nodes";
        line = ">:schedule_by_nodes";
        return std::bind(&Hard::schedule_by_nodes, &hard, _1, _2, _3, _4);
    }
    if (blocking._type != Bound<int>::UNSPECIFIED && blocking._type != Bound<int>::UNLIMITED) {
        name = "schedule_by_blocking";
        line = ">:schedule_by_blocking";
        if (blocking._value >= 1)
            return std::bind(&Hard::schedule_by_blocking, &hard, _1, _2, _3, _4);
        // Blocks of a factor below 1 hold no task or fewer, so the sweeps
        // would never end: no fabric helps.
        return [](cmStep *s, Accumulator *, uint64_t, int) {
            // The lambda captures nothing and reads the step it is called with, so it stays valid
            // after this function has returned.
            string reason;
            dprintfToBuf(reason,
                         "Step %s has a blocking factor of %d, but a blocking factor must be 1 or "
                         "more.\n",
                         s->id(), s->stepVars().blocking()._value);
            SchedulingReasons::addReason(reason);
            dprintfx(DBG_SCHEDULE, "schedule_by_blocking: %s", reason.c_str());
            // tryFabrics goes on to the next fabric only on 1, so -1 ends the attempts at the
            // first one.
            return -1;
        };
    }
    if (blocking._type == Bound<int>::UNLIMITED) {
        name = "schedule_by_packing";
        line = ">:schedule_by_packing";
        return std::bind(&Hard::schedule_by_packing, &hard, _1, _2, _3, _4);
    }
    // Blocking is UNSPECIFIED from here on, and at least one of host list and geometry is present;
    // what falls through has a geometry alone.
    if (host_list) {
        name = "schedule_by_hostlist";
        line = ">:schedule_by_hoslist";
        return std::bind(&Hard::schedule_by_hostlist, &hard, _1, _2, _3, _4);
    }
    name = "schedule_by_task_geometry";
    line = ">:schedule_by_task_geometry";
    return std::bind(&Hard::schedule_by_task_geometry, &hard, _1, _2, _3, _4);
}

// The resume test of a step suspended where it ran: a solution without
// machines when it may resume there, else null.
Accumulator *resumePreempted(Hard &hard, cmStep *step, RASMsg *report) {
    // The machines stay locked from before the requirements are set up until the test has read
    // them. The unlock comes ahead of the look at fits, so that both outcomes release them.
    PreemptResourcesTracker::lockMachinesOf(step, nullptr, false);
    PreemptResourcesTracker::initializeRequirementsOnResources(step, SUSPEND, false);
    const bool fits = hard.do_test_schedule_with_requirements(step, SUSPEND, true);
    PreemptResourcesTracker::unlockMachinesOf(step);
    if (!fits) {
        if (report != nullptr)
            report->appendRawData(">:schedule suspend preempted step %s failure", step->id());
        return exiting(nullptr, __LINE__);
    }
    // Only a placement for now marks the step as resumed, and only when it holds no adapter
    // resources; the solution is returned either way.
    if (step->scheduleForNow() && !step->holdsAdapterResources()) {
        step->preemptedStepStarted();
        step->setPreemptedResume(true);
    }
    Accumulator *acc = new (std::nothrow) Accumulator(1);
    if (acc == nullptr) ZVEXCEPT("No storage for an Accumulator.");
    // This reference passes to the caller with the solution, as the one tryFabrics takes does.
    acc->get_ref("superficial acc to tell that the step could be scheduled.");
    if (report != nullptr) {
        report->appendSubject(" Success");
        report->appendRawData(">:schedule suspend preempted step  %s success", step->id());
    }
    return acc;
}

// The reservation gate: false when the step must not run now (the reason
// recorded).
bool reservationAllows(Hard &hard, cmStep *step) {
    dprintfx(DBG_RESERVATION, "Checking step's end time against reservation's time.\n");
    cmReservation *res = step->getCurrentReservationWithFR();
    // Without such a reservation the duration test alone decides, and there is no reference to
    // give back.
    if (res == nullptr) return hard.stepWCLLessThanReservationDuration(step, 0);
    dprintfx(DBG_RESERVATION, "Step is bound to a reservation with FR.\n");
    // The answer is kept in a flag instead of being returned early, so that every way out below
    // passes the rel_ref.
    bool allowed = true;
    if (!step->check_step_has_FR()) {
        dprintfx(DBG_RESERVATION, "Step does not request any floating resources.\n");
    } else {
        dprintfx(DBG_RESERVATION, "Step has floating resources.\n");
        if (!step->willEndBy(res->getReservationEndTime())) {
            const string reason(
                "Step has floating resources in a reservation with floating resources which end "
                "time is beyond its reservation's end time.\n");
            dprintfx(DBG_RESERVATION | DBG_SCHEDULE, "RES: Step %s: %s", step->id(),
                     reason.c_str());
            SchedulingReasons::addReason(reason);
            allowed = false;
        }
    }
    res->rel_ref("Accumulator* Hard::do_schedule_step(cmStep*, int)");
    return allowed;
}

// The idle-machine gate of a not_shared step placed by nodes.
bool enoughIdleMachines(Hard &hard, cmStep *step) {
    if (step->stepVars().blocking()._type != Bound<int>::UNSPECIFIED || !step->isNotShared())
        return true;
    // With needed 4 and available 3 the step is refused, unless it is scale-across: its local half
    // may take fewer machines, and tryFabrics accepts a partial solution for it.
    const int needed = step->get_minimum_nodes();
    const int available = hard.num_idle_machines_avail.getVirtual();
    if (needed <= available || step->scaleAcross()) return true;
    string text;
    dprintfToBuf(text, "Not enough %s to start step %s, available = %d, needed = %d\n",
                 "idle machines", step->id(), available, needed);
    // Two texts are recorded: the short one in the schedule result under message 717, the longer
    // one, naming node_usage, among the scheduling reasons.
    StepScheduleResult::storeGlobalScheduleResult(717, text);
    string reason;
    dprintfToBuf(reason,
                 "Not enough %s to start step %s which specified \"node_usage = not_shared\", "
                 "available = %d, needed = %d\n",
                 "idle machines", step->id(), available, needed);
    SchedulingReasons::addReason(reason);
    dprintfx(DBG_SCHEDULE, "do_schedule_step: %s", reason.c_str());
    return false;
}

}  // namespace

// Null means the step was not placed; otherwise the caller owns one reference on the solution. For
// a scale-across step the solution may be partial, so a non-null result alone does not prove that
// all tasks were placed.
Accumulator *Hard::do_schedule_step(cmStep *cm_step, int whatfor) {
    dprintfx(DBG_TRANSACTION, "do_schedule_step: Entered\n");
    RASMsg *report = PlacementReport::messageOf(cm_step);
    if (report != nullptr) PlacementReport::writeHeader(*this, cm_step, report);

    // A preempted step gets the resume test only: no gate, limit or fabric below applies to it,
    // and revolving_fabric does not advance.
    if (cm_step->state() == STATE_PREEMPTED) return resumePreempted(*this, cm_step, report);
    if (!reservationAllows(*this, cm_step)) return exiting(nullptr, __LINE__);

    // INT_MAX stands for no limit, and remains when whatfor is 1, as the global check is then
    // skipped.
    int max_nodes = INT_MAX;
    int max_tasks = INT_MAX;
    if (whatfor != 1) {
        if (!enoughIdleMachines(*this, cm_step)) return exiting(nullptr, __LINE__);
        if (globalResource_check(cm_step, max_nodes, max_tasks)) return exiting(nullptr, __LINE__);
    }
    // The smaller limit wins: 100 on the step and 64 from the check give 64. It goes into a
    // separate field, so max_cluster_tasks keeps its value for the next call.
    cm_step->max_cluster_tasks_virtual =
        cm_step->max_cluster_tasks < max_tasks ? cm_step->max_cluster_tasks : max_tasks;

    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr) cluster->getResourceList().initResolveResources();

    // Without a cluster the list stays empty: a step that needs a fabric is then refused by
    // fabricsToTry, while another gets one attempt with fabric 0.
    Vector<int64_t> network_ids(0, 5);
    if (cluster != nullptr) cluster->get_networkid_list_copy(network_ids);
    const int num_fabrics = fabricsToTry(cm_step, network_ids);
    // Advanced once per call, even when no fabric can be tried, so that successive calls start on
    // different fabrics. tryFabrics takes it modulo num_fabrics: at 7 with three fabrics the order
    // is 1, 2, 0.
    revolving_fabric++;
    if (num_fabrics < 1) return exiting(nullptr, __LINE__);

    const char *name = nullptr;
    const char *line = nullptr;
    const Strategy strategy = strategyFor(*this, cm_step, name, line);
    if (report != nullptr) report->appendRawData("%s", line);
    Accumulator *acc = tryFabrics(cm_step, whatfor, network_ids, num_fabrics, strategy, name);
    if (acc == nullptr) return exiting(nullptr, __LINE__);

    // Virtual space 0 is the present. Only a start there clears the step's messages; a future
    // start or whatfor 1 leaves them.
    VirtualSpaces &vs = virtual_spaces();
    if (whatfor == 1) {
        dprintfx(DBG_RESERVATION | DBG_SCHEDULE,
                 "AR: Hard::schedule_step: Machines with enough resources to run step %s have "
                 "been selected.\n",
                 cm_step->id());
    } else if (vs.getCurrentVirtualSpace() == 0) {
        dprintfx(DBG_SCHEDULE, "Step %s can start NOW, virtual space V%d..%d\n", cm_step->id(),
                 vs.getCurrentVirtualSpace(), vs.getLastInterferingVirtualSpace());
        cm_step->clearMessages();
    } else {
        dprintfx(DBG_SCHEDULE, "Step %s can start in FUTURE, V%d..%d\n", cm_step->id(),
                 vs.getCurrentVirtualSpace(), vs.getLastInterferingVirtualSpace());
    }
    if (report != nullptr) report->appendSubject(" Success");
    return exiting(acc, __LINE__);
}

// Gives 0 when each node requirement has at least its minInstances in the run list of the same
// index, else -1. Minimums of 2 and 3 against lists of 2 and 2 give -1; a step without
// requirements gives 0.
int Hard::minimum_nodes(cmStep *cm_step, Accumulator *acc) {
    UiList<Node>::cursor_t c = nullptr;
    int i = 0;
    for (Node *node = cm_step->getFirstNode(c); node != nullptr;
         node = cm_step->getNextNode(c), i++) {
        // The bound is tested first, as run_list must not be indexed at max_nodes or beyond.
        if (i >= acc->max_nodes || acc->run_list[i].size() < node->minInstances()) return -1;
    }
    return 0;
}
