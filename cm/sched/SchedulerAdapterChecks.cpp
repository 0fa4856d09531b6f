/*
 * Decides whether a candidate machine's CPU sets and adapters can serve a node's step. Both forms
 * of check_adapter_usage answer at once for a step that already holds its adapters, then adjust
 * the time asked about, choose the started or non-started check and pass the result through
 * reportAdapterCheck. The non-started check offers the requirements to the machine's adapters in
 * turn through walkAdapters and yields the smallest instance count among those that could serve.
 * What the adapters answered stays in the Machine_Allocation, so a check changes the candidate as
 * well as judging it.
 */
#include <memory>
#include <vector>

#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/sched/AdapterChecks.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/RSetUsage.h"
#include "lib/config/ZvAdapter_Allocation.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvError.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/Node.h"

namespace {

// The largest 32-bit int, so no instance count compared with it can be higher.
constexpr int NO_LIMIT = 2147483647;

// Whether the step is in the migrating-step index (under the queues lock).
bool isMigrating(cmStep *step) {
    // The lookup hands back a counted reference, which is released before returning. The
    // comparison after that uses only the address, so a different step object found in the index
    // does not count as this one.
    cmStep *found = cm::thecm->migrating_step_path.find_r(step);
    if (found == nullptr) return false;
    found->rel_ref(__PRETTY_FUNCTION__);
    return found == step;
}

// Where the cluster's preemption support excludes adapters, a PREEMPT question is asked as NOW.
// Other values, and any value while no cluster is set, pass unchanged.
ZvAdapter::_can_service_when adapterWhen(ZvAdapter::_can_service_when when) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (when == ZvAdapter::PREEMPT && cluster != nullptr &&
        cluster->get_preemption_support_type() == PMPT_SUP_NO_ADAPTER)
        return ZvAdapter::NOW;
    return when;
}

// The opening lines of an adapter check of the step on the machine.
void enterAdapterCheck(const char *me, cmStep *step, cmMachine *machine, int mpl) {
    dprintfx(DBG_TRACE, "%s: Entered\n", me);
    dprintfx(DBG_SCHEDULE, " checking adapters on machine %s to service step %s for mpl %d \n",
             machine->name(), step->id(), mpl);
}

// Treats every rc below 1 as a refusal and records the reason, but returns rc itself unchanged.
int reportAdapterCheck(int rc, cmStep *step, cmMachine *machine, int mpl, const char *me) {
    if (rc < 1) {
        recordAdapterReason(machine->name());
        dprintfx(DBG_SCHEDULE, "adapter on machine %s cannot service step %s for mpl %d \n",
                 machine->name(), step->id(), mpl);
        dprintfx(DBG_SCHEDULE, "check_adapter_usage FAILS \n");
    } else {
        dprintfx(DBG_SCHEDULE, " adapter on machine %s can service step %s for mpl %d \n",
                 machine->name(), step->id(), mpl);
        dprintfx(DBG_SCHEDULE, "check_adapter_usage PASSES \n");
    }
    dprintfx(DBG_TRACE, "%s: Exiting(%d)\n", me, rc);
    return rc;
}

// The end of a non-started check: the instances, or 0 with the reasons.
int nonstartedResult(AdapterWalk &walk, cmStep *step, cmMachine *machine, int mpl) {
    // Takes over the error list gathered by the walk, so it is freed on both return paths;
    // walk.errors must not be used after this call.
    std::unique_ptr<ZvError> errors(walk.errors);
    if (walk.served) {
        dprintfx(DBG_SCHEDULE,
                 "%s: adapters on machine %s can service adapter requirements for step in mpl "
                 "%d.\n",
                 step->id(), machine->name(), mpl);
        return walk.instances;
    }
    recordAdapterReason(machine->name());
    dprintfx(DBG_SCHEDULE,
             "%s: adapters on machine %s cannot service adapter requirements for step in mpl "
             "%d.\n",
             step->id(), machine->name(), mpl);
    if (errors) errors->explain(DBG_SCHEDULE);
    return 0;
}

}  // namespace

// Builds parallel lists in which one index means the same requirement in originals, owned and
// reqs. Marks made during a walk land on the copies and leave the step's own requirements
// untouched. The pointers in reqs stay valid while owned grows, because the copies live on the
// heap, but they die with this object.
AdapterReqCopies::AdapterReqCopies(cmStep *step) {
    for (int i = 0; i < step->adapterReqCount(); i++) {
        originals.push_back(step->adapterReq(i));
        owned.push_back(std::make_unique<AdapterReq>(*step->adapterReq(i)));
        owned.back()->satisfied = 0;
        reqs.push_back(owned.back().get());
    }
}

