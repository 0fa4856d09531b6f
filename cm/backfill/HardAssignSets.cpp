// A coscheduled set given its solutions and taken back, the check that a
// starting step's machines are still usable, and the completion of its
// usage data on the thread pool.
#include <algorithm>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/backfill/PlacedMachines.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/step/StepLockSteps.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "cm/timed/CompleteUsageWorkItem.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Puts a chosen solution on a step or its whole coscheduled set, takes it back, and completes the
// usage data before the job starts. A step outside a set goes straight to the single-step routine.
// For a set, the caller's lock on the step is dropped, the members are locked one at a time, and
// the caller's lock is taken again at the end. Completing the usage data spreads the allocations
// over the thread pool while this thread holds the machines' locks, with the shared virtual space
// settings changed for the duration and put back afterwards.
bool coscheduled(cmStep *step) {
    return step->cm_job != nullptr && step->stepVars().coschedule();
}

void promote(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_PROMOTE(step->stepLock(), step->id());
}
void writeLock(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
}

// Every coscheduled step of the job, finished ones too: what an earlier
// assignment may have left on a step that has ended since is taken back.
std::vector<cmStep *> everyCoscheduledStep(cmJob *job) {
    std::vector<cmStep *> out;
    Job::step_cursor_t link = nullptr;
    for (JobStep *s = job->getFirstJobStep(link); s != nullptr; s = job->getNextJobStep(link)) {
        // The job's walk yields plain JobStep pointers, so one that is not a cmStep is passed
        // over.
        cmStep *step = dynamic_cast<cmStep *>(s);
        if (step != nullptr && step->stepVars().coschedule()) out.push_back(step);
    }
    return out;
}

}  // namespace

void Hard::virtual_assign_step(cmStep *step, Accumulator *acc) {
    if (!coscheduled(step)) {
        virtual_assign_single_step(step, acc);
        return;
    }
    // The loop below locks the members itself and may meet this step among them, so its lock
    // cannot stay held here.
    stepLockRelease(step);
    cmJob *job = step->cm_job;
    Job::step_cursor_t link = nullptr;
    // The chain holds one solution per live step, in the walk's order.
    for (cmStep *s = job->getFirstCoscheduleStep(link); s != nullptr && acc != nullptr;
         s = job->getNextCoscheduleStep(link), acc = acc->nextAccumulator()) {
        stepLockReadToPromote(s);
        virtual_assign_single_step(s, acc);
        stepLockRelease(s);
    }
    // The caller gets the step back locked, as it does when a single step is assigned.
    stepLockReadToPromote(step);
}

// Works through finished members too, unlike virtual_assign_step, and takes a write lock on each
// one. The members are gathered before the first of them is locked.
void Hard::virtual_unassign_step(cmStep *step) {
    if (!coscheduled(step)) {
        virtual_unassign_single_step(step);
        return;
    }
    stepLockRelease(step);
    for (cmStep *s : everyCoscheduledStep(step->cm_job)) {
        writeLock(s);
        virtual_unassign_single_step(s);
        stepLockRelease(s);
    }
    stepLockReadToPromote(step);
    // The read lock just taken is raised to a write lock, so this method returns with a stronger
    // lock than virtual_assign_step does.
    promote(step);
}

// The first machine found off the server path settles the answer as false. A step with no nodes or
// machines gives true.
bool Hard::verify_assigned_resources(cmStep *step) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr && cluster->isScaleAcrossMain()) return true;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = node->getFirstMachine(mc); m != nullptr; m = node->getNextMachine(mc)) {
            cmMachine *machine = dynamic_cast<cmMachine *>(m);
            if (machine == nullptr || (machine->machine_flags & ON_SERVERPATH) != 0) continue;
            dprintfx(DBG_SCHEDULE,
                     "BF PR: verify_assigned_resources: machine %s is not on server path\n",
                     machine->name());
            return false;
        }
    }
    return true;
}

