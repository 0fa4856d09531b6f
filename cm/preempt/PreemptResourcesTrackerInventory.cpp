// The tracker's dumps to the log: every tracked amount with its value now
// and at each virtual space, the recount of each machine's running steps
// and tasks, the steps with their part in the start and preempt collection.
#include <vector>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/SchedWindow.h"
#include "cm/sched/SchedWindowAllocation.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvResource.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Joins the real value and one piece per virtual space, in order. The flag passed to print is true
// for the real value only, which lets it leave out the separator there. With two spaces the text
// has three pieces, with none just the real value.
template <class T, class Print>
string amountText(ResourceAmount<T> &amount, Print print) {
    const int spaces = virtual_spaces().getNumberVirtualSpaces();
    string text = print(amount.getReal(), true);
    for (int v = 0; v < spaces; v++) text += print(amount.getVirtual(v), false);
    return text;
}

// The format must hold exactly one %s, which receives the padded text: values 3, 0 and 12 give "
// 3,  0, 12".
void amountLine(const char *format, ResourceAmount<int> &amount) {
    dprintfx(DBG_ALWAYS, format,
             PreemptResourcesTracker::resourceAmountToString(amount, 1).c_str());
}

// A step is counted on its machines while it holds them.
bool active(cmStep *step) {
    // printAnalysis() counts steps in these states only. A state that holds machines but isn't
    // listed falls to the default, and the recount then comes out lower than the tracked amounts
    // and is reported as a mismatch.
    switch (step->state()) {
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_RUNNING:
        case STATE_COMPLETE_PENDING:
        case STATE_REJECT_PENDING:
        case STATE_REMOVE_PENDING:
        case STATE_VACATE_PENDING:
        case STATE_PREEMPT_PENDING:
        case STATE_RESUME_PENDING:
            return true;
        default:
            return false;
    }
}