void recordAdapterReason(const char *machine_name) {
    string reason;
    SchedulingReasons::addReason(dprintfToBuf(
        reason, "Machine %s cannot be used: cannot meet the adapter requirement.\n", machine_name));
}

// Asks adapters until enough requirements are satisfied. With two requirements, a first adapter
// answering 4 and satisfying one, then a second answering 3 and satisfying the other, satisfied
// reaches 2 and instances falls to 3, given a higher starting value. A third adapter is not asked.
// With no requirements, none is asked, served is true and instances keeps its starting value.
AdapterWalk walkAdapters(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                         std::vector<AdapterReq *> &reqs,
                         const std::vector<AdapterReq *> &originals,
                         ZvAdapter::_can_service_when when, int log_mpl) {
    AdapterWalk walk;
    cmMachine *machine = mach_alloc->cm_machine;
    const int required = static_cast<int>(reqs.size());
    int satisfied = 0;
    int cursor = 0;
    for (ZvAdapter *a = machine->getFirstAdapter(cursor); a != nullptr;
         a = machine->getNextAdapter(cursor)) {
        ZvAdapter_Allocation *alloc = mach_alloc->getAdapterAllocation(a);
        if (satisfied >= required) {
            // An adapter that is not asked must not keep a satisfied list from an earlier check of
            // the same candidate.
            alloc->clearSatisfiedReqs();
            continue;
        }
        // A negative log_mpl only silences this line.
        if (log_mpl >= 0)
            dprintfx(DBG_SCHEDULE, "calling canService for step %s on  adapter %s  with mpl %d  \n",
                     step->id(), a->adapterName(), log_mpl);
        int rc = a->canService(*node, alloc, reqs, when, &walk.errors);
        // Relies on reqs and originals having the same order. It runs whatever rc is, and before
        // the satisfied list is counted.
        alloc->swapSatisfiedReqs(reqs, originals);
        if (rc > 0) {
            satisfied += static_cast<int>(alloc->satisfiedReqs().size());
            // The step needs all its requirements served together, so the scarcest adapter sets
            // the instance count.
            if (rc < walk.instances) walk.instances = rc;
        }
    }
    walk.served = satisfied >= required;
    return walk;
}

int Scheduler::check_rset_usage(Node *node, Machine_Allocation *mach_alloc,
                                ZvAdapter::_can_service_when when, int &ins_met) {
    static const char *const me = __PRETTY_FUNCTION__;
    dprintfx(DBG_TRACE, "%s: Entered\n", me);
    Step *step = node->step();
    // Without an affinity request there is nothing to ask the machine, and the count is left
    // unbounded.
    if (step->stepVars().rsetSwitch() != StepVars::RSET_CHECK) {
        ins_met = NO_LIMIT;
        dprintfx(DBG_TRACE, "%s: Exiting(0)\n", me);
        return 0;
    }
    cmMachine *machine = mach_alloc->cm_machine;
    const Bound<int> &blocking = step->stepVars().blocking();
    int instances, size;
    // A positive blocking value asks for a single instance of that size: blocking 4 gives
    // instances 1 and size 4. Otherwise both come from the node's initiator count, so 6 initiators
    // give 6 and 6.
    if (blocking._type == Bound<int>::VALUE && blocking._value > 0) {
        instances = 1;
        size = blocking._value;
    } else
        instances = size = node->initiatorCount(0);
    SimpleVector<RSetUsage *> usages(0, 8);
    int pref_level = 0;
    int rc = machine->checkRSetUsage(step->rsetReq(), instances, size, usages, when, ins_met,
                                     pref_level);
    if (when == ZvAdapter::NOW) {
        // The CPU usages are copied because the objects they come from are deleted below; entries
        // without one are skipped.
        std::vector<std::shared_ptr<CpuUsage>> cpus;
        for (int i = 0; i < usages.size(); i++)
            if (CpuUsage *cu = usages[i]->getCpuUsage())
                cpus.push_back(std::make_shared<CpuUsage>(*cu));
        mach_alloc->addUsages(cpus, ins_met, pref_level);
        const McmReq &mcm = step->rsetReq().mcmReq;
        if ((mcm.memAffinity == MCM_MEM_PREF || mcm.sniAffinity == MCM_SNI_PREF) && pref_level < -1)
            dprintfx(DBG_SCHEDULE, "AFNT:#Scheduler# check_rset_usages pref_level %d \n",
                     pref_level);
    }
    // The vector holds plain pointers that this method has to delete, whatever the value of when.
    for (int i = 0; i < usages.size(); i++) delete usages[i];
    dprintfx(DBG_SCHEDULE, "AFNT:#Scheduler# check_rset_usages %s rc_rset_ins %d rc_reason = %d\n",
             instances > ins_met ? "FAILS" : "PASSES", ins_met, rc);
    dprintfx(DBG_TRACE, "%s: Exiting(%d)\n", me, rc);
    return rc;
}

