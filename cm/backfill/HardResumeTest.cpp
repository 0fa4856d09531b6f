// The resume test of a preempted step on the machines it ran on: the
// preemptor, the start class, the step and task limits of the step's
// records and the class's initiators, then each old machine, the cluster's
// consumable resources and Halvex; and the same for each step of a
// coscheduled job, earliest expected end first.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/backfill/HardResume.h"
#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Earliest expected end first.
struct CmStepEndTimeLessThan {
    // Equal end times make neither step less than the other, as std::sort requires; their order
    // among themselves is then unspecified.
    bool operator()(const cmStep *a, const cmStep *b) const {
        return a->get_expected_end_time() < b->get_expected_end_time();
    }
};

// A preemptor that is still pending or running must be expected to end by
// the current virtual space; one in any other state keeps the step waiting.
// A preemptor no longer known lets the test go on.
bool preemptorAllows(cmStep *step, time_t now) {
    // A step that is already startable, or that names no preemptor, has nothing to wait for. The
    // "N/A" that recordResumePlan writes is not empty, so it goes on to the lookup.
    if (step->preemptedStepStartable() || step->preemptor.length() == 0) return true;
    // The lookup hands over a reference. Once it has found a step, each case must leave the switch
    // by break and not by return, so that rel_ref below is reached.
    cmStep *by = cm::thecm->global_steppath.find_r(&step->preemptor);
    if (by == nullptr) return true;
    bool allows = false;
    switch (by->state()) {
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_RUNNING: {
            // The fudge and 5 seconds are added to the expected end. With an end of 1000 and a
            // fudge of 60, the step is held at 1064 and let through at 1065. The sum is in 64 bits
            // so that a far end time cannot wrap into the past.
            const int64_t end =
                int64_t{by->get_expected_end_time()} + by->persistentTopDogFudge() + 5;
            dprintfx(DBG_SCHEDULE,
                     "PMPT LOG: test_schedule_with_requirements() - schedule preempted step to "
                     "top dog, preemptor %s expect end time %d, current virtual sapce time %d\n",
                     by->id(), static_cast<int>(end), static_cast<int>(now));
            allows = now >= end;
            break;
        }
        default:
            break;
    }
    by->rel_ref(
        "bool Hard::do_test_schedule_with_requirements(cmStep*, "
        "_backfill_preempt_method, Boolean)");
    return allows;
}

// One record's step or task limit; what names the record in the line.
template <class Rec>
bool recordAllows(Rec *rec, bool tasks, int need, const char *what) {
    // A step without this record is not limited by it.
    if (rec == nullptr) return true;
    // The tasks flag picks limit and amount together; taking one from each pair would compare
    // steps with tasks.
    const int limit = tasks ? rec->max_total_tasks : rec->max_steps_running;
    const ResourceAmount<int> &amount = tasks ? rec->cur_total_tasks : rec->steps_running;
    if (!resumeLimitExceeded(limit, amount, need)) return true;
    // The line for steps prints a fixed 1, so a caller that passes tasks as false must pass a need
    // of 1.
    if (tasks)
        dprintfx(DBG_SCHEDULE,
                 "PMPT LOG: test_schedule_with_requirements() - %s overbooked (step needs %d "
                 "req=%d virt=%d max=%d)\n",
                 what, need, amount.getAmountRequirement(), amount.getVirtual(), limit);
    else
        dprintfx(DBG_SCHEDULE,
                 "PMPT LOG: test_schedule_with_requirements() - %s overbooked (step needs 1 "
                 "req=%d virt=%d max=%d)\n",
                 what, amount.getAmountRequirement(), amount.getVirtual(), limit);
    return false;
}

