// The fair-share query's view of the central manager's table.
#include <cfloat>
#include <climits>
#include <string>

#include "cm/fairshare/cmFairShare.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvGroup.h"
#include "lib/config/ZvUser.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const LABEL = "cmFairShareHashtable::getQueryData";

// Amount over a per-share constant, as whole shares; none while the
// constant is not set (fair share off, or no processors yet).
int sharesOf(double amount, double per_share) {
    // The comparison with DBL_MAX is exact because perShare stores that very value when there are
    // no shares.
    if (per_share <= 0.0 || per_share == DBL_MAX) return 0;
    double shares = amount / per_share;
    // Converting a double beyond the range of int is undefined, so large results are capped first.
    // Below the cap the fraction is dropped: 600 seconds at 240 per share is 2.5 and counts as 2.
    if (shares >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(shares);
}

int allocatedShares(const FairShareData &rec) {
    ZvConfig *stanza =
        ZvConfig::get_stanza(rec.fsName.c_str(), rec.isUser() ? ZV_UserType : ZV_GroupType);
    // A record whose user or group has no stanza is still listed by append, with 0 allocated
    // shares.
    if (stanza == nullptr) return 0;
    int shares = 0;
    if (auto *u = dynamic_cast<ZvUser *>(stanza))
        shares = u->get_fair_shares();
    else if (auto *g = dynamic_cast<ZvGroup *>(stanza))
        shares = g->get_fair_shares();
    // Gives back the reference that came with the stanza; shares is already a plain copy by then.
    stanza->rel_ref(LABEL);
    return shares;
}

void append(const FairShareData &rec, Vector<string> &names, Vector<int> &types,
            Vector<int> &allocated, Vector<int> &used, Vector<int> &used_hx) {
    // Each record adds one element to each of the five vectors, so an index means the same record
    // in all of them as long as they came in with equal lengths.
    names.insert(rec.fsName);
    types.insert(rec.fsType);
    allocated.insert(allocatedShares(rec));
    used.insert(sharesOf(rec.fsCpu, cmFairShare::cpu_per_share));
    used_hx.insert(sharesOf(rec.fsHxUsage, cmFairShare::cnode_seconds_per_share));
}

}  // namespace

int cmFairShareHashtable::getQueryData(Vector<string> &names, Vector<int> &types,
                                       Vector<int> &allocated, Vector<int> &used,
                                       Vector<int> &used_hx) {
    std::string lock_name = std::string("Lock for FairShareHashtable ") + name.c_str();
    // Held for the whole walk, since append reads the records through the table's own pointers.
    ZV_LOCK_READ(lock, lock_name.c_str());
    int filled = 0;
    for (const auto &entry : records) {
        append(*entry.second, names, types, allocated, used, used_hx);
        filled++;
    }
    ZV_LOCK_RELEASE(lock, lock_name.c_str());
    return filled;
}

int cmFairShareHashtable::getQueryData(const Vector<string> &users, const Vector<string> &groups,
                                       Vector<string> &names, Vector<int> &types,
                                       Vector<int> &allocated, Vector<int> &used,
                                       Vector<int> &used_hx) {
    std::string lock_name = std::string("Lock for FairShareHashtable ") + name.c_str();
    ZV_LOCK_READ(lock, lock_name.c_str());
    int filled = 0;
    // The users are answered before the groups. The type is part of the key looked up, so a name
    // in the user list is searched as a user only.
    for (auto [list, type] : {std::pair{&users, static_cast<int>(FairShareData::FS_USER)},
                              std::pair{&groups, static_cast<int>(FairShareData::FS_GROUP)}}) {
        for (int i = 0; i < list->size(); i++) {
            FairShareData *rec = do_find(FairShare::formKey((*list)[i], type));
            // A name without a record leaves no gap, so positions in the answer need not match the
            // request. Asked for users a and b and group g, with no record for a, it appends b and
            // g and returns 2.
            if (rec == nullptr) continue;
            append(*rec, names, types, allocated, used, used_hx);
            filled++;
        }
    }
    ZV_LOCK_RELEASE(lock, lock_name.c_str());
    return filled;
}
