// A preempted step's resources given back in the central manager's books,
// its windows counted as free preempted windows while it is preempted, the
// hand-over of a starting step's claim on preempted windows, and the log of
// what a preemption released.
#include <map>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/NetworkAdapters.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

// The step's tasks on the machine of the link, for this node.
int tasksOn(Node *node, Node::machine_cursor_t link) {
    // With 4 initiators per instance and a usage count of 2 on this machine the answer is 8; a
    // link without usage counts as no tasks.
    NodeMachineUsage *usage = node->machineUsage(link);
    return usage != nullptr ? node->initiatorCount(0) * usage->count() : 0;
}

PmptSupType preemptionSupport() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    // Without a cluster the answer is NOT_SET, which preempt_used_resources treats like any type
    // other than NO_ADAPTER: the windows are given back.
    return cluster != nullptr ? cluster->get_preemption_support_type() : PMPT_SUP_NOT_SET;
}

// Takes the step off the list; whether it was on it.
bool takeOff(UiList<Step> &list, Step *step) {
    UiList<Step>::cursor_t c = nullptr;
    return list.delete_elem(step, c) != nullptr;
}

bool isOn(UiList<Step> &list, Step *step) {
    UiList<Step>::cursor_t c = nullptr;
    for (Step *s = list.next(c); s != nullptr; s = list.next(c))
        if (s == step) return true;
    return false;
}

// The names go to "%s" in the log, where a null pointer would be undefined.
const char *nameOr(const char *name) {
    return name != nullptr ? name : "";
}

// Adds n times each non-IP usage's windows per task to the free preempted
// count of every adapter the window rule picks; each change goes to report.
template <class Report>
void addFreeWindows(cmStep *step, cmMachine *machine, int n, int sign, Report report) {
    std::vector<ZvSwitchAdapter *> adapters;
    int cursor = 0;
    for (ZvNetworkUsage *u = step->getFirstNetworkUsage(cursor); u != nullptr;
         u = step->getNextNetworkUsage(cursor)) {
        if (u->getSubsystem() == ZvNetworkUsage::IP) continue;
        adaptersForWindows(machine, *u, adapters);
        // The amount is positive in both directions, and sign only picks the call below. With n =
        // 8 tasks and 2 windows per task, 16 windows go onto the free count, or 16 are passed to
        // preemptedStepStart.
        int windows = n * u->getNumberOfWindowsPerTask();
        for (ZvSwitchAdapter *a : adapters) {
            if (sign > 0)
                a->windowIds().freePreemptedWindowCount() += windows;
            else
                a->windowIds().preemptedStepStart(windows);
            report(a, windows);
        }
    }
}

// Visits every (node, machine) of the step with the step's tasks there.
template <class Visit>
void eachMachine(cmStep *step, Visit visit) {
    // A machine that serves two nodes of the step is visited twice, each time with that node's
    // tasks only. A visitor that wants one figure per machine must add them up, as
    // log_preempted_resources does.
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
            if (cmMachine *machine = dynamic_cast<cmMachine *>(m))
                visit(n, mc, machine, tasksOn(n, mc));
    }
}

}  // namespace

