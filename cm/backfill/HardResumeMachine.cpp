// The resume test on one old machine of a preempted step: the server path,
// exclusive use, the machine's step and task limits, the class's slots,
// reservations, adapters, processors and consumable resources.
#include <cstdint>

#include "cm/backfill/HardResume.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvResource.h"
#include "lib/config/ZvResourceList.h"
#include "lib/fwork/Debug.h"
#include "lib/job/NodeMachineUsage.h"
#include "lib/util/BitArray.h"

// Decides whether one old machine can take a preempted step back, and holds two helpers that the
// cluster-wide tests also use. resumeMachineFits runs its tests in turn and stops at the first
// that fails, so a refused machine logs one reason. Limits are judged here as requirement plus
// virtual amount plus need, which makes the answer depend on the virtual space current at the
// call. With a limit of 10, a requirement of 6 and a virtual amount of 2, a need of 2 fits and a
// need of 3 does not. The sum is formed in 64 bits, so large counts cannot wrap below the limit.
bool resumeLimitExceeded(int limit, const ResourceAmount<int> &amount, int need) {
    return limit >= 0 &&
           int64_t{limit} < int64_t{amount.getAmountRequirement()} + amount.getVirtual() + need;
}

bool resumeConsumablesFit(ZvResourceList &list, cmStep *step, int tasks, bool all_consumables) {
    for (int i = 0; i < list.resourceCount(); i++) {
        ZvResource *res = list.resourceAt(i);
        // Without all_consumables, a shortage of a resource that is not preemptable cannot refuse
        // the step here.
        if (!all_consumables && !res->isResourceType(ZvCluster::PREEMPTABLE)) continue;
        // Zero is the refusal; the first resource that refuses ends the walk.
        if (res->test_schedule_with_requirements(step, tasks) == 0) return false;
    }
    return true;
}

