// The central manager's fair share: its table of records and the per-share
// constants that the configuration step and the re-read bring up to date.
// The records' decay and used shares are not built yet.
#pragma once

#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "lib/FairShare/FairShare.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class cmMachine;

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

// The sum of the job-queue daemons' reports: each record is the total of
// the latest contribution of every daemon that reported its key.
class cmFairShareHashtable : public FairShareHashtable {
public:
    explicit cmFairShareHashtable(const char *table_name) : FairShareHashtable(table_name) {}
    ~cmFairShareHashtable() override;

    // Brings every record up to now; takes the table's lock for write.
    void update_ALL(const char *label);
    // Merges the table a job-queue daemon sent (null: nothing): the daemon
    // is recorded as contributing, now, and its contribution to each record
    // it sent replaces its earlier one. data stays the caller's. Takes this
    // table's lock for write, then data's for read.
    void receiveNewData(const string &daemon, FairShareHashtable *data, const char *caller)
        EXCLUDES(lock);
    // When the daemon (by its machine name) last reported; 0 for never.
    time_t contributedAt(const string &daemon) EXCLUDES(lock);

    // ---- The fair-share query's view ----
    // Per entry: its name, its type (FairShareData::fs_type_t), the shares
    // its user or group stanza allocates (FAIR_SHARES), and its used CPU and
    // Halvex shares (its amounts over the per-share constants). The first
    // form gives every entry, the second the users of users and the groups
    // of groups that have one. Both append, take the table's lock for read
    // and answer the number of entries filled.
    int getQueryData(Vector<string> &names, Vector<int> &types, Vector<int> &allocated,
                     Vector<int> &used, Vector<int> &used_hx) EXCLUDES(lock);
    int getQueryData(const Vector<string> &users, const Vector<string> &groups,
                     Vector<string> &names, Vector<int> &types, Vector<int> &allocated,
                     Vector<int> &used, Vector<int> &used_hx) EXCLUDES(lock);

    // ---- save, restore and the job-queue daemons (cmFairShareFile.cpp) ----
    // Writes the table to the open file in the save-file format
    // (docs/wire-protocol.md, "Fair-share save files"), flushed; 0, else
    // the errno of the failing write. Takes the table's lock for read.
    int saveToFile(FILE *file) EXCLUDES(lock);
    // A new table named name holding the records of the open file; null
    // when the file is not a save file or a record cannot be read.
    static FairShareHashtable *restoreFromFile(FILE *file, const char *name);
    // The job-queue daemon machines the central manager knows (the current
    // machines whose stanza runs one and whose daemon is up or reported
    // since the last re-read): up ones into up, each with a reference for
    // the caller, the names of the others into down; answers how many are
    // down. Takes MachineSync, then each machine's lock, for read.
    static int checkSchedds(SimpleVector<cmMachine *> &up, Vector<string> &down);

private:
    void updateOneRecord(const string &daemon, FairShareData *rec, const char *label)
        REQUIRES(lock);

    std::map<std::string, time_t> contributing_schedds GUARDED_BY(lock);
    // By record key, then daemon: the record that daemon sent last, one
    // reference each.
    std::map<std::string, std::map<std::string, FairShareData *>> contributions GUARDED_BY(lock);
};