// Dumps one machine under its read lock, taken here and held to the last line so that its amounts,
// adapters and top dogs belong together. The release is at the very end, so a return added in
// between would have to let the lock go first.
void printMachine(cmMachine *m) NO_THREAD_SAFETY_ANALYSIS {
    ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
    dprintfx(DBG_ALWAYS, "BF PR: inventory, cmMachine::name (SCHEDD/EXEC)        = [%s]\n",
             m->name());
    amountLine("BF PR: inventory,          ::steps_scheduled (r,v0,v1) = %s\n", m->steps_scheduled);
    amountLine("BF PR: inventory,          ::steps_running   (r,v0,v1) = %s\n",
               m->runningStepCount());
    amountLine("BF PR: inventory,          ::tasks_running   (r,v0,v1) = %s\n", m->tasks_running);
    amountLine("BF PR: inventory,          ::dstg_tasks_run  (r,v0,v1) = %s\n",
               m->dstg_tasks_running);
    amountLine("BF PR: inventory,          ::exclusive_use   (r,v0,v1) = %s\n", m->exclusive_use);
    BT_Path::Level level;
    // level keeps the walk's place in the path between locate_first and locate_next. A record
    // without its class is still logged, with an empty name.
    for (RunClassRec *rec = m->runclasspath.locate_first(level); rec != nullptr;
         rec = m->runclasspath.locate_next(level))
        dprintfx(DBG_ALWAYS, "BF PR: inventory,          ::RCR->count(r,v0,v1), name = %s [%s]\n",
                 PreemptResourcesTracker::resourceAmountToString(rec->_count, 1).c_str(),
                 rec->class_rec != nullptr ? rec->class_rec->name : "");
    ZvResourceList &resources = m->getResourceList();
    // These amounts are unsigned long, so the overload without a width prints them, in the padded
    // form.
    for (int i = 0; i < resources.resourceCount(); i++) {
        ZvResource *r = resources.resourceAt(i);
        dprintfx(DBG_ALWAYS, "BF PR: inventory,          ::ZVR->used (r,v0,v1), name = %s [%s]\n",
                 PreemptResourcesTracker::resourceAmountToString(r->usage().amount).c_str(),
                 r->name());
    }
    // Read once ahead of the adapters, so every switch adapter's window count refers to the same
    // virtual space.
    const int current = virtual_spaces().getCurrentVirtualSpace();
    int cursor = 0;
    for (ZvAdapter *a = m->getFirstAdapter(cursor); a != nullptr; a = m->getNextAdapter(cursor)) {
        dprintfx(DBG_ALWAYS,
                 "BF PR: inventory,          ::adapter->name,type,isCur? = [%s,%s,%d]\n",
                 a->adapterName(), a->networkType().c_str(), a->isCurrent());
        amountLine("BF PR: inventory,          ::       ->use_count r,v0,v1= %s\n", a->useCount());
        // Other adapters have no windows to report and end with their use count. What is logged is
        // what is left: of 16 windows with 5 in use now and 7 in the current virtual space, the
        // line shows 11 and 9.
        if (auto *sw = dynamic_cast<ZvSwitchAdapter *>(a))
            dprintfx(DBG_ALWAYS,
                     "BF PR: inventory,          ::       ->avail.windows r,v= %2d, %2d\n",
                     sw->getWindowCount() - sw->windowsInUse(),
                     sw->getWindowCount() - sw->windowsInUse(current));
    }
    // A null cursor makes next() begin at the first entry, and each call moves it on.
    UiList<TopDog>::cursor_t tc = nullptr;
    for (TopDog *dog = m->top_dogs.next(tc); dog != nullptr; dog = m->top_dogs.next(tc))
        dprintfx(DBG_ALWAYS, "BF PR: inventory, TopDog=%s VS=V%d start=%d end=%d\n",
                 dog->cm_step->id(), dog->virtual_space, static_cast<int>(dog->start_time),
                 static_cast<int>(dog->expectedEndTime()));
    UiList<SchedWindowAllocation>::cursor_t wc = nullptr;
    // An allocation may have no window; it is then logged as "(none)" with its own times.
    for (SchedWindowAllocation *w = m->sched_window_allocations.next(wc); w != nullptr;
         w = m->sched_window_allocations.next(wc))
        dprintfx(DBG_ALWAYS, "BF PR: inventory, SchedWindowAllocation=%s VS=V%d start=%d end=%d\n",
                 w->_schedWindow != nullptr ? w->_schedWindow->_name.c_str() : "(none)",
                 w->virtual_space, static_cast<int>(w->getStartTime()),
                 static_cast<int>(w->expectedEndTime()));
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
}

// The Halvex part of the inventory, under the model's and the block
// manager's read locks.
void printHalvex(cm *process) NO_THREAD_SAFETY_ANALYSIS {
    // Nothing is logged, and no lock taken, unless the cluster exists and has Halvex both enabled
    // and active.
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr || !cluster->get_hx_enabled() || !cluster->get_hx_active()) return;
    cmHxMachine *hx = process->hx_machine;
    cmHxBlockManager *blocks = process->hx_block_manager;
    // The machine model is locked before the block manager and released after it; code that takes
    // both should keep this order, since the reverse could deadlock. Each lock is taken only if
    // its object exists, and the releases test the same local pointers, so they match what was
    // taken.
    if (hx != nullptr) ZV_LOCK_READ(hx->lock, "hx_machine.lock");
    if (blocks != nullptr) ZV_LOCK_READ(blocks->lock, "hx_block_manager.lock");
    // Also called when the model is null, in which case it logs the error line.
    PreemptResourcesTracker::printHalvexInventory();
    if (blocks != nullptr) ZV_LOCK_RELEASE(blocks->lock, "hx_block_manager.lock");
    if (hx != nullptr) ZV_LOCK_RELEASE(hx->lock, "hx_machine.lock");
}

// Whether the collection holds a starting container for the step.
bool startingStep(JobStartPreemptCollection *collection, cmStep *step)
    REQUIRES_SHARED(collection->lock) {
    // A plain walk of the list, made once per step by printGlobalStepPath(). The caller holds the
    // collection's lock at least for reading, so the list can't change under it.
    for (StartingCMStepContainer *s : collection->startingCMStepContainerList)
        if (s->cm_step == step) return true;
    return false;
}

}  // namespace