// Works from the outside in: the cluster's resources, then each machine's counters under that
// machine's write lock, and at the end, under backfill only, the schedd, user, group and class
// records. The two flags set last tell other methods what was given back. Each call subtracts
// again, so it must run once per preemption.
void cmStep::preempt_used_resources() {
    static const char *const FN = __PRETTY_FUNCTION__;
    // A suspended step keeps its persistent consumables until it leaves.
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr) cluster->releaseResources(this, ZvCluster::PREEMPTABLE, false);
    dprintfx(DBG_SCHEDULE, "CONS %s: Release preemptable resources on %s\n", FN, id());
    // When preemption doesn't cover adapters, the suspended step keeps its windows: the adapter
    // release below is skipped and holds_adapter_resources is left as it is.
    bool keep_windows = preemptionSupport() == PMPT_SUP_NO_ADAPTER;
    int total = 0;
    eachMachine(this, [&](Node *node, Node::machine_cursor_t link, cmMachine *m, int n) {
        // Held for the whole visit, because the counters, the recovery lists, the CPU and adapter
        // books and the running step list of the machine all change together.
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        machine_check::changed(m);
        total += n;
        RunClassRec *rc =
            class_rec != nullptr ? m->runclasspath.locate_value(class_rec->name, nullptr) : nullptr;
        if (rc != nullptr) {
            // The tasks move from one count to the other: with 8 tasks here, _count drops by 8 and
            // preempt_count grows by 8. A machine without a record for the step's class skips
            // this.
            rc->_count.decreaseReal(n);
            rc->preempt_count += n;
        }
        m->tasks_running.decreaseReal(n);
        // A step that doesn't share its machines had them to itself, so the exclusive mark goes as
        // well.
        if (isNotShared()) m->exclusive_use.setReal(0);
        m->runningStepCount().decreaseReal(1);
        dprintfx(DBG_SCHEDULE,
                 "%s: after decrement on machine %s: tasks_running=%d steps_running=%d "
                 "runclass_rec->count=%d\n",
                 FN, m->name(), m->tasks_running.getReal(), m->runningStepCount().getReal(),
                 rc != nullptr ? rc->_count.getReal() : 0);
        if ((m->machine_flags & STARTD_RECOVERED) != 0) {
            // A step on the unaccounted list is only struck from the recovery lists, and no CPUs
            // or adapter usage are given back for it. In the other branch they are.
            if (isOn(m->unaccounted_recovery_steps_list, this)) {
                if (takeOff(m->preemption_recovery_steps_list, this)) {
                    dprintfx(DBG_DETAIL, "Removing step %s to preemption_recovery_steps_list.\n",
                             id());
                    // One reference is dropped for each list the step is taken off. The step is
                    // still used afterwards, so the caller's side must hold a reference of its
                    // own.
                    rel_ref(FN);
                }
                takeOff(m->unaccounted_recovery_steps_list, this);
                dprintfx(DBG_DETAIL, "Removing step %s to unaccounted_recovery_steps_list.\n",
                         id());
                rel_ref(FN);
            } else {
                NodeMachineUsage *usage = node->machineUsage(link);
                cmCpuManager *cpu = dynamic_cast<cmCpuManager *>(m->getCpuManager());
                cmMcmManager *mcm = dynamic_cast<cmMcmManager *>(m->getMcmManager());
                cmPCoreManager *cores = dynamic_cast<cmPCoreManager *>(m->getPCoreManager());
                // The null test sits in the loop condition, so a link without usage gives back no
                // CPUs but still goes on to the adapters.
                for (int k = 0; usage != nullptr && k < usage->cpuUsages().size(); k++) {
                    CpuUsage *cu = usage->cpuUsages()[k];
                    // Each manager keeps its own books for the same CPUs, so all that exist must
                    // be told; a machine may lack any of the three.
                    if (cpu != nullptr) cpu->increaseRealResources(cu);
                    if (mcm != nullptr) mcm->increaseRealResources(cu);
                    if (cores != nullptr) cores->increaseRealResources(cu, &pcoreReq());
                }
                if (!keep_windows) {
                    std::vector<ZvAdapter *> adapters;
                    int cursor = 0;
                    for (ZvNetworkUsage *u = getFirstNetworkUsage(cursor); u != nullptr;
                         u = getNextNetworkUsage(cursor)) {
                        adaptersForRelease(m, *u, adapters);
                        // The whole usage is released for the step's n tasks on this machine, and
                        // IP usages are not skipped here as they are in addFreeWindows.
                        for (ZvAdapter *a : adapters) a->releaseUsage(*u, n);
                    }
                }
            }
        }
        if (cluster != nullptr) cluster->releaseResources(node, m, ZvCluster::PREEMPTABLE, false);
        // locate_value also positions the path on this step, and delete_element then removes the
        // element it stands on, so nothing may move the path between the two.
        if (m->runningstepspath.locate_value(this, nullptr) != nullptr) {
            m->runningstepspath.delete_element();
            // The machine's list of step names is emptied and built again from the steps left on
            // the path, so the two agree once the lock is released.
            m->set_step_list(nullptr);
            for (cmStep *s = m->runningstepspath.locate_first(); s != nullptr;
                 s = m->runningstepspath.locate_next())
                m->append_step(string(s->id()));
        }
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    });
    // Without backfill these scheduling counts are not touched here. total is the sum over all
    // machines: 8 tasks on each of 3 machines take 24 off each record's task count, but just 1 off
    // its running steps.
    if (backfillScheduler()) {
        if (cm_machine != nullptr) {
            ZV_MACHINE_LOCK_WRITE(cm_machine->machineLock(), cm_machine->name());
            cm_machine->steps_scheduled.decreaseReal(1);
            ZV_MACHINE_LOCK_RELEASE(cm_machine->machineLock(), cm_machine->name());
        }
        if (user_rec != nullptr) {
            user_rec->steps_running.decreaseReal(1);
            user_rec->cur_total_tasks.decreaseReal(total);
        }
        if (group_rec != nullptr) {
            group_rec->steps_running.decreaseReal(1);
            group_rec->cur_total_tasks.decreaseReal(total);
        }
        if (uclass_rec != nullptr) {
            uclass_rec->steps_running.decreaseReal(1);
            uclass_rec->cur_total_tasks.decreaseReal(total);
        }
        if (class_rec != nullptr) {
            class_rec->steps_running.decreaseReal(1);
            class_rec->cur_total_tasks.decreaseReal(total);
        }
    }
    // holds_adapter_resources is cleared only if the windows were really released. The coschedule
    // methods below read it, and pass over a preempted step that still holds its adapters.
    resources_preempted = true;
    if (!keep_windows) holds_adapter_resources = false;
}

