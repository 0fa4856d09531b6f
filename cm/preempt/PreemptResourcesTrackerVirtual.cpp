// The tracker's virtual accounting over what placement reads, and the
// locks of a step's machines around it.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// The machines of the step's nodes (migration nodes), each once, in node
// order: a machine named by two nodes is locked and applied once, its
// requirements holding both uses.
void machinesOf(cmStep *step, bool migration, std::vector<cmMachine *> &out,
                std::unordered_set<cmMachine *> &seen) {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->cmGetFirstNode(nc, migration); n != nullptr;
         n = step->cmGetNextNode(nc, migration)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
            cmMachine *cm_m = dynamic_cast<cmMachine *>(m);
            if (cm_m != nullptr && seen.insert(cm_m).second) out.push_back(cm_m);
        }
    }
}

std::vector<cmMachine *> machinesOf(cmStep *step) {
    std::vector<cmMachine *> out;
    std::unordered_set<cmMachine *> seen;
    machinesOf(step, false, out, seen);
    return out;
}

// The step, or with coscheduled the live steps of its job's coscheduled
// set in the job's order.
std::vector<cmStep *> stepsOf(cmStep *step, bool coscheduled) {
    if (!coscheduled || !step->stepVars().coschedule() || step->cm_job == nullptr) return {step};
    std::vector<cmStep *> steps;
    Job::step_cursor_t link = nullptr;
    for (cmStep *s = step->cm_job->getFirstCoscheduleStep(link); s != nullptr;
         s = step->cm_job->getNextCoscheduleStep(link))
        steps.push_back(s);
    return steps;
}

// The running steps the user, group and class records count for the step.
int runningStepCount(_backfill_preempt_method method) {
    return method == SUSPEND || method == TERMINATE ? 1 : 0;
}

// Write locks of the machines; the set is dynamic, beyond the analysis.
void lockAll(const std::vector<cmMachine *> &machines) NO_THREAD_SAFETY_ANALYSIS {
    for (cmMachine *m : machines) ZV_MACHINE_LOCK_WRITE(m->machineLock(), "cm_machine");
}
void unlockAll(const std::vector<cmMachine *> &machines) NO_THREAD_SAFETY_ANALYSIS {
    for (cmMachine *m : machines) ZV_MACHINE_LOCK_RELEASE(m->machineLock(), "cm_machine");
}

// The totals over machines that the machines' own application reports
// per position, applied by this thread once the machines are done.
struct Adjustments {
    std::vector<int> idle;
    cmMachine::IslandIdleMap islands;
    ClassAvailMap nodes;
    ClassAvailMap inits;
};

// Each entry's element k onto amount at space current + k.
void spread(ResourceAmount<int> &amount, const std::vector<int> &changes, int current,
            bool increase) {
    for (size_t k = 0; k < changes.size(); k++) {
        int v = current + static_cast<int>(k);
        if (changes[k] == 0) continue;
        if (increase)
            amount.increaseVirtual(changes[k], v, v);
        else
            amount.decreaseVirtual(changes[k], v, v);
    }
}

void applyAdjustments(const Adjustments &adj, int current, bool increase) {
    const char *fn = increase ? "increaseVirtualResourcesByRequirements"
                              : "decreaseVirtualResourcesByRequirements";
    cm *process = cm::thecm;
    if (process->the_scheduler != nullptr)
        spread(process->the_scheduler->num_idle_machines_avail, adj.idle, current, increase);
    for (int pass = 0; pass < 2; pass++) {
        for (const auto &[name, changes] : pass == 0 ? adj.nodes : adj.inits) {
            ClassRec *rec = process->classpath.find_r(name);
            if (rec == nullptr) ZVEXCEPT("%s: ClassRec for %s not found in classpath.\n", fn, name);
            spread(pass == 0 ? rec->num_node_avail : rec->num_init_avail, changes, current,
                   increase);
        }
    }
    for (const auto &[name, changes] : adj.islands) {
        cmIsland *island = nullptr;
        for (int i = 0; i < process->island_list.size() && island == nullptr; i++)
            if (std::strcmp(process->island_list[i]->_island_name.c_str(), name) == 0)
                island = process->island_list[i];
        if (island == nullptr)
            ZVEXCEPT("%s: cmIsland for %s not found in island_list.\n", fn, name);
        spread(island->_num_idle_machines_avail, changes, current, increase);
    }
}

