/*
 * Gathers what the machine check reads of a step and its node into one value and compares two such
 * values member by member. A member missing from either function would let steps that differ in it
 * share one answer.
 */
#include "cm/sched/MachineCheckKey.h"

#include "cm/step/cmStep.h"
#include "lib/job/Node.h"
#include "lib/util/CString.h"

MachineCheckKey MachineCheckKey::of(cmStep *step, Node *node) {
    MachineCheckKey k;
    k.cls = step->class_rec;
    k.job_class = step->stepVars().jobClass();
    k.inits = node->initiatorCount(0);
    k.not_shared = step->isNotShared();
    k.dstg = step->isDstgStep();
    k.image = step->stepVars().imageSize();
    k.large_page = step->stepVars().largePage();
    k.disk = step->disk_needed;
    return k;
}

bool MachineCheckKey::operator==(const MachineCheckKey &o) const {
    return cls == o.cls && inits == o.inits && not_shared == o.not_shared && dstg == o.dstg &&
           image == o.image && large_page == o.large_page && disk == o.disk &&
           strcmpx(job_class.c_str(), o.job_class.c_str()) == 0;
}
