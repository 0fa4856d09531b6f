/*
 * Gives back, machine by machine, what one node of a leaving step held: its place among the
 * running steps, its counts, processors, network and consumables. The split cuts a step's nodes
 * into batches, and the constructor takes over a batch's two lists, in which entry i of the usages
 * belongs to entry i of the machines. It also copies the step's state, class name and node usage,
 * so that the whole pass decides by the same values. The pass then holds one machine's write lock
 * at a time, from the first change on that machine to the last.
 */
#include "cm/timed/DecrementCountWorkItem.h"

#include <algorithm>

#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"
#include "lib/thread/LockTrace.h"

namespace {

// True when the step was on the list, so that do_work drops the entry's reference only when an
// entry really went.
bool takeOff(UiList<Step> &list, Step *step) {
    UiList<Step>::cursor_t c = nullptr;
    return list.delete_elem(step, c) != nullptr;
}

// Compares pointers, not ids, and leaves the list as it was; do_work needs the answer before it
// chooses between its two branches.
bool isOn(UiList<Step> &list, Step *step) {
    UiList<Step>::cursor_t c = nullptr;
    for (Step *s = list.next(c); s != nullptr; s = list.next(c))
        if (s == step) return true;
    return false;
}

void fatal(const char *text) {
    zvexcept_set("cm/cmStep", __LINE__, 1);
    zvexcept("%s\n", text);
}

}  // namespace

// The division rounds up, so that no machine is left over: 10 machines on 4 threads give (10 - 1 +
// 4) / 4 = 3, hence items of 3, 3, 3 and 1. With min_per_thread 5 the answer is 5, and two items
// do. A thread count below 1 is taken as 1, which also keeps the division from failing on zero.
int DecrementCountWorkItem::machinesPerItem(int machines, int threads, int min_per_thread) {
    if (threads < 1) threads = 1;
    return std::max((machines - 1 + threads) / threads, min_per_thread);
}

std::vector<DecrementCountWorkItem::Batch> DecrementCountWorkItem::split(cmStep *step,
                                                                         bool migration,
                                                                         int per_item,
                                                                         int &initiators) {
    std::vector<Batch> out;
    initiators = 0;
    if (per_item < 1) per_item = 1;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->cmGetFirstNode(nc, migration); n != nullptr;
         n = step->cmGetNextNode(nc, migration)) {
        // Each node starts a fresh pair of lists, which is what keeps a batch within one node.
        Batch b{n, new SimpleVector<cmMachine *>, new SimpleVector<NodeMachineUsage *>};
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
            cmMachine *machine = dynamic_cast<cmMachine *>(m);
            NodeMachineUsage *usage = n->machineUsage(mc);
            // A machine without a usage goes into neither list; adding to just one would shift the
            // pairing of all later entries.
            if (machine == nullptr || usage == nullptr) continue;
            b.machines->insert(machine);
            b.usages->insert(usage);
            initiators += usage->count() * n->initiatorCount(0);
            // A full batch is stored and a new pair begun: 7 machines at 3 per item give batches
            // of 3, 3 and 1. Storing copies the two pointers, so the lists then belong to the
            // entry in out.
            if (b.machines->size() < per_item) continue;
            out.push_back(b);
            b = Batch{n, new SimpleVector<cmMachine *>, new SimpleVector<NodeMachineUsage *>};
        }
        // After 6 machines at 3 per item the last pair is empty; it is deleted here, since no
        // batch will carry it to the caller.
        if (b.machines->size() > 0) {
            out.push_back(b);
        } else {
            delete b.machines;
            delete b.usages;
        }
    }
    return out;
}

DecrementCountWorkItem::DecrementCountWorkItem(cmStep *s, SimpleVector<cmMachine *> *m,
                                               SimpleVector<NodeMachineUsage *> *u, Node *n)
    : cm_step(s), machine_list(m), machine_usage_list(u), node(n) {
    if (cm_step == nullptr) fatal("DecrementCountWorkItem received a NULL cmStep pointer.");
    if (machine_list == nullptr) fatal("DecrementCountWorkItem received a NULL mlist pointer.");
    if (machine_usage_list == nullptr)
        fatal("DecrementCountWorkItem received a NULL nmulist pointer.");
    cm_step->get_ref(__PRETTY_FUNCTION__);
    // Decided once, before the pass: it tells do_work whether the counts are still to be given
    // back.
    hard_and_preempted = cmStep::backfillScheduler() &&
                         (cm_step->lastState() == STATE_PREEMPTED || cm_step->resourcesPreempted());
    step_id = cm_step->id();
    if (cm_step->class_rec != nullptr) class_name = cm_step->class_rec->name;
    not_shared = cm_step->nodeUsage() == Step::NOT_SHARED;
    slice_not_shared = cm_step->nodeUsage() == Step::SLICE_NOT_SHARED;
    node_init_count = node != nullptr ? node->initiatorCount(0) : 0;
}

// Deletes the lists but not the machines and usages they point to. The step's reference goes last
// and matches the one taken in the constructor.
DecrementCountWorkItem::~DecrementCountWorkItem() {
    delete machine_list;
    delete machine_usage_list;
    cm_step->rel_ref(__PRETTY_FUNCTION__);
}