// Applies the accumulated requirements of the steps to the virtual spaces
// from the current to the last interfering one: each machine and record
// once, whichever of the steps uses it.
void applyVirtual(const std::vector<cmStep *> &steps, bool increase) {
    VirtualSpaces &vs = virtual_spaces();
    const int current = vs.getCurrentVirtualSpace();
    // Only a step that holds its machines for real is virtually preempted by
    // giving its use back at V0; charging a step that waits to be placed
    // leaves the count alone.
    const int v0_change = current == 0 && !steps.empty() && steps.front()->isRunningLike() ? 1 : 0;
    dprintfx(DBG_TRACE, increase ? "increaseVirtualResourcesByRequirements: Entered\n"
                                 : "decreaseVirtualResourcesByRequirements: Entered\n");
    std::vector<cmMachine *> machines;
    std::unordered_set<cmMachine *> seen;
    for (cmStep *s : steps) machinesOf(s, false, machines, seen);
    Adjustments adj;
    for (cmMachine *m : machines) {
        if (increase) {
            m->increaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE, &adj.idle,
                                                      &adj.islands, &adj.nodes, &adj.inits);
            m->virtually_preempted_step_count += v0_change;
        } else {
            m->decreaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE, &adj.idle,
                                                      &adj.islands, &adj.nodes, &adj.inits);
            m->virtually_preempted_step_count -= v0_change;
        }
    }
    applyAdjustments(adj, current, increase);

    std::unordered_set<const void *> done;
    auto apply = [&](auto *rec) {
        if (rec == nullptr || !done.insert(rec).second) return;
        if (increase)
            rec->increaseVirtualResourcesByRequirements();
        else
            rec->decreaseVirtualResourcesByRequirements();
    };
    for (cmStep *s : steps) {
        apply(s->user_rec);
        apply(s->group_rec);
        apply(s->uclass_rec);
        apply(s->class_rec);
        if (TopDog *dog = s->getTopDog()) apply(&dog->instances);
    }
    dprintfx(DBG_TRACE, increase ? "increaseVirtualResourcesByRequirements: Exiting\n"
                                 : "decreaseVirtualResourcesByRequirements: Exiting\n");
}

void byVirtual(cmStep *step, _backfill_preempt_method method, bool coscheduled, bool increase) {
    VirtualSpaces &vs = virtual_spaces();
    const int current = vs.getCurrentVirtualSpace();
    const int last = vs.getLastInterferingVirtualSpace();
    dprintfx(DBG_SCHEDULE,
             increase ? "BF PR: VR +V%d..%d(%s by %s)\n" : "BF PR: VR -V%d..%d(%s by %s)\n",
             current, last, step->id(), PreemptResourcesTracker::toString(method));
    if (current > last) return;
    std::vector<cmStep *> steps = stepsOf(step, coscheduled);
    for (cmStep *s : steps)
        PreemptResourcesTracker::initializeRequirementsOnResources(s, method, false);
    for (cmStep *s : steps)
        PreemptResourcesTracker::increaseRequirementsOnResourcesBy(s, method, false);
    applyVirtual(steps, increase);
}

}  // namespace

void PreemptResourcesTracker::lockMachinesOf(cmStep *step, MachineTable *table, bool coscheduled) {
    if (coscheduled && table == nullptr) return;
    std::vector<cmMachine *> machines;
    std::unordered_set<cmMachine *> seen;
    for (cmStep *s : stepsOf(step, coscheduled)) machinesOf(s, false, machines, seen);
    if (table == nullptr) {
        lockAll(machines);
        return;
    }
    std::vector<cmMachine *> fresh;
    for (cmMachine *m : machines) {
        string name(m->name());
        if (table->find(name) != nullptr) continue;
        fresh.push_back(m);
        table->insert(name, m, 1);
    }
    lockAll(fresh);
}

void PreemptResourcesTracker::unlockMachinesOf(cmStep *step) {
    unlockAll(machinesOf(step));
}

void PreemptResourcesTracker::unlockMachinesOf(MachineTable *table) {
    std::vector<cmMachine *> machines;
    for (cmMachine *m : *table) machines.push_back(m);
    unlockAll(machines);
}