namespace {

const char *trueOrFalse(bool b) {
    return b ? "TRUE" : "FALSE";
}

bool exclusiveUseAllows(cmStep *step, cmMachine *m) {
    const bool step_exclusive = step->isNotShared();
    const bool machine_exclusive = m->isExclusive();
    const ResourceAmount<int> &excl = m->exclusive_use;
    const ResourceAmount<int> &running = m->runningStepCount();
    const int running_total = running.getAmountRequirement() + running.getVirtual();
    // Running steps matter only if the step or the machine asks for exclusive use. With 3 steps
    // running, a shared step on a shared machine passes, while an exclusive step is refused. An
    // exclusive use already required or present in the virtual space refuses both.
    if (excl.getAmountRequirement() < 1 &&
        !((step_exclusive || machine_exclusive) && running_total > 0) && excl.getVirtual() <= 0)
        return true;
    dprintfx(DBG_SCHEDULE,
             "PMPT LOG: test_schedule_with_requirements() - machine::exclusive overbooked "
             "(mach=%s step needs exclusive=%s mach needs exclusive=%s req=%d virt=%d "
             "step_running_req=%d steps_running_virtual=%d)\n",
             m->name(), trueOrFalse(step_exclusive), trueOrFalse(machine_exclusive),
             excl.getAmountRequirement(), excl.getVirtual(), running.getAmountRequirement(),
             running.getVirtual());
    return false;
}

bool machineLimitsAllow(cmStep *step, cmMachine *m, int tasks) {
    const ResourceAmount<int> &running = m->runningStepCount();
    const int per_machine = cm::thecm->max_steps_running_per_machine;
    // A step counts as one here, however many tasks it has, and only on a machine that enforces
    // its resources.
    if (m->enforceResources() && resumeLimitExceeded(per_machine, running, 1)) {
        dprintfx(DBG_SCHEDULE,
                 "PMPT LOG: test_schedule_with_requirements() - machine::steps_running "
                 "overbooked (mach=%s step needs 1 req=%d virt=%d max=%d)\n",
                 m->name(), running.getAmountRequirement(), running.getVirtual(), per_machine);
        return false;
    }
    // The task limit holds whether or not the machine enforces resources.
    if (resumeLimitExceeded(m->max_starters, m->tasks_running, tasks)) {
        dprintfx(DBG_SCHEDULE,
                 "PMPT LOG: test_schedule_with_requirements() - machine::tasks_running "
                 "overbooked (mach=%s step needs %d req=%d virt=%d max=%d)\n",
                 m->name(), tasks, m->tasks_running.getAmountRequirement(),
                 m->tasks_running.getVirtual(), m->max_starters);
        return false;
    }
    // A step without a class record has no class slots to test. With max_count 4 and 3 slots
    // counted, a step of 2 tasks is refused, since 4 is less than 5.
    if (ClassRec *cls = step->class_rec) {
        RunClassRec *rcr = m->get_runclass(cls);
        if (resumeLimitExceeded(rcr->max_count, rcr->_count, tasks)) {
            dprintfx(DBG_SCHEDULE,
                     "PMPT LOG: test_schedule_with_requirements() - mach->rcr::count overbooked "
                     "(mach=%s rcr=%s step needs %d req=%d virt=%d max=%d)\n",
                     m->name(), cls->name, tasks, rcr->_count.getAmountRequirement(),
                     rcr->_count.getVirtual(), rcr->max_count);
            return false;
        }
    }
    return true;
}

bool reservationsAllow(cmStep *step, cmMachine *m, time_t now) {
    if (cm::thecm->global_reservation_path.count() == 0) return true;
    BitArray overlapping;
    // The region runs from the virtual space's time for the step's remaining wall clock: at time
    // 1000 with 600 seconds left, it is 1000 to 1600. Which reservations overlap is not used, just
    // whether one does.
    if (!m->overlapsTimeRegion(now, now + step->expectedWallClockRemaining(0), overlapping, step))
        return true;
    dprintfx(DBG_SCHEDULE,
             "PMPT LOG: test_schedule_with_requirements() - overlap with a reservation.\n");
    return false;
}

bool processorsAllow(cmMachine *m, NodeMachineUsage &usage) {
    auto *cpus = dynamic_cast<cmCpuManager *>(m->getCpuManager());
    // A machine whose manager is of another type has no processor test to fail.
    if (cpus == nullptr) return true;
    SimpleVector<CpuUsage *> &usages = usage.cpuUsages();
    for (int i = 0; i < usages.size(); i++) {
        if (cpus->test_schedule_with_requirements(usages[i])) continue;
        dprintfx(DBG_SCHEDULE,
                 "PMPT LOG: test_schedule_with_requirements() - mach->cpus overbooked\n");
        return false;
    }
    return true;
}

}  // namespace

bool resumeMachineFits(cmStep *step, cmMachine *m, NodeMachineUsage &usage, int tasks,
                       bool all_consumables, time_t now) {
    if (!(m->machine_flags & ON_SERVERPATH)) {
        dprintfx(DBG_SCHEDULE,
                 "PMPT LOG: test_schedule_with_requirements() - machine %s is not on "
                 "serverpath\n",
                 m->name());
        return false;
    }
    // Each of these helpers logs its own reason, so nothing more is logged here.
    if (!exclusiveUseAllows(step, m) || !machineLimitsAllow(step, m, tasks) ||
        !reservationsAllow(step, m, now) || !resumeAdaptersFit(step, m, tasks))
        return false;
    // An exclusive step takes the whole machine, whichever processors.
    if (!step->isNotShared() && !processorsAllow(m, usage)) return false;
    if (!resumeConsumablesFit(m->getResourceList(), step, tasks, all_consumables)) {
        dprintfx(DBG_SCHEDULE,
                 "PMPT LOG: test_schedule_with_requirements() - mach->zvres overbooked\n");
        return false;
    }
    return true;
}
