// A machine's summaries, built on demand for machine grouping and freed at
// the end of each grouping step; and its reference on its group.
#include "cm/machine/cmMachineSummary.h"

#include <algorithm>

#include "cm/machine/cmMachine.h"
#include "cm/machine/cmMachineGroup.h"
#include "lib/config/ZvAdapterManager.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"

// Self-assignment skips only the map copy; copying numCpus onto itself changes nothing. The class
// declares its own copy operations and so has no implicit move, which means the std::sort in
// getMcmMgrSummary goes through this operator and copies whole maps.
ZvMcmSummary &ZvMcmSummary::operator=(const ZvMcmSummary &other) {
    numCpus = other.numCpus;
    if (this != &other) fabrics = other.fabrics;
    return *this;
}

// The line is logged for temporaries too, such as the copies made while the module vector grows or
// is sorted, so there can be more of these lines than modules.
ZvMcmSummary::~ZvMcmSummary() {
    dprintfx(DBG_DETAIL, "delete ZvMcmSummary %p\n", this);
}

// Compares CPUs first, then the maps entry by entry in key order. It looks at the same two fields
// as operator==, so two summaries are equal exactly when neither is less. For example, 4 CPUs with
// {1:2} comes before 4 CPUs with {1:3}, and both come before 8 CPUs with no adapters.
bool ZvMcmSummary::operator<(const ZvMcmSummary &other) const {
    if (numCpus != other.numCpus) return numCpus < other.numCpus;
    return fabrics < other.fabrics;
}

namespace {

template <typename Summary>
void cleanOne(Summary *&summary, const char *name, const char *owner_kind, const char *owner) {
    // Null means the summary was never built or is already freed, so cleaning twice does nothing
    // the second time.
    if (summary == nullptr) return;
    dprintfx(DBG_DETAIL, "clean %s %p on %s %s\n", name, summary, owner_kind, owner);
    delete summary;
    // The parameter is a reference to the owner's own pointer. The getters build only when that
    // pointer is null, so without this reset they would return freed memory.
    summary = nullptr;
}

void countSwitch(AdapterSummary_t &sum, uint64_t net_id, bool ready) {
    // The first adapter seen on a network creates its entry as (0, 0). Two ready adapters and one
    // not ready on the same network end as (2, 1).
    std::pair<int, int> &counts = sum.switchSum[net_id];
    if (ready)
        counts.first++;
    else
        counts.second++;
}

// Counts each member of an aggregate adapter under its network.
class AdapterFunctor {
public:
    AdapterFunctor(AdapterSummary_t &sum, ZvAdapterManager &mgr) : sum(sum), mgr(mgr) {}
    // Counts under the member's own network, so an aggregate with members on different networks
    // adds to several entries. The aggregate itself adds nothing beyond its members.
    int operator()(ZvSwitchAdapter *member) {
        countSwitch(sum, member->getSwitchNetworkId(), member->isReady());
        dprintfx(DBG_DETAIL, "\taggFabric %s->%s, netId = %llu, isReady = %c\n", mgr.adapterName(),
                 member->adapterName(),
                 static_cast<unsigned long long>(member->getSwitchNetworkId()),
                 member->isReady() ? 'T' : 'F');
        return 1;
    }

private:
    // Both are references, so the functor must not outlive the summary it fills or the manager it
    // names. getAdapterSummary uses it for a single traverse.
    AdapterSummary_t &sum;
    ZvAdapterManager &mgr;
};

}  // namespace

// The first call builds the map and later calls return the same pointer. A resource changed in
// between does not show until cleanAllSummary has cleared the pointer; the other summary getters
// here cache in the same way.
ResourceListSummary_t *cmMachine::getResourceListSummary() {
    if (p_rlSummary != nullptr) return p_rlSummary;
    p_rlSummary = new ResourceListSummary_t;
    dprintfx(DBG_DETAIL, "Summary ResourceList on machine %s.\n", name());
    ZvResourceList &list = getResourceList();
    for (int i = 0; i < list.resourceCount(); i++) {
        ZvResource *r = list.resourceAt(i);
        // Leaving this resource out means that two machines differing only in it get equal
        // summaries.
        if (strcmpx(r->name(), "RDMA") == 0) continue;
        (*p_rlSummary)[string(r->name())] = static_cast<uint64_t>(r->initial);
        dprintfx(DBG_DETAIL, "\t%s(%llu)\n", r->name(),
                 static_cast<unsigned long long>(static_cast<uint64_t>(r->initial)));
    }
    return p_rlSummary;
}