bool stepCountsAllow(cmStep *step) {
    // The limit on scheduled steps belongs to the machine recorded in cm_machine; a step without
    // one skips this test.
    if (cmMachine *schedd = step->cm_machine) {
        const int limit = schedd->get_max_jobs_scheduled();
        if (resumeLimitExceeded(limit, schedd->steps_scheduled, 1)) {
            dprintfx(DBG_SCHEDULE,
                     "PMPT LOG: test_schedule_with_requirements() - cmMachine::steps_scheduled "
                     "overbooked (step needs 1 req=%d virt=%d max=%d)\n",
                     schedd->steps_scheduled.getAmountRequirement(),
                     schedd->steps_scheduled.getVirtual(), limit);
            return false;
        }
    }
    // The chain stops at the first record over its limit, so later records are neither tested nor
    // logged.
    return recordAllows(step->user_rec, false, 1, "UserRec::steps_running") &&
           recordAllows(step->group_rec, false, 1, "GroupRec::steps_running") &&
           recordAllows(step->uclass_rec, false, 1, "AuxClassRec::steps_running (user)") &&
           recordAllows(step->class_rec, false, 1, "ClassRec::steps_running");
}

// The tasks the step ran on its machines.
int tasksRan(cmStep *step) {
    int total = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
            // The usage record is found through the cursor, so it must be read before the cursor
            // moves to the next machine.
            NodeMachineUsage *usage = n->machineUsage(mc);
            // A machine without a usage record adds no tasks.
            const int tasks = usage != nullptr ? n->initiatorCount(*usage) : 0;
            dprintfx(DBG_DETAIL,
                     "PMPT LOG: test_schedule_with_requirements: step %s used to run %d tasks on "
                     "machine %s\n",
                     step->id(), tasks, m->name());
            // The total spans all nodes: two machines with 4 tasks each give 8, which the record
            // and cluster tests use, while machinesAllow counts each machine's tasks afresh.
            total += tasks;
        }
    }
    dprintfx(DBG_DETAIL,
             "PMPT LOG: test_schedule_with_requirements(): step %s used to run %d tasks.\n",
             step->id(), total);
    return total;
}

bool taskCountsAllow(cmStep *step, int tasks) {
    if (!recordAllows(step->user_rec, true, tasks, "UserRec::cur_total_steps") ||
        !recordAllows(step->group_rec, true, tasks, "GroupRec::cur_total_steps") ||
        !recordAllows(step->uclass_rec, true, tasks, "AuxClassRec::cur_total_tasks (user)") ||
        !recordAllows(step->class_rec, true, tasks, "ClassRec::cur_total_steps"))
        return false;
    ClassRec *cls = step->class_rec;
    if (cls == nullptr) return true;
    // This amount is read the other way round from the limits above: its virtual value is what is
    // available and its requirement is what has been claimed.
    const int avail = cls->num_init_avail.getVirtual();
    const int required = cls->num_init_avail.getAmountRequirement();
    // With 8 available and 5 claimed, 3 tasks fit and 4 do not. A negative available value skips
    // the test.
    if (avail >= 0 && int64_t{avail} < int64_t{required} + tasks) {
        dprintfx(DBG_SCHEDULE,
                 "PMPT LOG: test_schedule_with_requirements() - ClassRec::num_init_avail "
                 "overbooked (step needs %d req=%d max=%d)\n",
                 tasks, required, avail);
        return false;
    }
    return true;
}

bool machinesAllow(cmStep *step, bool all_consumables, time_t now) {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
            auto *machine = dynamic_cast<cmMachine *>(m);
            NodeMachineUsage *usage = n->machineUsage(mc);
            // An entry of another machine type, or one without a usage record, is passed over and
            // cannot refuse the step.
            if (machine == nullptr || usage == nullptr) continue;
            // Each machine is tested with the tasks the step ran there, not with the step's total.
            if (!resumeMachineFits(step, machine, *usage, n->initiatorCount(*usage),
                                   all_consumables, now))
                return false;
        }
    }
    return true;
}

