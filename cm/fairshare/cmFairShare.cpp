/*
 * Keeps the counts of processors and compute nodes, turns them into the amount of use that one
 * share stands for, and merges the job-queue daemons' reports into one table. Both per-share
 * constants come from perShare, which works from the count it is handed, so a count has to be
 * updated before its constant is calculated. A report enters through receiveNewData, which takes
 * the locks and hands each record to updateOneRecord; that stores it as the daemon's latest
 * contribution and rebuilds the total for its key. The stored contributions hold references, which
 * the destructor gives back.
 */
#include "cm/fairshare/cmFairShare.h"

#include <cfloat>
#include <string>

#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

std::atomic<int> cmFairShare::number_of_processors{0};
// Both constants are 0 until first calculated and DBL_MAX when calculated without shares; sharesOf
// in the query code answers 0 shares for either value.
double cmFairShare::cpu_per_share = 0.0;
double cmFairShare::cnode_seconds_per_share = 0.0;
int cmFairShare::number_of_HX_cnodes = 0;

void cmFairShare::addProcessors(int processors, const string &machine, const char *caller) {
    // fetch_add returns the value before the addition, so the total logged is the one this call
    // produced, even when other threads add at the same time. With 8 counted and 4 added it
    // returns 8 and 12 is logged.
    int total = number_of_processors.fetch_add(processors) + processors;
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: %d processors of %s added; number_of_processors=%d\n",
             caller, processors, machine.c_str(), total);
}

namespace {

// The seconds of use that the configured interval offers count units, and
// the share of them one share gives.
void perShare(double &value, int units, const char *label, const char *text) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    int total_shares = cluster != nullptr ? cluster->get_fair_share_total_shares() : 0;
    double effective = 0.0;
    double next = DBL_MAX;
    // A missing cluster also gives 0 total shares, so this one test guards both the use of cluster
    // and the division. With 10 units, an interval of 2 and 100 shares, effective is 10 * 2 * 1200
    // = 24000 and one share is worth 240.
    if (total_shares != 0) {
        effective = units * static_cast<double>(cluster->get_fair_share_interval()) * 1200.0;
        next = effective / total_shares;
    }
    // Equal inputs give exactly the same double, so a repeated calculation logs nothing. The text
    // is used as the format: it must take the label, then the old value, the new value and the
    // effective total, in that order.
    if (next != value) dprintfx(DBG_FAIRSHARE, text, label, value, next, effective);
    value = next;
}

}  // namespace

void cmFairShare::calculateCpuPerShare(const char *label) {
    perShare(cpu_per_share, number_of_processors.load(), label,
             "FAIRSHARE: %s: cpu_per_share has changed from %.9g seconds to %.9g seconds; "
             "total_effective_cpu = %.9g seconds.\n");
}

void cmFairShare::calculateCnodeSecondsPerShare(const char *label) {
    perShare(cnode_seconds_per_share, number_of_HX_cnodes, label,
             "FAIRSHARE: %s: cnode_seconds_per_share has changed from %.9g seconds to %.9g "
             "seconds; total_effective_cnode_seconds = %.9g seconds.\n");
}

void cmFairShare::setNumberOfHxCnodes(int cnodes, const char *label) {
    // An unchanged count ends here, so a change of the configured shares or interval alone reaches
    // the constant only through a direct call of calculateCnodeSecondsPerShare.
    if (cnodes == number_of_HX_cnodes) return;
    int old = number_of_HX_cnodes;
    // Stored before the fair-share test, so that a calculation made after fair share is turned on
    // finds the current count.
    number_of_HX_cnodes = cnodes;
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr || cluster->get_fair_share_total_shares() <= 0) return;
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: number_of_HX_cnodes has been changed from %d to %d.\n",
             label, old, cnodes);
    calculateCnodeSecondsPerShare(__PRETTY_FUNCTION__);
}

void cmFairShare::printData(const char *label) {
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: the fair-share data of the library is not built yet.\n",
             label);
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: number_of_processors=%d, cpu_per_share=%.9g seconds\n",
             label, number_of_processors.load(), cpu_per_share);
    dprintfx(DBG_FAIRSHARE,
             "FAIRSHARE: %s: number_of_HX_cnodes=%d, cnode_seconds_per_share=%.9g seconds\n", label,
             number_of_HX_cnodes, cnode_seconds_per_share);
}