// Splits the adapters three ways: non-switch ones are kept by name, aggregates are counted member
// by member, and single switch adapters are counted directly.
AdapterSummary_t *cmMachine::getAdapterSummary() {
    if (p_adpSummary != nullptr) return p_adpSummary;
    p_adpSummary = new AdapterSummary_t;
    dprintfx(DBG_DETAIL, "Summary Adapter on machine %s.\n", name());
    int cursor;
    for (ZvAdapter *a = getFirstAdapter(cursor); a != nullptr; a = getNextAdapter(cursor)) {
        ZV_Type kind = a->sub_type();
        bool switch_kind = kind == ZV_SwitchAdapterType || kind == ZV_AggregateAdapterType;
        // Adapters taking this branch are recorded by name alone, so their ready state has no
        // influence on the comparison.
        if (!switch_kind || kind == ZV_AsymmetricStripedAdapterType) {
            p_adpSummary->nonSwitchSum.push_back(string(a->adapterName()));
            dprintfx(DBG_DETAIL, "\tnonSwitchAdp/striped %s\n", a->adapterName());
        } else if (kind == ZV_AggregateAdapterType) {
            // sub_type only labels the adapter; the cast checks that the object really has the
            // type whose methods are used below.
            ZvAdapterManager *adpMgr = dynamic_cast<ZvAdapterManager *>(a);
            if (adpMgr == nullptr)
                ZVEXCEPT("Assertion failed: adpMgr != __null (cm/cmMachine) on machine %s", name());
            AdapterFunctor count(*p_adpSummary, *adpMgr);
            adpMgr->traverse(count);
        } else {
            ZvSwitchAdapter *swa = dynamic_cast<ZvSwitchAdapter *>(a);
            if (swa == nullptr)
                ZVEXCEPT("Assertion failed: swa != __null (cm/cmMachine) on machine %s", name());
            countSwitch(*p_adpSummary, swa->getSwitchNetworkId(), swa->isReady());
            dprintfx(DBG_DETAIL, "\tgeneralSwitchFabric %s, netId = %llu, isReady = %c\n",
                     swa->adapterName(), static_cast<unsigned long long>(swa->getSwitchNetworkId()),
                     swa->isReady() ? 'T' : 'F');
        }
    }
    // Removes the order in which the adapters were walked, since vectors compare by position.
    // switchSum is a map and is already ordered by network.
    std::sort(p_adpSummary->nonSwitchSum.begin(), p_adpSummary->nonSwitchSum.end());
    return p_adpSummary;
}

// Builds one entry for each module. A machine without a module manager gets an empty list, not a
// null pointer.
McmMgrSummary_t *cmMachine::getMcmMgrSummary() {
    if (p_mcmMgrSummary != nullptr) return p_mcmMgrSummary;
    p_mcmMgrSummary = new McmMgrSummary_t;
    dprintfx(DBG_DETAIL, "Summary McmMgr on machine %s.\n", name());
    McmManager *mgr = getMcmManager();
    for (int i = 0; mgr != nullptr && i < mgr->mcmCount(); i++) {
        ZvMcm *mcm = mgr->mcmAt(i);
        ZvMcmSummary *m1 = new ZvMcmSummary;
        dprintfx(DBG_DETAIL, "new ZvMcmSummary %p\n", m1);
        m1->numCpus = mcm->cpus().count();
        for (int k = 0; k < mcm->adapterCount(); k++) {
            ZvSwitchAdapter *swa = dynamic_cast<ZvSwitchAdapter *>(mcm->adapterAt(k));
            if (swa == nullptr)
                ZVEXCEPT("Assertion failed: swa!=__null (cm/cmMachine) on machine %s", name());
            // A reference into the map, created as 0 on first use, so the increment is stored at
            // once. Adapters on networks 7, 7 and 9 give {7:2, 9:1}; a module without adapters
            // keeps an empty map.
            int &ports = m1->fabrics[swa->getSwitchNetworkId()];
            ports++;
            dprintfx(
                DBG_DETAIL,
                "\tZvMcmSummary m1 <numCpus, netId, numPorts> = <%d, %llu, %d>, adpName = %s\n",
                m1->numCpus, static_cast<unsigned long long>(swa->getSwitchNetworkId()), ports,
                swa->adapterName());
        }
        // The vector stores its own copy, which is why m1 can be deleted below. The address logged
        // next holds only until the vector grows or is sorted.
        p_mcmMgrSummary->push_back(*m1);
        dprintfx(DBG_DETAIL, "new ZvMcmSummary %p from %p\n", &p_mcmMgrSummary->back(), m1);
        delete m1;
    }
    // Makes the result independent of module order: modules of 8 and 4 CPUs end as 4, 8 whichever
    // came first.
    std::sort(p_mcmMgrSummary->begin(), p_mcmMgrSummary->end());
    return p_mcmMgrSummary;
}