// The step's block at the current virtual space. The test also reads the
// block manager's list of ending blocks, so that lock is held after the
// machine's. A block without the Halvex objects to test it on does not fit.
bool halvexBlockFits(cmStep *step) {
    cmHxMachine *machine = cm::thecm->hx_machine;
    cmHxBlockManager *blocks = cm::thecm->hx_block_manager;
    if (machine == nullptr || blocks == nullptr) return false;
    ZV_LOCK_WRITE(machine->lock, "hx_machine.lock");
    ZV_LOCK_READ(blocks->lock, "hx_block_manager.lock");
    // Zero means the block fits, the opposite of the consumable resources' test. The code is kept
    // in rc so that both locks are released, in reverse order, before the answer is given.
    const int rc = machine->test_schedule_with_requirements(step, step->hxBlock(), false, 0, false);
    ZV_LOCK_RELEASE(blocks->lock, "hx_block_manager.lock");
    ZV_LOCK_RELEASE(machine->lock, "hx_machine.lock");
    return rc == 0;
}

}  // namespace

// Tests one step against the current virtual space and stops at the first refusal. The preempt
// method is accepted but not used. Tests on the step's own records come before the walk over its
// machines, and the task total has to be counted before the task limits and the cluster's
// resources can be tested.
bool Hard::do_test_schedule_with_requirements(cmStep *step, _backfill_preempt_method,
                                              bool all_consumables) {
    // Read once, so that the preemptor's end and the reservations on each machine are measured
    // from the same time.
    const time_t now = virtual_spaces().getTimeAtCurrentVirtualSpace();
    if (!preemptorAllows(step, now)) return false;
    // Any nonzero result from the start class check refuses the step.
    if (checkStartClass(step, true) != 0) return false;
    if (!stepCountsAllow(step)) return false;
    const int tasks = tasksRan(step);
    if (!taskCountsAllow(step, tasks)) return false;
    if (!machinesAllow(step, all_consumables, now)) return false;
    if (ZvCluster *cluster = ZvConfig::this_cluster) {
        // The cluster's resources are tested with the step's total tasks, where each machine was
        // tested with its own share.
        if (!resumeConsumablesFit(cluster->getResourceList(), step, tasks, all_consumables)) {
            dprintfx(DBG_SCHEDULE,
                     "PMPT LOG: test_schedule_with_requirements() - zvres overbooked\n");
            return false;
        }
    }
    // Only a step in Halvex mode that has a block is tested here; others skip the block manager
    // and its locks.
    if (step->mode() == Step::HALVEX && step->hxBlock() != nullptr && !halvexBlockFits(step)) {
        dprintfx(DBG_SCHEDULE,
                 "PMPT LOG HX: test_schedule_with_requirements() - Halvex resources overbooked\n");
        return false;
    }
    dprintfx(DBG_SCHEDULE, "PMPT LOG: test_schedule_with_requirements(%s) - There is solution.\n",
             step->id());
    return true;
}

bool Hard::test_schedule_with_requirements(cmStep *step, _backfill_preempt_method method) {
    // A step outside a coscheduled set is tested alone and raises no requirements here. Both paths
    // pass false for all_consumables, so only preemptable resources are tested.
    if (!step->stepVars().coschedule() || step->cm_job == nullptr)
        return do_test_schedule_with_requirements(step, method, false);
    // The set is copied into a vector so that sorting leaves the job's own chain as it is.
    std::vector<cmStep *> steps;
    cmJob::step_cursor_t link = nullptr;
    for (cmStep *s = step->cm_job->getFirstCoscheduleStep(link); s != nullptr;
         s = step->cm_job->getNextCoscheduleStep(link))
        steps.push_back(s);
    std::sort(steps.begin(), steps.end(), CmStepEndTimeLessThan());
    for (cmStep *s : steps) {
        // One refusal refuses the whole set. Requirements raised for the steps before it are still
        // raised when this returns, as they are after success, so a caller has to reckon with
        // them.
        if (!do_test_schedule_with_requirements(s, method, false)) return false;
        // The next step is tested against what this one takes.
        PreemptResourcesTracker::increaseRequirementsOnResourcesBy(s, method, false);
    }
    return true;
}
