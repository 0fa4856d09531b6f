// The central manager's fair-share table.
#pragma once

#include <atomic>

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

// The fair-share totals of the central manager. Only the processor total
// is kept so far: the CPU per share comes with fair-share scheduling.
class cmFairShare {
public:
    // Adds a machine's processors to the total; caller names the caller in
    // the log. Safe from any thread.
    static void addProcessors(int processors, const string &machine, const char *caller);

    static std::atomic<int> number_of_processors;
};