// Offers a preempted step's windows to others, and preemptedStepStarted takes the same amount
// back. The count is simply added to, so the two calls must come in pairs: a second call in a row
// would offer the same 16 windows as 32.
void cmStep::emptyPreemptedStep() {
    if (!hasUsNetworkUsage()) return;
    dprintfx(DBG_DETAIL,
             "cmStep::emptyPreemptedStep: preempted Step %s back it's window count to free "
             "window.\n",
             id());
    eachMachine(this, [&](Node *, Node::machine_cursor_t, cmMachine *m, int n) {
        addFreeWindows(this, m, n, 1, [](ZvSwitchAdapter *a, int windows) {
            dprintfx(DBG_DETAIL,
                     "cmStep::emptyPreemptedStep: on network %s, increase %d window count in free "
                     "preempted window count.\n",
                     a->adapterName(), windows);
        });
    });
}

// Uses the same machines, tasks and window rule as emptyPreemptedStep. That only balances if the
// step's nodes and network usages haven't changed in between.
void cmStep::preemptedStepStarted() {
    if (!hasUsNetworkUsage()) return;
    dprintfx(DBG_DETAIL, "cmStep::preemptedStepStarted: preempted Step %s start.\n", id());
    eachMachine(this, [&](Node *, Node::machine_cursor_t, cmMachine *m, int n) {
        addFreeWindows(this, m, n, -1, [](ZvSwitchAdapter *a, int windows) {
            dprintfx(DBG_DETAIL,
                     "cmStep::preemptedStepStarted: on network %s, decrease %d window count in "
                     "free preempted window count.\n",
                     a->adapterName(), windows);
        });
    });
}

void cmStep::emptyPreemptedStepOnCoscheduleStep() {
    if (cm_job == nullptr) return;
    cmJob::step_cursor_t link = nullptr;
    for (cmStep *s = cm_job->getFirstCoscheduleStep(link); s != nullptr;
         s = cm_job->getNextCoscheduleStep(link))
        if (s->state() == STATE_PREEMPTED && !s->holds_adapter_resources) s->emptyPreemptedStep();
}

