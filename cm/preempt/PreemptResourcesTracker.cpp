#include "cm/preempt/PreemptResourcesTracker.h"

#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"

namespace {

void setMarks(cmStep *step, int mark) {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
            if (cmMachine *cm_m = dynamic_cast<cmMachine *>(m))
                cm_m->requirementsOnResourcesMark = mark;
    }
}

}  // namespace

void PreemptResourcesTracker::markMachinesOf(cmStep *step) {
    setMarks(step, 1);
}

void PreemptResourcesTracker::unmarkMachinesOf(cmStep *step) {
    setMarks(step, 0);
}