int Scheduler::check_adapter_usage(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                                   ZvAdapter::_can_service_when when, int) {
    static const char *const me = __PRETTY_FUNCTION__;
    cmMachine *machine = mach_alloc->cm_machine;
    enterAdapterCheck(me, step, machine, 0);
    // A migrating step is checked afresh even though it still holds adapters. For the others the
    // return comes before any walk, so the candidate's adapter allocations are left as they were.
    if (step->holdsAdapterResources() && !isMigrating(step)) {
        dprintfx(DBG_TRACE, "%s: Exiting(%d)\n", me, NO_LIMIT);
        return NO_LIMIT;
    }
    // Done before the branch, so the choice of check and the check itself see the same value.
    when = adapterWhen(when);
    int rc;
    // For a running step that is not migrating, NOW leads to the started check, while FUTURE walks
    // the adapters as for a step not yet started.
    if (step->state() == STATE_IDLE || isMigrating(step) || when == ZvAdapter::IDEAL ||
        when == ZvAdapter::FUTURE || when == ZvAdapter::SOMETIME)
        rc = check_au_for_nonstarted_job(step, node, mach_alloc, when, 0);
    else
        rc = check_au_for_started_job(step, node, mach_alloc, when, 0);
    return reportAdapterCheck(rc, step, machine, 0, me);
}

int Scheduler::check_adapter_usage(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                                   std::vector<AdapterReq *> &reqs,
                                   ZvAdapter::_can_service_when when, int) {
    static const char *const me = __PRETTY_FUNCTION__;
    cmMachine *machine = mach_alloc->cm_machine;
    enterAdapterCheck(me, step, machine, 0);
    // Unlike the form without reqs, this one makes no exception for a migrating step.
    if (step->holdsAdapterResources()) {
        dprintfx(DBG_TRACE, "%s: Exiting(%d)\n", me, NO_LIMIT);
        return NO_LIMIT;
    }
    when = adapterWhen(when);
    int rc;
    // The started check gets no requirement list; reqs matters only on the other branch.
    if (step->state() != STATE_IDLE &&
        (when == ZvAdapter::NOW || when == ZvAdapter::PREEMPT || when == ZvAdapter::RESUME))
        rc = check_au_for_started_job(step, node, mach_alloc, when, 0);
    else
        rc = check_au_for_nonstarted_job(step, node, mach_alloc, reqs, when, 0);
    return reportAdapterCheck(rc, step, machine, 0, me);
}

int Scheduler::check_au_for_nonstarted_job(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                                           ZvAdapter::_can_service_when when, int mpl) {
    // The copies must live until the walk has finished, as it works through pointers into them.
    AdapterReqCopies copies(step);
    AdapterWalk walk =
        walkAdapters(step, node, mach_alloc, copies.reqs, copies.originals, when, mpl);
    return nonstartedResult(walk, step, mach_alloc->cm_machine, mpl);
}

int Scheduler::check_au_for_nonstarted_job(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                                           std::vector<AdapterReq *> &reqs,
                                           ZvAdapter::_can_service_when when, int mpl) {
    // Works on the caller's requirement objects directly, so their earlier satisfied marks are
    // lost. With no copies made, the same list serves as both working set and originals.
    for (AdapterReq *req : reqs) req->satisfied = 0;
    AdapterWalk walk = walkAdapters(step, node, mach_alloc, reqs, reqs, when, mpl);
    return nonstartedResult(walk, step, mach_alloc->cm_machine, mpl);
}

// The 0 falls below the limit of 1 in reportAdapterCheck, so the machine is refused with the
// adapter reason recorded.
int Scheduler::check_au_for_started_job(cmStep *, Node *, Machine_Allocation *,
                                        ZvAdapter::_can_service_when, int) {
    return 0;
}
