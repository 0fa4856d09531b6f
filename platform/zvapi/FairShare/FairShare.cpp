// The library's fair-share classes: settings from the configuration in
// force, the record's stream forms and the table's fast form.
#include "lib/FairShare/FairShare.h"

#include <vector>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/RefCount.h"
#include "lib/thread/LockTrace.h"

const char *FairShare::fair_share_orders(int order) {
    switch (order) {
        case FAIR_SHARE_RESET:
            return "FAIR_SHARE_RESET";
        case FAIR_SHARE_SAVE:
            return "FAIR_SHARE_RESTORE";
    }
    return "UNKNOWN";
}

bool FairShare::isOn() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->get_fair_share_total_shares() > 0;
}

int FairShare::fair_share_interval() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr ? cluster->get_fair_share_interval() : 0;
}

string FairShare::formKey(const string &name, int type) {
    string key(type == FairShareData::FS_GROUP ? "GROUP_" : "USER_");
    key += name;
    return key;
}

// ---- FairShareData ----

const ZV_Specification FairShareData::ATTRIBUTES[] = {ZV_VarFairShareDataName,
                                                      ZV_VarFairShareDataType,
                                                      ZV_VarFairShareDataCpu,
                                                      ZV_VarFairShareDataIndex,
                                                      ZV_VarFairShareDataTimeStamp,
                                                      ZV_VarFairShareDataHxUsage,
                                                      ZV_SpecEnd};

FairShareData::FairShareData() : lock(1, 0, Semaphore::SEM_DEFAULT) {
    attribute_list = ATTRIBUTES;
}

FairShareData::FairShareData(const string &name, int type, double cpu, double hx_usage,
                             int64_t time_stamp)
    : fsName(name),
      fsType(type),
      fsKey(FairShare::formKey(name, type)),
      fsCpu(cpu),
      fsHxUsage(hx_usage),
      fsTimeStamp(time_stamp),
      lock(1, 0, Semaphore::SEM_DEFAULT) {
    attribute_list = ATTRIBUTES;
}

FairShareData::FairShareData(const FairShareData &other)
    : Context(),
      fsName(other.fsName),
      fsType(other.fsType),
      fsKey(other.fsKey),
      fsCpu(other.fsCpu),
      fsHxUsage(other.fsHxUsage),
      fsTimeStamp(other.fsTimeStamp),
      fsIndex(other.fsIndex),
      lock(1, 0, Semaphore::SEM_DEFAULT) {
    attribute_list = ATTRIBUTES;
}

FairShareData::~FairShareData() {
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: Destructor called.\n", label());
}

int FairShareData::get_ref(const char *by) {
    int n = ref_count_change(ref_count, 1);
    dprintfx(DBG_REFCOUNT, "+REF(FAIRSHARE): %s: count incremented to %d, label %s.\n", label(), n,
             by != nullptr ? by : "NULL");
    return n;
}

int FairShareData::rel_ref(const char *by) {
    int n = ref_count_change(ref_count, -1);
    dprintfx(DBG_REFCOUNT, "-REF(FAIRSHARE): %s: count decremented to %d, label %s.\n", label(), n,
             by != nullptr ? by : "NULL");
    if (n == 0) delete this;
    return n;
}

Element *FairShareData::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarFairShareDataName:
            return Element::allocate_string(fsName.c_str());
        case ZV_VarFairShareDataType:
            return Element::allocate_int(fsType);
        case ZV_VarFairShareDataCpu:
            return Element::allocate_float(fsCpu);
        case ZV_VarFairShareDataIndex:
            return Element::allocate_int(fsIndex);
        case ZV_VarFairShareDataTimeStamp:
            return Element::allocate_int64(fsTimeStamp);
        case ZV_VarFairShareDataHxUsage:
            return Element::allocate_float(fsHxUsage);
        default:
            return Context::fetch(spec);
    }
}

int FairShareData::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarFairShareDataName:
            el->to_string(fsName);
            break;
        case ZV_VarFairShareDataType:
            fsType = el->to_int();
            break;
        case ZV_VarFairShareDataCpu:
            fsCpu = el->to_float();
            break;
        case ZV_VarFairShareDataIndex:
            fsIndex = el->to_int();
            break;
        case ZV_VarFairShareDataTimeStamp:
            fsTimeStamp = el->to_int64();
            break;
        case ZV_VarFairShareDataHxUsage:
            fsHxUsage = el->to_float();
            break;
        default:
            return Context::do_insert(spec, el);
    }
    fsKey = FairShare::formKey(fsName, fsType);
    return 1;
}