void cmFairShareHashtable::update_ALL(const char *label) {
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: Update all records in %s\n", label, name.c_str());
    std::string lock_name = std::string("Lock for FairShareHashtable ") + name.c_str();
    ZV_LOCK_WRITE(lock, lock_name.c_str());
    dprintfx(DBG_ALWAYS,
             "FAIRSHARE: %s: fair-share records are not built yet; none is brought up to date.\n",
             label);
    ZV_LOCK_RELEASE(lock, lock_name.c_str());
}

cmFairShareHashtable::~cmFairShareHashtable() {
    for (auto &by_key : contributions)
        for (auto &by_daemon : by_key.second) by_daemon.second->rel_ref(__PRETTY_FUNCTION__);
}

void cmFairShareHashtable::receiveNewData(const string &daemon, FairShareHashtable *data,
                                          const char *caller) {
    // Returning here leaves the daemon unrecorded, so contributedAt keeps its earlier answer. A
    // table without records does count as a report.
    if (data == nullptr) return;
    const char *label = caller != nullptr ? caller : __PRETTY_FUNCTION__;
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: receiveNewData into %s\n", label, name.c_str());
    std::string lock_name = std::string("Lock for FairShareHashtable ") + name.c_str();
    std::string data_lock = std::string("Lock for FairShareHashtable ") + data->name.c_str();
    ZV_LOCK_WRITE(lock, lock_name.c_str());
    contributing_schedds[daemon.c_str()] = Clock::current()->now();
    dprintfx(DBG_FAIRSHARE,
             "FAIRSHARE: %s: Added %s to contributing_schedds. Number of Schedds = %d\n", label,
             daemon.c_str(), static_cast<int>(contributing_schedds.size()));
    ZV_LOCK_READ(data->lock, data_lock.c_str());
    // Only keys present in data are touched: what the daemon reported earlier under another key
    // stays in that key's total.
    for (const auto &entry : data->do_records())
        updateOneRecord(daemon, entry.second, "cmFairShareHashtable::receiveNewData");
    ZV_LOCK_RELEASE(data->lock, data_lock.c_str());
    ZV_LOCK_RELEASE(lock, lock_name.c_str());
}

void cmFairShareHashtable::updateOneRecord(const string &daemon, FairShareData *rec,
                                           const char *label) {
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: Update %s with %s from %s\n", label, name.c_str(),
             rec->label(), daemon.c_str());
    std::map<std::string, FairShareData *> &by_daemon = contributions[rec->fsKey.c_str()];
    // The new reference is taken before the old one is dropped; if the daemon's stored record is
    // this same object, the reverse order could free it while it is still needed.
    rec->get_ref(label);
    FairShareData *&slot = by_daemon[daemon.c_str()];
    if (slot != nullptr) slot->rel_ref(label);
    slot = rec;
    // The total is rebuilt from the stored contributions rather than added to, so a repeated
    // report is not counted twice. If one daemon reported 100 and another 50, the total is 150;
    // when the first then reports 120, it becomes 170. The time stamp is the newest among the
    // contributions.
    auto *sum = new FairShareData(rec->fsName, rec->fsType, 0.0, 0.0, 0);
    for (const auto &part : by_daemon) {
        sum->fsCpu += part.second->fsCpu;
        sum->fsHxUsage += part.second->fsHxUsage;
        if (part.second->fsTimeStamp > sum->fsTimeStamp)
            sum->fsTimeStamp = part.second->fsTimeStamp;
    }
    do_insert(sum, "cmFairShareHashtable::updateOneRecord");
}

time_t cmFairShareHashtable::contributedAt(const string &daemon) {
    std::string lock_name = std::string("Lock for FairShareHashtable ") + name.c_str();
    ZV_LOCK_READ(lock, lock_name.c_str());
    // A lookup with find adds no entry for an unknown daemon, which the read lock would not
    // permit.
    auto it = contributing_schedds.find(daemon.c_str());
    time_t at = it != contributing_schedds.end() ? it->second : 0;
    ZV_LOCK_RELEASE(lock, lock_name.c_str());
    return at;
}
