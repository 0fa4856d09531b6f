// The central manager's machine: every machine the library builds in the
// central manager is one (cm::alloccmMachine).
#pragma once

#include "lib/config/ZvMachine.h"

class cmIsland;

class cmMachine : public ZvMachine {
public:
    cmMachine() {}
    ~cmMachine() override {}

    // Written when an index is scanned without a visitor; takes the
    // machine's lock shared.
    void print_contents();

    // Position in cm::indexMachine; -1 until numbered.
    int index_number = -1;
    cmIsland *cm_island = nullptr;
    int max_steps_scheduled = 0;
    int down_count = 0;
    // Machine priority; higher first in the server path.
    float machprio = 0.0f;
};

// Server path and topology order: higher machprio first, then name; the
// machine in the tree first. 0 only for the same entry.
int machine_prio_compare(void *in_tree, void *other);
// Order of the reservation server path.
int RESmachine_prio_compare(void *in_tree, void *other);
