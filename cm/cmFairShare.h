// The central manager's fair-share table.
#pragma once

#include "lib/thread/Semaphore.h"
#include "lib/util/String.h"

class cmFairShareHashtable {
public:
    explicit cmFairShareHashtable(const char *table_name)
        : name(table_name), lock(1, 0, Semaphore::SEM_DEFAULT) {}

    string name;
    // "Lock for FairShareHashtable %s".
    Semaphore lock;
};