void cmStep::preemptedStepStartOnCoscheduleStep() {
    if (cm_job == nullptr) return;
    cmJob::step_cursor_t link = nullptr;
    for (cmStep *s = cm_job->getFirstCoscheduleStep(link); s != nullptr;
         s = cm_job->getNextCoscheduleStep(link))
        if (s->state() == STATE_PREEMPTED && !s->holds_adapter_resources) s->preemptedStepStarted();
}

void cmStep::userSuspendStep() {
    // Nothing is offered unless the step's adapters can be preempted and it has a US network
    // usage.
    if (!isAdptPmpt() || !hasUsNetworkUsage()) return;
    eachMachine(this, [&](Node *, Node::machine_cursor_t, cmMachine *m, int n) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        addFreeWindows(this, m, n, 1, [&](ZvSwitchAdapter *a, int windows) {
            dprintfx(DBG_ADAPTER,
                     "cmStep::userSuspendStep: Step %s, free %d window to free preempted list on "
                     "network %s\n",
                     id(), windows, a->adapterName());
        });
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    });
}

// Undoes the claim of a starting step on preempted windows. First its window counts go back to the
// free preempted count, then its victims are told who preempts them now, and last its own list and
// flag are cleared. A second call returns at once because the flag is then false.
void cmStep::removeStartingPreemptingStep(cmStep *taker) {
    static const char *const FN = __PRETTY_FUNCTION__;
    // Without a taker the name is empty, so the victims end up naming no preemptor.
    string taker_name(taker != nullptr ? taker->id() : "");
    if (!using_preempted_window_resources || state() == STATE_PREEMPTED) return;
    bool windows = hasUsNetworkUsage();
    if (windows) {
        dprintfx(DBG_DETAIL,
                 "cmStep::removeStartingPreemptingStep: Using preempted window resources starting "
                 "step unassign.\n");
        string me(id());
        eachMachine(this, [&](Node *, Node::machine_cursor_t, cmMachine *m, int) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            int cursor = 0;
            for (ZvAdapter *a = m->getFirstAdapter(cursor); a != nullptr;
                 a = m->getNextAdapter(cursor)) {
                ZvSwitchAdapter *sw =
                    a->isAggregate() ? dynamic_cast<ZvSwitchAdapter *>(a) : nullptr;
                if (sw == nullptr) continue;
                // The count must be read before removePreemptingStep drops the entry for this
                // step. If 16 windows were in use, 16 go back to the free preempted count; an
                // adapter the step didn't use is passed over.
                int used = sw->windowIds().getUsingPreemptedWindowCount(me);
                if (used == 0) continue;
                sw->windowIds().freePreemptedWindowCount() += used;
                sw->windowIds().removePreemptingStep(me);
            }
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        });
    }
    const Vector<string> &victims = preemptedStepIds();
    for (int i = 0; i < victims.size(); i++) {
        cmStep *victim =
            cm::thecm != nullptr ? cm::thecm->global_steppath.find_r(&victims[i]) : nullptr;
        // A victim that is no longer known needs no update, but its id is still handed to the
        // taker below.
        if (victim == nullptr) continue;
        victim->preemptingStepId(taker_name.c_str());
        victim->rel_ref(FN);
    }
    // Only a step with US windows passes its victims on. Without them the victims still get the
    // taker's name, but the taker's list stays as it was.
    if (windows && taker != nullptr)
        for (int i = 0; i < victims.size(); i++) taker->changePreemptedStepIds().insert(victims[i]);
    // victims is a reference to this step's list, not a copy, so the clearing has to wait until
    // the taker has the ids.
    if (victims.size() > 0) changePreemptedStepIds().clear();
    using_preempted_window_resources = false;
}

