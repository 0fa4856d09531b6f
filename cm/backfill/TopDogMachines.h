// The machines a top dog is listed on: those of its step's nodes.
#pragma once

#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"

// Calls f with each machine of the step's nodes, in node order and in each
// node's machine order; a machine two nodes list comes twice. Reads the
// nodes only; the caller keeps them from change.
template <class F>
void forEachMachineOfStep(cmStep *step, F f) {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
            if (cmMachine *cm_m = dynamic_cast<cmMachine *>(m)) f(cm_m);
    }
}
