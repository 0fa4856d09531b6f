// The load a started step adds to its machines, before the next pass
// reads their order on the server path.
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"

void cm::adjust_loadavg(cmStep *step) {
    SimpleVector<cmMachine *> machines(0, 5);
    SimpleVector<int> counts(0, 5);
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = node->getFirstMachine(mc); m != nullptr; m = node->getNextMachine(mc)) {
            cmMachine *machine = dynamic_cast<cmMachine *>(m);
            NodeMachineUsage *usage = node->machineUsage(mc);
            if (machine == nullptr || usage == nullptr) continue;
            const int initiators = node->initiatorCount(*usage);
            // A machine two nodes share is raised once, by all it takes:
            // each raise counts as one adjustment of its load.
            int at = 0;
            while (at < machines.size() && machines[at] != machine) at++;
            if (at < machines.size()) {
                counts[at] += initiators;
            } else {
                machines.insert(machine);
                counts.insert(initiators);
            }
        }
    }
    adjust_loadavg_machs(&machines, &counts);
}