// Returns -1 without an accumulator, 0 when no allocation needs work, and otherwise the first
// non-zero code among the results.
int Hard::completeUsageDataForJobStart(cmStep *step) {
    dprintfx(DBG_TRANSACTION, "completeUsageDataForJobStart: Entered.\n");
    dprintfx(DBG_DETAIL, "complete usage data for step %s\n", step->id());
    Accumulator *acc = step->getAccForJobStart();
    if (acc == nullptr) return -1;

    VirtualSpaces &vs = virtual_spaces();
    // Both values are shared with other code, so they are kept here and restored before the last
    // return.
    const int saved_current = vs.getCurrentVirtualSpace();
    const int saved_last = vs.getLastInterferingVirtualSpace();
    vs.setCurrentVirtualSpace(0);
    vs.setLastInterferingVirtualSpace(computeLastInterferingVirtualSpace(step));
    ZvSwitchAdapter::_use_fabric_global.store(acc->fabric);

    // The smaller count keeps k inside both the step's nodes and the accumulator's run lists.
    const int nodes = std::min(step->nodeCount(), acc->max_nodes);
    int allocations = 0;
    for (int k = 0; k < nodes; k++) allocations += acc->run_list[k].size();
    ThreadPool *pool = cm::thecm->cm_thread_pool;
    const int threads = pool->getNumThreads();
    // Rounded up, so that no more than one batch per thread is aimed at: 10 allocations on 4
    // threads give (10 + 3) / 4 = 3. A min_machines_per_thread of 5 would raise that to 5.
    const int per_item =
        std::max((allocations + threads - 1) / threads, cm::thecm->min_machines_per_thread);

    // Each distinct machine once: one host in two run lists would otherwise
    // be write-locked twice by this thread.
    const std::vector<cmMachine *> machines = placedMachines(step, acc);
    lockPlacedMachines(machines);
    bool go = true;
    UiList<WorkItem> items;
    auto addItem = [&](std::vector<Machine_Allocation *> &batch, Node *node) {
        WorkItem *item = new CompleteUsageWorkItem(step, &batch, node, go);
        item->get_ref(__PRETTY_FUNCTION__);
        items.insert_last(item);
        batch.clear();
    };
    UiList<Node>::cursor_t nc = nullptr;
    int k = 0;
    for (Node *node = step->getFirstNode(nc); node != nullptr && k < nodes;
         node = step->getNextNode(nc), k++) {
        // A batch belongs to one node, because a work item takes a single node. With per_item at
        // 3, seven allocations on a node make items of 3, 3 and 1.
        std::vector<Machine_Allocation *> batch;
        for (Machine_Allocation *m : acc->run_list[k]) {
            if (m->cm_machine == nullptr) continue;
            if (!CompleteUsageWorkItem::needsCpus(step, m) &&
                !CompleteUsageWorkItem::needsAdapters(step, m))
                continue;
            batch.push_back(m);
            if (static_cast<int>(batch.size()) >= per_item) addItem(batch, node);
        }
        if (!batch.empty()) addItem(batch, node);
    }

    int result = 0;
    if (items.size() > 0) {
        auto *rq = new ResultQueue;
        rq->get_ref(__PRETTY_FUNCTION__);
        const int count = pool->processWork(items, rq);
        // Waiting for the full count keeps the items, the flag and the machine locks in place
        // until the pool has answered.
        rq->waitForCount(count);
        for (ResultItem *r = rq->pop(); r != nullptr; r = rq->pop()) {
            auto *answer = dynamic_cast<CompleteUsageResultItem *>(r);
            // A plain result stands for an item whose work failed to answer.
            const int code = answer != nullptr ? answer->getReturnCode() : -2;
            // A later code does not replace an earlier failure, but the queue is still drained so
            // that the results' references are released.
            if (result == 0) result = code;
            r->rel_ref(__PRETTY_FUNCTION__);
        }
        rq->rel_ref(__PRETTY_FUNCTION__);
        for (WorkItem *item = items.delete_first(); item != nullptr; item = items.delete_first())
            item->rel_ref(__PRETTY_FUNCTION__);
    }

    unlockPlacedMachines(machines);
    vs.setCurrentVirtualSpace(saved_current);
    vs.setLastInterferingVirtualSpace(saved_last);
    dprintfx(DBG_TRANSACTION, "completeUsageDataForJobStart: Exiting(%d).\n", result);
    return result;
}
