// The central manager's fair-share table.
#pragma once

#include "lib/thread/Semaphore.h"
#include "lib/util/String.h"

// The cluster's processor total that fair share divides; not built yet:
// the call is logged and nothing is counted.
class cmFairShare {
public:
    static void addProcessors(int n, const char *machine_name, const char *label);
};

class cmFairShareHashtable {
public:
    explicit cmFairShareHashtable(const char *table_name)
        : name(table_name), lock(1, 0, Semaphore::SEM_DEFAULT) {}

    string name;
    // "Lock for FairShareHashtable %s".
    Semaphore lock;
};
