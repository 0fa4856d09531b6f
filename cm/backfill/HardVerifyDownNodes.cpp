// A container step's host-list nodes whose machine is not available for
// scheduling are set aside as down nodes, so that the step is placed on
// the rest; or the step waits, or starts without them.
#include <climits>
#include <cstdint>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Whether the node's machine is known and off the server path. A name no
// machine bears is neither down nor up; it is given as a reason once.
bool nodeIsDown(cmStep *step, Node *node) {
    const string name = step->hostList(node->hostListIndex());
    dprintfx(DBG_SCHEDULE, "do_dispatching_schedule_step:host list index is %i, machine is %s\n",
             node->hostListIndex(), name.c_str());
    // By the numbered machines: the directory's own lock ranks before the
    // step lock held here.
    cmMachine *machine = cm::thecm->numberedMachine(name.c_str());
    if (machine == nullptr) {
        if (step->hostListCount() > 0) {
            string reason;
            dprintfToBuf(reason, "Machine %s in hostlist is not in the cluster.\n", name.c_str());
            SchedulingReasons::addReason(reason);
        }
        return false;
    }
    const bool down = (machine->machine_flags & ON_SERVERPATH) == 0;
    machine->rel_ref(__PRETTY_FUNCTION__);
    return down;
}

// Moves every node whose machine is down to the down-node list.
void setDownNodesAside(cmStep *step) {
    UiList<Node>::cursor_t c = nullptr;
    for (Node *node = step->getFirstNode(c); node != nullptr; node = step->getNextNode(c)) {
        if (!nodeIsDown(step, node)) continue;
        step->addDownNode(node);
        step->removeNode(c);
    }
}

// The step's run from now, as far as time goes: an unlimited or unset
// wall-clock limit runs to the end of time, and no sum passes it.
time_t runWindowEnd(cmStep *step, time_t now) {
    const int64_t limit = step->stepVars().wallClockLimit().hard();
    if (limit < 0 || limit >= INT_MAX) return INT_MAX;
    const int64_t end = static_cast<int64_t>(now) + limit;
    return end >= INT_MAX ? INT_MAX : static_cast<time_t>(end);
}

}  // namespace

// The caller's promotable read lock on the step is promoted and demoted
// by contract, beyond the lock analysis.
int Hard::VerifyDownNodes(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_PROMOTE(step->stepLock(), step->id());

    // The previous check's down nodes are nodes again until this check says.
    UiList<Node>::cursor_t c = nullptr;
    while (Node *node = step->getFirstDownNode(c)) {
        step->addNode(node);
        step->removeDownNode(c);
    }
    Vector<string> &down_names = step->changeDownNodeList();
    down_names.clear();

    const int nodes = step->nodeCount();
    int down = 0;
    for (Node *node = step->getFirstNode(c); node != nullptr; node = step->getNextNode(c)) {
        if (!nodeIsDown(step, node)) continue;
        down++;
        down_names.insert(step->hostList(node->hostListIndex()));
    }

    int result = 0;
    const time_t now = virtual_spaces().getTimeAtVirtualSpace(0);
    if (checkReservationOverlapDownNode(now, runWindowEnd(step, now), nullptr, down_names)) {
        const string reason =
            "The step requires a down node which has been reserved by other reservation\n";
        SchedulingReasons::addReason(reason);
        ZV_STEP_LOCK_DEMOTE(step->stepLock(), step->id());
        setQueryMessage(step, reason, true);
        return 1;
    }
    if (down == nodes) {
        int max_nodes = INT_MAX;
        int max_tasks = INT_MAX;
        if (globalResource_check(step, max_nodes, max_tasks)) {
            string reason;
            dprintfToBuf(reason,
                         "Global resources could not meet the minimum nodes and/or tasks "
                         "requirements: maximum possible nodes = %d, max possible tasks = %d\n",
                         max_nodes, max_tasks);
            SchedulingReasons::addReason(reason);
            ZV_STEP_LOCK_DEMOTE(step->stepLock(), step->id());
            setQueryMessage(step, reason, true);
            return 2;
        }
        setDownNodesAside(step);
        step->buildHostmap();
        dprintfx(DBG_SCHEDULE, "The container step's hostlist only have down nodes\n");
        cm::start_step(step);
        result = 3;
    } else {
        setDownNodesAside(step);
        int position = 0;
        for (Node *node = step->getFirstNode(c); node != nullptr; node = step->getNextNode(c))
            node->setIndex(position++);
        step->buildHostmap();
    }
    ZV_STEP_LOCK_DEMOTE(step->stepLock(), step->id());
    return result;
}