// Sorting makes the order of the configured features irrelevant, but duplicates stay, so a list
// naming a feature twice differs from one naming it once.
FeatureListSummary_t *cmMachine::getFeatureListSummary() {
    if (p_flSummary != nullptr) return p_flSummary;
    p_flSummary = new FeatureListSummary_t;
    dprintfx(DBG_DETAIL, "Summary FeatureList on machine %s.\n", name());
    convertToStdVector<string>(get_feature_list(), *p_flSummary);
    std::sort(p_flSummary->begin(), p_flSummary->end());
    return p_flSummary;
}

// Pools 3, 1 and 1, 3 both become 1, 3. As with features, repeated numbers are kept and count in
// the comparison.
PoolListSummary_t *cmMachine::getPoolListSummary() {
    if (p_plSummary != nullptr) return p_plSummary;
    p_plSummary = new PoolListSummary_t;
    dprintfx(DBG_DETAIL, "Summary PoolList on machine %s.\n", name());
    Vector<int> &pools = get_pool_list();
    for (int i = 0; i < pools.size(); i++) p_plSummary->push_back(pools[i]);
    std::sort(p_plSummary->begin(), p_plSummary->end());
    return p_plSummary;
}

RunclassSummary_t *cmMachine::getRunclassSummary() {
    if (p_runclassSummary != nullptr) return p_runclassSummary;
    p_runclassSummary = new RunclassSummary_t;
    dprintfx(DBG_DETAIL, "Summary Runclass on machine %s.\n", name());
    ZvRunpolicy *policy = getCurrentRunpolicy();
    // Without a current run policy the loop does not run and the map stays empty.
    for (int i = 0; policy != nullptr && i < policy->runclassCount(); i++) {
        ZvRunclass &entry = policy->runclassAt(i);
        (*p_runclassSummary)[entry.get_name()] = std::make_pair(entry.get_state(), entry.get_max());
        dprintfx(DBG_DETAIL, "\trunpolicy, <%s, %d, %d>\n", entry.get_name().c_str(),
                 entry.get_state(), entry.get_max());
    }
    return p_runclassSummary;
}

// The returned values are dropped; the six summary getters are called for the pointers they fill,
// so that later calls find them ready.
void cmMachine::doAllSummary() {
    getResourceListSummary();
    getAdapterSummary();
    getMcmMgrSummary();
    getFeatureListSummary();
    getPoolListSummary();
    getRunclassSummary();
    getPCoreMgrSiblingCnt();
    getSTARTExpr();
}

// Passes the machine's own pointers by reference, so they end as null and the next getter call
// builds afresh. A summary pointer fetched earlier must not be used after this.
void cmMachine::cleanAllSummary() {
    cleanSummaries(p_rlSummary, p_adpSummary, p_mcmMgrSummary, p_flSummary, p_plSummary,
                   p_runclassSummary, "machine", name());
}

void cmMachine::setMachineGroup(cmMachineGroup *g) {
    // Setting the same group again must leave its reference count alone; releasing first could
    // give up the last reference to the group about to be kept.
    if (g == machGroup) return;
    // The old group is released while machGroup still points to it. Passing null therefore just
    // detaches the machine, as no new reference is taken.
    if (machGroup != nullptr) machGroup->rel_ref(__PRETTY_FUNCTION__);
    machGroup = g;
    if (g != nullptr) g->get_ref(__PRETTY_FUNCTION__);
}

void cleanSummaries(ResourceListSummary_t *&rl, AdapterSummary_t *&adp, McmMgrSummary_t *&mcm,
                    FeatureListSummary_t *&fl, PoolListSummary_t *&pl, RunclassSummary_t *&rc,
                    const char *owner_kind, const char *owner) {
    // Each pointer is handled on its own, so a set of which only some summaries were built can be
    // passed.
    cleanOne(rl, "ResourceListSummary", owner_kind, owner);
    cleanOne(adp, "AdapterSummary", owner_kind, owner);
    cleanOne(mcm, "McmMgrSummary", owner_kind, owner);
    cleanOne(fl, "FeatureListSummary", owner_kind, owner);
    cleanOne(pl, "PoolListSummary", owner_kind, owner);
    cleanOne(rc, "RunclassSummary", owner_kind, owner);
}
