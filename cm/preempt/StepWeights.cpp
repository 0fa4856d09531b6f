/*
 * Collects the names the sorters ask for, then fills one column per kind of weight, each indexed
 * by a candidate's position. Names must be complete before the constructor runs, because held gets
 * its columns from them there and a name added later would have none.
 */
#include "cm/preempt/StepWeights.h"

#include <algorithm>

#include "cm/step/cmStep.h"
#include "lib/hxv/Shape5D.h"
#include "lib/job/ZvResourceReq.h"

// The result is the name's place in floating: asking for A, B and A again gives 0, 1 and 0, so
// sorters naming one resource share a column.
size_t StepWeights::Asked::floatingColumn(const std::string &name) {
    const auto at = std::find(floating.begin(), floating.end(), name);
    if (at != floating.end()) return static_cast<size_t>(at - floating.begin());
    floating.push_back(name);
    return floating.size() - 1;
}

StepWeights::StepWeights(cmStep *preemptor, const std::vector<StepPosition *> &positions,
                         const Asked &asked)
    : facts(positions.size(), 0),
      inits(positions.size(), 0),
      machines(positions.size(), 0),
      held(asked.floating.size(), std::vector<uint64_t>(positions.size(), 0)) {
    if (asked.hx_nodes) hx_nodes.assign(positions.size(), 0);
    const UserRec *user = preemptor->user_rec;
    const GroupRec *group = preemptor->group_rec;
    const cmMachine *schedd = preemptor->cm_machine;
    for (const StepPosition *p : positions) {
        if (p->cm_step == nullptr) continue;
        const size_t at = static_cast<size_t>(p->position);
        // The bits combine: a candidate matching in user and machine but not group gets 1 + 4 = 5.
        facts[at] = static_cast<uint8_t>((p->userRec() == user ? OWN_USER : 0) |
                                         (p->groupRec() == group ? OWN_GROUP : 0) |
                                         (p->jobQueueMachine() == schedd ? OWN_MACHINE : 0));
        inits[at] = p->maximumInitiators();
        machines[at] = p->totalMachines();
        if (asked.hx_nodes) hx_nodes[at] = p->cm_step->hxStepShape().getNodeCount();
    }
    // A pass per name, its text and length read once for every candidate.
    for (size_t k = 0; k < held.size(); k++)
        StepPosition::holdings(positions, asked.floating[k].c_str(), asked.floating[k].size(),
                               held[k]);
}
