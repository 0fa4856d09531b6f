// The host lists of a data-staging job's steps, from the machines of its
// application step's window: the staging steps stage data where the
// application will run.
#include <string>
#include <utility>
#include <vector>

#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/sched/SchedWindow.h"
#include "cm/step/DstgSchedHelper.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"

namespace {

// Turns the machines chosen for the application step's window into explicit host lists for the
// application step and the job's staging steps. The machines are read once from the window's
// accumulator as pairs of name and count, and that one list then feeds each step in turn. The
// application is changed first, then the inbound and the outbound step, with each step's lock held
// for write only during its own change. If a step, the accumulator or the machines are lacking,
// the work ends before a host list is touched.
constexpr const char *OTHER_STEP_LOCK = "Lock for another Step %s";

// A machine of the window's placement and the initiators of the
// application's node there.
using Pairs = std::vector<std::pair<std::string, int>>;

// Walks the node indexes in order and each node's allocations in list order, so the front pair is
// the first machine of the lowest node that has one. A null node gives count 0, yet its machines
// are still listed. A step scheduled by nodes gives an empty result, which the caller takes as no
// machines to name.
Pairs collect(cmStep *app, Accumulator *acc) {
    Pairs pairs;
    if (app->isScheduleByNodes()) return pairs;
    for (int i = 0; i < acc->max_nodes; i++) {
        Node *node = app->theNode(i);
        const int count = node != nullptr ? node->initiatorCount(0) : 0;
        for (Machine_Allocation *a : acc->run_list[i])
            if (a->cm_machine != nullptr) pairs.emplace_back(a->cm_machine->name(), count);
    }
    return pairs;
}

// Adds up the maximum instances over the step's nodes, so nodes of 2 and 3 instances give 5; a
// step without nodes gives 0.
int maxMachines(cmStep *step) {
    int sum = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc))
        sum += n->maxInstances();
    return sum;
}

// The lock of a step other than the decided one, for write, or the decided
// one's promoted; given back as taken. Beyond the analysis: the decided
// step's lock is the caller's.
void lockForChange(cmStep *s, cmStep *decided) NO_THREAD_SAFETY_ANALYSIS {
    // The caller already holds the decided step's lock as a promotable read, so it is promoted in
    // place instead of being taken a second time.
    if (s == decided)
        ZV_STEP_LOCK_PROMOTE(s->stepLock(), s->id());
    else
        ZV_LOCK_WRITE(s->stepLock(), ZvLockName(OTHER_STEP_LOCK, s->id()));
}
void unlockAfterChange(cmStep *s, cmStep *decided) NO_THREAD_SAFETY_ANALYSIS {
    // The branch must match the one taken in lockForChange, so both calls need the same two steps.
    if (s == decided)
        ZV_STEP_LOCK_DEMOTE(s->stepLock(), s->id());
    else
        ZV_LOCK_RELEASE(s->stepLock(), ZvLockName(OTHER_STEP_LOCK, s->id()));
}

void applicationHosts(cmStep *app, const Pairs &pairs) {
    // A host list the step already has is left alone unless there is a task geometry. Without
    // either, each machine is added once per initiator: pairs (a,2) and (b,1) give a, a, b before
    // the expansion.
    if (app->hostListCount() == 0 && app->taskGeometry().length() == 0) {
        int index = 0;
        for (const auto &[name, count] : pairs)
            for (int k = 0; k < count; k++) {
                dprintfx(DBG_DETAIL, "DSTG: Adding host %s to hostlist of %s at index %d\n",
                         name.c_str(), app->id(), index++);
                app->addHostList(name.c_str());
            }
        app->expandHostList();
        app->resetMaxNodes();
    } else if (app->taskGeometry().length() > 0) {
        // With a task geometry each pair is added once, whatever its count, and node i is pointed
        // at host list index i.
        for (const auto &pair : pairs) app->addHostList(pair.first.c_str());
        int i = 0;
        UiList<Node>::cursor_t nc = nullptr;
        for (Node *n = app->getFirstNode(nc); n != nullptr; n = app->getNextNode(nc), i++) {
            dprintfx(DBG_DETAIL, "DSTG: %s Setting node[%d] to hostListIndex[%d]\n", app->id(), i,
                     i);
            n->hostListIndex(i);
        }
    }
    app->reserveRunMach(maxMachines(app));
}

void stagingHosts(cmStep *s, const Pairs &pairs) {
    Task *master = s->masterTask();
    // A master task bound to the master node needs just one host, the application's front machine;
    // otherwise the staging step gets one entry per pair. The front pair exists because the caller
    // returns on an empty list.
    if (master != nullptr && master->dstgNode() == Task::DSTG_MASTER) {
        dprintfx(DBG_DETAIL, "DSTG: Adding host %s to hostlist to run master task of %s\n",
                 pairs.front().first.c_str(), s->id());
        s->addHostList(pairs.front().first.c_str());
    } else {
        for (const auto &pair : pairs) {
            dprintfx(DBG_DETAIL, "DSTG: Adding host %s to hostlist of %s\n", pair.first.c_str(),
                     s->id());
            s->addHostList(pair.first.c_str());
        }
    }
    s->expandHostList();
    s->resetMaxNodes();
    s->reserveRunMach(maxMachines(s));
}

}  // namespace

void DstgSchedHelper::setHostListForStagingSteps(cmStep *step, SchedWindow *window) {
    cmStep *in = getDstgInStep(step);
    cmStep *out = getDstgOutStep(step);
    cmStep *app = getDstgAppStep(step);
    if (app == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "DSTG: No application step is dependent on data staging. Check for JCF "
                 "errors.\n");
        return;
    }
    // One staging step is enough to go on; the loop below skips the one that is null.
    if (in == nullptr && out == nullptr) {
        dprintfx(DBG_SCHEDULE, "DSTG: ERROR Inbound and outbound staging steps for %s not found",
                 app->id());
        return;
    }
    Accumulator *acc = window != nullptr ? window->_accumulator : nullptr;
    if (acc == nullptr) {
        dprintfx(DBG_SCHEDULE, "DSTG: ERROR Accumulator for %s not found", app->id());
        return;
    }
    const Pairs pairs = collect(app, acc);
    if (pairs.empty()) {
        // No machine to name: the staging steps are placed on their own.
        dprintfx(DBG_ALWAYS,
                 "DSTG: The window of %s names no machines; no host list is set for its "
                 "staging steps.\n",
                 app->id());
        return;
    }
    dprintfx(DBG_DETAIL, "DSTG: Master machine name is %s\n", pairs.front().first.c_str());

    // The application's lock is given back before a staging step's is taken, so at most one lock
    // besides the decided step's is held here.
    lockForChange(app, step);
    applicationHosts(app, pairs);
    unlockAfterChange(app, step);
    for (cmStep *s : {in, out}) {
        if (s == nullptr) continue;
        lockForChange(s, step);
        stagingHosts(s, pairs);
        unlockAfterChange(s, step);
    }
    if (out != nullptr) out->refreshQueryCopy();
}