void PreemptResourcesTracker::initializeRequirementsOnResources(cmStep *step,
                                                                _backfill_preempt_method,
                                                                bool migration) {
    dprintfx(DBG_TRACE, "initializeRequirementsOnResources: Entered\n");
    if (!migration) {
        if (step->user_rec != nullptr) step->user_rec->initializeRequirementsOnResources();
        if (step->group_rec != nullptr) step->group_rec->initializeRequirementsOnResources();
        if (step->uclass_rec != nullptr) step->uclass_rec->initializeRequirementsOnResources();
        if (ClassRec *cls = step->class_rec) {
            cls->initializeRequirementsOnResources();
            cls->num_init_avail.resetRequirement();
            cls->num_node_avail.resetRequirement();
        }
        if (TopDog *dog = step->getTopDog()) dog->instances.resetRequirement();
    }
    std::vector<cmMachine *> machines;
    std::unordered_set<cmMachine *> seen;
    machinesOf(step, migration, machines, seen);
    for (cmMachine *m : machines) {
        for (ResourceAmount<int> *a :
             {&m->runningStepCount(), &m->tasks_running, &m->dstg_tasks_running, &m->exclusive_use})
            a->resetRequirement();
        BT_Path::Level level;
        for (RunClassRec *rec = m->runclasspath.locate_first(level); rec != nullptr;
             rec = m->runclasspath.locate_next(level))
            rec->_count.resetRequirement();
    }
    dprintfx(DBG_TRACE, "initializeRequirementsOnResources: Exiting\n");
}

namespace {

// The step's use added to (by 1) or taken from (by -1) the requirements of
// what it touches; running is the running-step count the records take, and
// a top dog's instances change only with top_dog. With Halvex configured,
// the step's block on the Halvex machine (its lock is the caller's).
void changeRequirementsBy(cmStep *step, int by, int running, bool migration, bool top_dog) {
    ClassRec *cls = step->class_rec;
    const bool dstg = cls != nullptr && cls->data_stage;
    int total = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->cmGetFirstNode(nc, migration); n != nullptr;
         n = step->cmGetNextNode(nc, migration)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
            cmMachine *machine = dynamic_cast<cmMachine *>(m);
            NodeMachineUsage *usage = n->machineUsage(mc);
            if (machine == nullptr || usage == nullptr) continue;
            const int initiators = n->initiatorCount(*usage);
            total += initiators;
            machine->runningStepCount().increaseRequirement(by);
            (dstg ? machine->dstg_tasks_running : machine->tasks_running)
                .increaseRequirement(by * initiators);
            if (step->isNotShared()) machine->exclusive_use.increaseRequirement(by);
            if (cls != nullptr)
                machine->get_runclass(cls)->_count.increaseRequirement(by * initiators);
        }
    }
    if (migration) return;
    if (UserRec *u = step->user_rec) {
        u->steps_running.increaseRequirement(by * running);
        u->cur_total_tasks.increaseRequirement(by * total);
    }
    if (GroupRec *g = step->group_rec) {
        g->steps_running.increaseRequirement(by * running);
        g->cur_total_tasks.increaseRequirement(by * total);
    }
    if (AuxClassRec *uc = step->uclass_rec) {
        uc->steps_running.increaseRequirement(by);
        uc->cur_total_tasks.increaseRequirement(by * total);
    }
    if (cls != nullptr) {
        cls->steps_running.increaseRequirement(by * running);
        cls->cur_total_tasks.increaseRequirement(by * total);
    }
    if (TopDog *dog = step->getTopDog(); dog != nullptr && top_dog)
        dog->instances.increaseRequirement(by);
    cm *process = cm::thecm;
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (step->hxBlock() != nullptr && process != nullptr && process->hx_machine != nullptr &&
        cluster != nullptr && cluster->get_hx_enabled()) {
        if (by > 0)
            process->hx_machine->increaseRequirementsOnResourcesBy(step->hxBlock());
        else
            process->hx_machine->decreaseRequirementsOnResourcesBy(step->hxBlock());
    }
}

}  // namespace

void PreemptResourcesTracker::increaseRequirementsOnResourcesBy(cmStep *step,
                                                                _backfill_preempt_method method,
                                                                bool migration) {
    dprintfx(DBG_TRACE, "increaseRequirementsOnResourcesBy: Entered\n");
    changeRequirementsBy(step, 1, runningStepCount(method), migration, true);
    dprintfx(DBG_TRACE, "increaseRequirementsOnResourcesBy: Exiting\n");
}

void PreemptResourcesTracker::decreaseRequirementsOnResourcesBy(cmStep *step,
                                                                _backfill_preempt_method) {
    dprintfx(DBG_TRACE, "decreaseRequirementsOnResourcesBy: Entered\n");
    // Every method takes one running step away.
    changeRequirementsBy(step, -1, 1, false, false);
    dprintfx(DBG_TRACE, "decreaseRequirementsOnResourcesBy: Exiting\n");
}

void PreemptResourcesTracker::increaseVirtualResourcesBy(cmStep *step,
                                                         _backfill_preempt_method method,
                                                         bool coscheduled) {
    byVirtual(step, method, coscheduled, true);
}

void PreemptResourcesTracker::decreaseVirtualResourcesBy(cmStep *step,
                                                         _backfill_preempt_method method,
                                                         bool coscheduled) {
    byVirtual(step, method, coscheduled, false);
}