// Only writes the log and changes no counts, so the figures are worked out from the step's nodes
// and machines instead of being read from the books.
void cmStep::log_preempted_resources() {
    Task *task = nullptr;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = getFirstNode(nc); n != nullptr && task == nullptr; n = getNextNode(nc)) {
        UiList<Task>::cursor_t tc = nullptr;
        for (Task *t = n->getFirstTask(tc); t != nullptr && task == nullptr;
             t = n->getNextTask(tc)) {
            bool master = t->taskType() == Task::MASTER;
            // Picks one task to stand for the step: the first that isn't a master in a parallel
            // step, the first master in any other mode.
            if (mode() == Step::PARALLEL ? !master : master) task = t;
        }
    }
    int total = 0;
    std::vector<cmMachine *> machines;
    std::map<std::string, int> tasks_on;
    eachMachine(this, [&](Node *, Node::machine_cursor_t, cmMachine *m, int n) {
        total += n;
        // The vector keeps each machine once, in the order of the visits, while the map adds up
        // its tasks. A machine visited with 4 and then 2 tasks gets a single block in the log that
        // says 6.
        if (tasks_on.find(m->name()) == tasks_on.end()) machines.push_back(m);
        tasks_on[m->name()] += n;
    });
    dprintfx(DBG_SCHEDULE, "PMPT LOG: %s RELEASE %d step(s) scheduled in schedd machine %s\n", id(),
             1, cm_machine != nullptr ? cm_machine->name() : "");
    const char *user = user_rec != nullptr ? nameOr(user_rec->name) : "";
    const char *group = group_rec != nullptr ? nameOr(group_rec->name) : "";
    const char *cls = class_rec != nullptr ? nameOr(class_rec->name) : "";
    dprintfx(DBG_SCHEDULE,
             "PMPT LOG: %s RELEASE %d running step(s), %d total tasks in user record (%s)\n", id(),
             1, total, user);
    dprintfx(DBG_SCHEDULE,
             "PMPT LOG: %s RELEASE %d running step(s), %d total tasks in group record (%s)\n", id(),
             1, total, group);
    dprintfx(DBG_SCHEDULE,
             "PMPT LOG: %s RELEASE %d running step(s), %d total tasks in user class record (%s, "
             "%s)\n",
             id(), 1, total, uclass_rec != nullptr ? nameOr(uclass_rec->userName()) : "",
             uclass_rec != nullptr ? nameOr(uclass_rec->className()) : "");
    dprintfx(DBG_SCHEDULE,
             "PMPT LOG: %s RELEASE %d running step(s), %d total tasks in class record (%s)\n", id(),
             1, total, cls);
    // With no matching task, the lines on consumable resources are left out.
    if (task != nullptr) {
        dprintfx(DBG_SCHEDULE, "PMPT LOG: %s PREEMPTED, consumable resources released\n", id());
        std::string text;
        UiList<ZvResourceReq>::cursor_t rc = nullptr;
        // Each requirement is the amount per task times all tasks: 24 tasks at 500 each are logged
        // as 12000. The cast makes the multiplication 64-bit, so large amounts don't overflow an
        // int.
        for (ZvResourceReq *r = task->getFirstResourceReq(rc); r != nullptr;
             r = task->getNextResourceReq(rc))
            text += std::string(r->name().c_str()) + "(" +
                    std::to_string(static_cast<uint64_t>(total) * r->amount()) + ") ";
        dprintfx(DBG_SCHEDULE, "PMPT LOG: %s RELEASE %s\n", id(), text.c_str());
    }
    for (cmMachine *m : machines) {
        dprintfx(DBG_SCHEDULE, "PMPT LOG: %s RELEASE resources in MACHINE %s\n", id(), m->name());
        dprintfx(DBG_SCHEDULE,
                 "PMPT LOG: %s RELEASE %d running step(s), %d total tasks in MACHINE %s\n", id(), 1,
                 tasks_on[m->name()], m->name());
        int cursor = 0;
        // The step's network usages don't depend on the machine, so the same networks are logged
        // for each one.
        for (ZvNetworkUsage *u = getFirstNetworkUsage(cursor); u != nullptr;
             u = getNextNetworkUsage(cursor))
            dprintfx(DBG_SCHEDULE, "PMPT LOG: %s RELEASE Network %llu in MACHINE %s\n", id(),
                     static_cast<unsigned long long>(u->getNetworkId()), m->name());
    }
}