ResultItem *DecrementCountWorkItem::do_work() {
    static const char *const FN = __PRETTY_FUNCTION__;
    PCoreReq pcore_req = cm_step->pcoreReq();
    // A slice-not-shared step has its machines to itself as much as a
    // not-shared one: its leave resets their processors as a whole too.
    const bool exclusive = not_shared || slice_not_shared;
    for (int i = 0; i < machine_list->size(); i++) {
        cmMachine *m = (*machine_list)[i];
        NodeMachineUsage *usage = (*machine_usage_list)[i];
        dprintfx(DBG_TRACE, "DecrementCountWorkItem::do_work: begin machine\n");
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        // delete_element acts on the position that locate_value has just set, so no other lookup
        // in this path may come between them. The ids are appended from what is left in the path,
        // and so after the deletion; otherwise the leaving step would be listed again.
        if (m->runningstepspath.locate_value(cm_step, nullptr) != nullptr) {
            m->runningstepspath.delete_element();
            m->set_step_list(nullptr);
            for (cmStep *s = m->runningstepspath.locate_first(); s != nullptr;
                 s = m->runningstepspath.locate_next())
                m->append_step(string(s->id()));
        }
        // Instances of the node on this machine times initiators per instance: 2 instances of 4
        // initiators make n = 8.
        const int n = usage->count() * node_init_count;
        if (!hard_and_preempted) {
            RunClassRec *rc = m->runclasspath.locate_value(class_name.c_str(), nullptr);
            if (rc == nullptr) {
                zvexcept_set("cm/cmStep", __LINE__, 1);
                zvexcept(
                    "Server run class record not found for class %s on machine %s, for step %s",
                    class_name.c_str(), m->name(), step_id.c_str());
            }
            machine_check::changed(m);
            rc->_count.decreaseReal(n);
            // The tasks of a data staging class are counted apart, so n comes off one of the two
            // counters, never both. With n = 8 the class count and that counter fall by 8, while
            // the machine's running steps fall by 1.
            bool dstg = rc->class_rec != nullptr && rc->class_rec->data_stage;
            ResourceAmount<int> &tasks = dstg ? m->dstg_tasks_running : m->tasks_running;
            tasks.decreaseReal(n);
            m->runningStepCount().decreaseReal(1);
            dprintfx(DBG_SCHEDULE,
                     "%s: after decrement on machine %s, runclass_rec->count=%d tasks_running=%d "
                     "steps_running=%d\n",
                     FN, m->name(), rc->_count.getReal(), tasks.getReal(),
                     m->runningStepCount().getReal());
            if (exclusive) m->exclusive_use.setReal(0);
        }
        dprintfx(DBG_SCHEDULE, "%s: machine %s: exclusive use is %d\n", FN, m->name(),
                 m->exclusive_use.getReal());
        // DecreaseRealWorkItem::do_work puts a step on this list when it leaves out the machine's
        // processors and adapters. Nothing was taken from them then, so nothing is given back; the
        // entry and its reference go instead.
        if (isOn(m->unaccounted_recovery_steps_list, cm_step)) {
            if (takeOff(m->preemption_recovery_steps_list, cm_step)) {
                dprintfx(DBG_DETAIL, "Removing step %s from preemption_recovery_steps_list.\n",
                         step_id.c_str());
                cm_step->rel_ref(FN);
            }
            dprintfx(DBG_DETAIL, "Removing step %s from unaccounted_recovery_steps_list.\n",
                     step_id.c_str());
            takeOff(m->unaccounted_recovery_steps_list, cm_step);
            // Drops the reference that came with the list entry. The item's own reference, held
            // until its destructor, keeps the step usable for the rest of the pass.
            cm_step->rel_ref(FN);
        } else {
            dprintfx(DBG_TRACE, "DecrementCountWorkItem::do_work: begin cpu usages\n");
            cmCpuManager *cpu = dynamic_cast<cmCpuManager *>(m->getCpuManager());
            cmMcmManager *mcm = dynamic_cast<cmMcmManager *>(m->getMcmManager());
            cmPCoreManager *cores = dynamic_cast<cmPCoreManager *>(m->getPCoreManager());
            // A reset covers the whole machine and needs no usage. On a shared machine only this
            // step's part goes back: usage by usage to the mcm manager, as one combined usage to
            // the cpu manager.
            if (exclusive) {
                if (mcm != nullptr) mcm->resetResources();
                if (cpu != nullptr) cpu->resetResources();
            } else {
                SimpleVector<CpuUsage *> &cpu_usages = usage->cpuUsages();
                for (int k = 0; mcm != nullptr && k < cpu_usages.size(); k++)
                    mcm->increaseRealResources(cpu_usages[k]);
                if (cpu != nullptr) cpu->increaseRealResources(&usage->getCombinedCpuUsage());
            }
            // The start took the cores of every step, exclusive or not, and
            // the core bookkeeping has no reset: they go back here.
            if (cores != nullptr)
                cores->increaseRealResources(&usage->getCombinedCpuUsage(), &pcore_req);
            dprintfx(DBG_TRACE, "DecrementCountWorkItem::do_work: end cpu usages\n");
            dprintfx(DBG_TRACE, "DecrementCountWorkItem::do_work: begin network\n");
            cm_step->releaseNetwork(m, n, false);
            dprintfx(DBG_TRACE, "DecrementCountWorkItem::do_work: end network\n");
        }
        // Reached from both branches, because consumables are charged even on a machine where the
        // step is unaccounted.
        if (ZvConfig::this_cluster != nullptr)
            ZvConfig::this_cluster->releaseResources(node, m, ZvCluster::ALLRES, false);
        m->getResourceList().scrubResourceList();
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        dprintfx(DBG_TRACE, "DecrementCountWorkItem::do_work: end machine\n");
    }
    return new ResultItem;
}