// Width 1 pads each value to two places and puts a blank after the comma; any other width gives
// the compact form. Values 3 and 12 read " 3, 12" or "3,12".
string PreemptResourcesTracker::resourceAmountToString(ResourceAmount<int> &amount, int width) {
    return amountText(amount, [width](int value, bool first) {
        string piece;
        if (width == 1)
            dprintfToBuf(piece, first ? "%2d" : ", %2d", value);
        else
            dprintfToBuf(piece, first ? "%d" : ",%d", value);
        return piece;
    });
}

// Has no width to choose: the padded form is the only one. The cast makes the value match %llu on
// platforms where unsigned long is a different type.
string PreemptResourcesTracker::resourceAmountToString(ResourceAmount<unsigned long> &amount) {
    // Unsigned: an amount above 2^63 is no negative number.
    return amountText(amount, [](unsigned long value, bool first) {
        string piece;
        dprintfToBuf(piece, first ? "%2llu" : ", %2llu", static_cast<unsigned long long>(value));
        return piece;
    });
}

// Dumps classes, groups, users, machines, cluster resources, the Halvex part and the virtual
// spaces, in that order. cm::thecm must be set, as it is used without a test. The caller must not
// hold the locks taken on the way for writing: the class path's, each machine's and the two Halvex
// ones.
void PreemptResourcesTracker::printInventory() NO_THREAD_SAFETY_ANALYSIS {
    cm *process = cm::thecm;
    dprintfx(DBG_ALWAYS, "BF PR: inventory, START\n");
    // One level serves all the path walks in turn; each walk's first call sets it anew, so they
    // must not be nested.
    BT_Path::Level level;
    ZV_LOCK_READ(process->classpath.lock, "classpath");
    for (ClassRec *c = process->classpath.first(level); c != nullptr;
         c = process->classpath.next(level)) {
        dprintfx(DBG_ALWAYS, "BF PR: inventory, ClassRec ::name                      = [%s]\n",
                 c->name);
        amountLine("BF PR: inventory,          ::steps_running   (r,v0,v1) = %s\n",
                   c->steps_running);
        amountLine("BF PR: inventory,          ::num_node_avail  (r,v0,v1) = %s\n",
                   c->num_node_avail);
        amountLine("BF PR: inventory,          ::num_init_avail  (r,v0,v1) = %s\n",
                   c->num_init_avail);
        amountLine("BF PR: inventory,          ::cur_total_tasks (r,v0,v1) = %s\n",
                   c->cur_total_tasks);
    }
    // Let go before the first machine is locked, so the class path's lock and a machine's are
    // never held together here.
    ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
    for (GroupRec *g = cm::grouppath.locate_first(level); g != nullptr;
         g = cm::grouppath.locate_next(level)) {
        dprintfx(DBG_ALWAYS, "BF PR: inventory, GroupRec ::name                      = [%s]\n",
                 g->name);
        amountLine("BF PR: inventory,          ::steps_running   (r,v0,v1) = %s\n",
                   g->steps_running);
        amountLine("BF PR: inventory,          ::cur_total_tasks (r,v0,v1) = %s\n",
                   g->cur_total_tasks);
    }
    for (UserRec *u = cm::userpath.locate_first(level); u != nullptr;
         u = cm::userpath.locate_next(level)) {
        dprintfx(DBG_ALWAYS, "BF PR: inventory, UserRec  ::name                      = [%s]\n",
                 u->name);
        amountLine("BF PR: inventory,          ::steps_running   (r,v0,v1) = %s\n",
                   u->steps_running);
        amountLine("BF PR: inventory,          ::cur_total_tasks (r,v0,v1) = %s\n",
                   u->cur_total_tasks);
    }
    // printMachine() locks and unlocks each machine by itself, so the dump is consistent within a
    // machine but not across them.
    for (cmMachine *m = process->serverpath.first(level); m != nullptr;
         m = process->serverpath.next(level))
        printMachine(m);
    if (ZvCluster *cluster = ZvConfig::this_cluster) {
        ZvResourceList &resources = cluster->getResourceList();
        for (int i = 0; i < resources.resourceCount(); i++) {
            ZvResource *r = resources.resourceAt(i);
            dprintfx(DBG_ALWAYS,
                     "BF PR: inventory, ZvCluster::ZVR->used (r,v0,v1), name = %s [%s]\n",
                     resourceAmountToString(r->usage().amount).c_str(), r->name());
        }
    }
    // Called with no lock held by this method; it takes the Halvex locks itself.
    printHalvex(process);
    VirtualSpaces &vs = virtual_spaces();
    for (int i = 0; i < vs.getNumberVirtualSpaces(); i++)
        dprintfx(DBG_ALWAYS, "BF PR: inventory, V%d: TIME = %d vsMap[%d] = %d\n", i,
                 static_cast<int>(vs.getTimeAtVirtualSpace(i)), i, vs.vsMap(i));
    // The list also holds allocations that aren't top dogs, and these are skipped. k stays the
    // place in the list, so with top dogs at 0 and 2 the log shows [0] and [2].
    for (int k = 0; k < process->resource_allocation_list.size(); k++) {
        auto *dog = dynamic_cast<TopDog *>(process->resource_allocation_list[k]);
        if (dog == nullptr) continue;
        dprintfx(DBG_ALWAYS,
                 "BF PR: inventory, TopDog in resource_allocation_list[%d]=%s (%s) VS=V%d "
                 "start=%d end=%d\n",
                 k, dog->cm_step->id(), resourceAmountToString(dog->instances, 0).c_str(),
                 dog->virtual_space, static_cast<int>(dog->start_time),
                 static_cast<int>(dog->expectedEndTime()));
    }
    dprintfx(DBG_ALWAYS, "BF PR: inventory, virtual space = V%d..%d\n", vs.getCurrentVirtualSpace(),
             vs.getLastInterferingVirtualSpace());
}

