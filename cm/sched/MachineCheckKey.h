// What the machine check reads of a step for its first node requirement
// (docs/placement.md "What the machine check reads"): steps with equal keys
// get equal answers from a machine that has not changed. Shared by the kept
// refusals and the kept free-slot answers.
#pragma once

#include <cstdint>

#include "lib/util/String.h"

class ClassRec;
class Node;
class cmStep;

struct MachineCheckKey {
    ClassRec *cls = nullptr;
    string job_class;  // finds the class's run class on the machine
    int inits = 0;
    bool not_shared = false;
    bool dstg = false;
    int64_t image = 0;
    int large_page = 0;
    int64_t disk = 0;

    static MachineCheckKey of(cmStep *step, Node *node);
    bool operator==(const MachineCheckKey &o) const;
};