// Type 140, then name, type, CPU, Halvex usage, time stamp and index.
int FairShareData::routeFastPath(NetStream &s, const char *by) {
    int t = ZV_FairShareDataType;
    if (!s.route(t)) return 0;
    if (t != ZV_FairShareDataType) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: %s: Received a record of type %d in place of %d.\n", by, t,
                 static_cast<int>(ZV_FairShareDataType));
        return 0;
    }
    int64_t stamp = fsTimeStamp;
    if (!s.route(fsName) || !s.route(fsType) || !s.route(fsCpu) || !s.route(fsHxUsage) ||
        !s.route(stamp) || !s.route(fsIndex))
        return 0;
    if (!s.is_decode()) return 1;
    fsTimeStamp = stamp;
    if (fsName.length() == 0 || (fsType != FS_USER && fsType != FS_GROUP)) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: %s: Received a record without a name or with type %d.\n", by,
                 fsType);
        return 0;
    }
    fsKey = FairShare::formKey(fsName, fsType);
    return 1;
}

// ---- FairShareHashtable ----

namespace {
std::string lockName(const string &table) {
    return std::string("Lock for FairShareHashtable ") + table.c_str();
}
}  // namespace

FairShareHashtable::FairShareHashtable(const char *table_name)
    : name(table_name != nullptr && table_name[0] != '\0' ? table_name : "NewTable"),
      lock(1, 0, Semaphore::SEM_DEFAULT) {
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: FairShareHashtable %s has been created.\n", name.c_str());
}

FairShareHashtable::~FairShareHashtable() {
    clear((std::string(name.c_str()) + " Destructor").c_str());
}

FairShareData *FairShareHashtable::do_find(const string &key) {
    auto it = records.find(key.c_str());
    return it != records.end() ? it->second : nullptr;
}

void FairShareHashtable::do_insert(FairShareData *rec, const char *by) {
    rec->get_ref(by);
    auto [it, added] = records.emplace(rec->fsKey.c_str(), rec);
    if (!added) {
        it->second->rel_ref(by);
        it->second = rec;
    }
}

void FairShareHashtable::do_clear(const char *by) {
    for (auto &entry : records) entry.second->rel_ref(by);
    records.clear();
}

void FairShareHashtable::insert(FairShareData *rec, const char *by) {
    const std::string n = lockName(name);
    ZV_LOCK_WRITE(lock, n.c_str());
    do_insert(rec, by);
    ZV_LOCK_RELEASE(lock, n.c_str());
}

void FairShareHashtable::clear(const char *by) {
    const std::string n = lockName(name);
    ZV_LOCK_WRITE(lock, n.c_str());
    do_clear(by);
    ZV_LOCK_RELEASE(lock, n.c_str());
}

int FairShareHashtable::recordCount() {
    const std::string n = lockName(name);
    ZV_LOCK_READ(lock, n.c_str());
    int count = static_cast<int>(records.size());
    ZV_LOCK_RELEASE(lock, n.c_str());
    return count;
}

// A count, then each record's fast form.
int FairShareHashtable::routeFastPath(NetStream &s, const char *by) {
    if (s.is_encode()) {
        const std::string n = lockName(name);
        ZV_LOCK_READ(lock, n.c_str());
        int count = static_cast<int>(records.size());
        int rc = s.route(count);
        for (auto it = records.begin(); rc && it != records.end(); ++it)
            rc = it->second->routeFastPath(s, by);
        ZV_LOCK_RELEASE(lock, n.c_str());
        return rc;
    }
    if (!s.is_decode()) return 0;
    int count = 0;
    if (!s.route(count)) return 0;
    if (count < 0 || count > ZV_MAX_ROUTE_COUNT) {
        dprintfx(DBG_ALWAYS, "FAIRSHARE_WARNING: %s: Refusing a count of %d records (limit %d).\n",
                 by, count, ZV_MAX_ROUTE_COUNT);
        return 0;
    }
    for (int i = 0; i < count; i++) {
        auto *rec = new FairShareData;
        rec->get_ref(by);
        const int rc = rec->routeFastPath(s, by);
        if (rc) insert(rec, by);
        rec->rel_ref(by);
        if (!rc) return 0;
    }
    return 1;
}