// Recounts each machine's running steps and tasks from the step path and compares them with the
// tracked real values. Returns true if any machine differs in any of the three counts. Every
// machine walks all the steps again, so the cost grows with machines times steps.
bool PreemptResourcesTracker::printAnalysis() NO_THREAD_SAFETY_ANALYSIS {
    cm *process = cm::thecm;
    bool mismatch = false;
    // Held over all the machines, so they are all counted against the same set of steps. It is
    // taken before any machine's lock and released after the last one.
    ZV_LOCK_READ(process->global_steppath.lock, "global_steppath");
    BT_Path::Level level;
    for (cmMachine *m = process->serverpath.first(level); m != nullptr;
         m = process->serverpath.next(level)) {
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        // Begun afresh for each machine, while mismatch above carries over from one to the next.
        int steps = 0, tasks = 0, dstg_tasks = 0;
        BTreeManager<cmStep, string>::Level sl;
        for (cmStep *s = process->global_steppath.first(sl); s != nullptr;
             s = process->global_steppath.next(sl)) {
            // A step in an active state whose resources are preempted is left out: the recount
            // expects the tracker to have taken it off the machine's real amounts.
            if (!active(s) || s->resourcesPreempted()) continue;
            UiList<Node>::cursor_t nc = nullptr;
            for (Node *n = s->getFirstNode(nc); n != nullptr; n = s->getNextNode(nc)) {
                Node::machine_cursor_t mc = nullptr;
                for (Machine *x = n->getFirstMachine(mc); x != nullptr; x = n->getNextMachine(mc)) {
                    // The node's list is searched to its end, with no stop at the first match.
                    if (x != m) continue;
                    // Found through the cursor, so it has to be read before getNextMachine() moves
                    // on.
                    NodeMachineUsage *usage = n->machineUsage(mc);
                    // Without a usage the machine adds no tasks, yet the step is still counted
                    // below.
                    const int initiators = usage != nullptr ? n->initiatorCount(*usage) : 0;
                    // Counted once for each node that lists the machine. A step with two nodes on
                    // it, of 4 and 2 initiators, adds 2 to the steps and 6 to the tasks. The tasks
                    // go to one of two totals, depending on whether this is a data staging step.
                    steps++;
                    (s->isDstgStep() ? dstg_tasks : tasks) += initiators;
                }
            }
        }
        dprintfx(DBG_ALWAYS, "BF PR: Analysis for machine %s:\n", m->name());
        // Logs both numbers whether or not they agree, and sets mismatch without ever clearing it.
        // The line passed in must hold two %d, computed first, then real.
        auto compare = [&](const char *line, const char *what, int computed, int real) {
            dprintfx(DBG_ALWAYS, line, computed, real);
            if (computed == real) return;
            dprintfx(DBG_ALWAYS, "BF PR: ERROR!!! %s mismatch!\n", what);
            mismatch = true;
        };
        // Only the values now are compared; the amounts at the virtual spaces have no recount
        // here.
        compare("BF PR:   steps_running  (computed, real) = (%d, %d)\n", "steps_running", steps,
                m->runningStepCount().getReal());
        compare("BF PR:   tasks_running  (computed, real) = (%d, %d)\n", "tasks_running", tasks,
                m->tasks_running.getReal());
        compare("BF PR:   dstg_tasks_running  (computed, real) = (%d, %d)\n", "dstg_tasks_running",
                dstg_tasks, m->dstg_tasks_running.getReal());
        // Logged for information: it has no computed counterpart and doesn't affect the result.
        dprintfx(DBG_ALWAYS, "BF PR:   virtuallyPreemptedStepCount     = (%d)\n",
                 m->virtually_preempted_step_count);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    ZV_LOCK_RELEASE(process->global_steppath.lock, "global_steppath");
    return mismatch;
}

// Logs each step of the path with a letter for its part in the collection: s for starting, p for
// preempt pending, r for the rest. cm::thecm must be set.
void PreemptResourcesTracker::printGlobalStepPath() NO_THREAD_SAFETY_ANALYSIS {
    cm *process = cm::thecm;
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    dprintfx(DBG_ALWAYS, "BF PR: global_step_path:\n");
    // The step path is locked before the collection and released after it. Both are held over the
    // whole walk, so a step can't change its part between the two lookups.
    ZV_LOCK_READ(process->global_steppath.lock, "global_steppath");
    ZV_LOCK_READ(collection->lock, "JobStartPreemptCollection");
    BTreeManager<cmStep, string>::Level level;
    for (cmStep *s = process->global_steppath.first(level); s != nullptr;
         s = process->global_steppath.next(level)) {
        // The starting list is asked first, so a step found in both places shows as s.
        const char *role = startingStep(collection, s)             ? "s"
                           : collection->findPreemptPendingStep(s) ? "p"
                                                                   : "r";
        dprintfx(DBG_ALWAYS, "BF PR:   - %s(%s) %s\n", s->id(), role, Step::stateName(s->state()));
        // Runs with both locks still held, and adds lines only if DBG_SCHEDULE is on.
        printMachineList(s);
    }
    ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
    ZV_LOCK_RELEASE(process->global_steppath.lock, "global_steppath");
    dprintfx(DBG_ALWAYS, "BF PR: end of global_step_path\n");
}

void PreemptResourcesTracker::printMachineList(cmStep *step) {
    // Tested ahead of the walk, which would otherwise visit every node and machine of the step to
    // log nothing.
    if (!dprintf_flag_is_set(DBG_SCHEDULE)) return;
    dprintfx(DBG_SCHEDULE, "BF PR: VR Machine List for %s\n", step->id());
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
            // Null when the machine has no usage in this node; it is then logged with 0 tasks.
            NodeMachineUsage *usage = n->machineUsage(mc);
            dprintfx(DBG_SCHEDULE, "BF PR: VR    %s has %d tasks wind={%s}\n", m->name(),
                     usage != nullptr ? n->initiatorCount(*usage) : 0, "");
        }
    }
}

// Locks one machine at a time, so the counts of two machines may stem from different moments. The
// caller must not hold a machine's write lock.
void PreemptResourcesTracker::printVirtuallyPreemptedStepCounts() NO_THREAD_SAFETY_ANALYSIS {
    cm *process = cm::thecm;
    BT_Path::Level level;
    for (cmMachine *m = process->serverpath.first(level); m != nullptr;
         m = process->serverpath.next(level)) {
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        dprintfx(DBG_ALWAYS, "BF PR: %s->virtuallyPreemptedStepCount = %d\n", m->name(),
                 m->virtually_preempted_step_count);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
}
