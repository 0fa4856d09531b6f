// The tracker's forms for the start accounting of a step: its machines
// locked around the charge of its real resources with TERMINATE.
#include <unordered_set>
#include <vector>

#include "cm/core/cm.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/PreemptResourcesTrackerSupport.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"
#include "lib/thread/LockTrace.h"

namespace {

// The machines of the step's nodes (migration nodes), each once, in node
// order.
std::vector<cmMachine *> machinesOf(cmStep *step, bool migration) {
    std::vector<cmMachine *> out;
    std::unordered_set<cmMachine *> seen;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->cmGetFirstNode(nc, migration); n != nullptr;
         n = step->cmGetNextNode(nc, migration)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
            cmMachine *machine = dynamic_cast<cmMachine *>(m);
            if (machine != nullptr && seen.insert(machine).second) out.push_back(machine);
        }
    }
    return out;
}

}  // namespace

// The set of machines is dynamic, beyond the analysis.
void PreemptResourcesTracker::lockMachinesOfStep(cmStep *step,
                                                 bool migration) NO_THREAD_SAFETY_ANALYSIS {
    for (cmMachine *m : machinesOf(step, migration))
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
}

void PreemptResourcesTracker::unlockMachinesOfStep(cmStep *step,
                                                   bool migration) NO_THREAD_SAFETY_ANALYSIS {
    for (cmMachine *m : machinesOf(step, migration))
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
}

void PreemptResourcesTracker::decreaseRealResourcesByStep(cmStep *step, bool migration)
    NO_THREAD_SAFETY_ANALYSIS {
    cmHxMachine *hx = migration ? nullptr : tracker::halvexOf(step);
    if (hx != nullptr) ZV_LOCK_WRITE(hx->lock, "hx_machine.lock");
    decreaseRealResourcesBy(step, TERMINATE, migration);
    if (hx != nullptr) ZV_LOCK_RELEASE(hx->lock, "hx_machine.lock");
}
