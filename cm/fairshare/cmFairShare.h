// The central manager's fair share: its table of records and the per-share
// constants that the configuration step and the re-read bring up to date.
// The records themselves, their decay and the library's fair-share data are
// not built yet.
#pragma once

#include <atomic>

#include "lib/thread/Semaphore.h"
#include "lib/util/String.h"

class cmFairShare {
public:
    // Adds a machine's processors to the total; caller names the caller in
    // the log. Safe from any thread.
    static void addProcessors(int processors, const string &machine, const char *caller);

    static std::atomic<int> number_of_processors;
    // Written by the configuration step and the re-read, which hold the
    // Configuration Lock for write.
    static double cpu_per_share;
    static double cnode_seconds_per_share;
    static int number_of_HX_cnodes;

    // From FAIR_SHARE_TOTAL_SHARES and FAIR_SHARE_INTERVAL of the
    // configuration in force; the largest double without shares. Each logs
    // a change under the caller's label.
    static void calculateCpuPerShare(const char *label);
    static void calculateCnodeSecondsPerShare(const char *label);
    // The Halvex machine's compute nodes, from each cycle's set-up; a
    // changed count recomputes cnode_seconds_per_share when fair share is
    // on (FAIR_SHARE_TOTAL_SHARES above 0). Negotiation thread.
    static void setNumberOfHxCnodes(int cnodes, const char *label);
    static void printData(const char *label);
};

class cmFairShareHashtable {
public:
    explicit cmFairShareHashtable(const char *table_name)
        : name(table_name), lock(1, 0, Semaphore::SEM_DEFAULT) {}

    // Brings every record up to now; takes the table's lock for write.
    void update_ALL(const char *label);

    string name;
    // "Lock for FairShareHashtable %s".
    Semaphore lock;
};
