// Bodies: platform/zvapi/FairShare/FairShare.cpp.
// The library's fair-share classes: the settings (FairShare), the record of
// one user's or group's usage (FairShareData) and a named table of records
// (FairShareHashtable). A job-queue daemon sends its table to the central
// manager in the table's fast form (docs/wire-protocol.md, "Fair-share
// tables").
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/sdo/Context.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/String.h"

class NetStream;

class FairShare {
public:
    // The orders a job-queue daemon receives (155): reset its data, or take
    // the table that follows (the shared enumeration calls it a save).
    enum fair_share_order_t : int {
        FAIR_SHARE_RESET = 0,
        FAIR_SHARE_SAVE = 1,
    };
    // The display name of an order; "UNKNOWN" outside the table.
    static const char *fair_share_orders(int order);

    // Fair-share scheduling is on while the configuration in force gives
    // FAIR_SHARE_TOTAL_SHARES above 0.
    static bool isOn();
    // FAIR_SHARE_INTERVAL of the configuration in force; 0 without one.
    static int fair_share_interval();

    // "USER_" or "GROUP_" followed by the name: the key every table files a
    // record under.
    static string formKey(const string &name, int type);
};

class FairShareData : public Context {
public:
    enum fs_type_t : int { FS_USER = 0, FS_GROUP = 1 };

    FairShareData();
    FairShareData(const string &name, int type, double cpu, double hx_usage, int64_t time_stamp);
    // A copy of the amounts, the name and the key; the copy's own count and
    // lock are new.
    FairShareData(const FairShareData &other);
    ~FairShareData() override;

    ZV_Type sub_type() override { return ZV_FairShareDataType; }
    const char *type_name() const override { return "FairShareData"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;
    // Logs each change of the count (DBG_REFCOUNT).
    int get_ref(const char *label) override;
    int rel_ref(const char *label) override;

    // The record's fast form on s, in the stream's direction; 1 on success.
    // A decoded record must be a user's or a group's with a name.
    int routeFastPath(NetStream &s, const char *label);
    using Context::routeFastPath;

    bool isUser() const { return fsType == FS_USER; }
    // The record's name in log lines.
    const char *label() const { return fsKey.c_str(); }

    string fsName;
    int fsType = FS_USER;
    string fsKey;
    double fsCpu = 0.0;
    double fsHxUsage = 0.0;
    int64_t fsTimeStamp = 0;
    int fsIndex = 0;
    // "Lock for FairShareData %s"; taken for write only.
    Semaphore lock;

private:
    static const ZV_Specification ATTRIBUTES[];
};

class FairShareHashtable {
public:
    // "NewTable" for a null or empty name. Logs the creation.
    explicit FairShareHashtable(const char *table_name = nullptr);
    // Clears the records under the table's lock.
    virtual ~FairShareHashtable();
    FairShareHashtable(const FairShareHashtable &) = delete;
    FairShareHashtable &operator=(const FairShareHashtable &) = delete;

    // The records' fast form on s, in the stream's direction: writing takes
    // the table's lock for read, reading files each record as it arrives and
    // stops at the first that fails (those before it stay). 1 on success.
    int routeFastPath(NetStream &s, const char *label) EXCLUDES(lock);

    // Files rec (taking a reference) under its key, replacing the record
    // there; takes the table's lock for write.
    void insert(FairShareData *rec, const char *label) EXCLUDES(lock);
    // Takes the table's lock for write and gives every record back.
    void clear(const char *label) EXCLUDES(lock);
    // The record of the key, or null.
    FairShareData *do_find(const string &key) REQUIRES_SHARED(lock);
    void do_insert(FairShareData *rec, const char *label) REQUIRES(lock);
    void do_clear(const char *label) REQUIRES(lock);
    // The records by key.
    const std::map<std::string, FairShareData *> &do_records() const REQUIRES_SHARED(lock) {
        return records;
    }
    // Takes the table's lock for read.
    int recordCount() EXCLUDES(lock);

    string name;
    // "Lock for FairShareHashtable %s".
    Semaphore lock;

protected:
    // By key; one reference each.
    std::map<std::string, FairShareData *> records GUARDED_BY(lock);
};
