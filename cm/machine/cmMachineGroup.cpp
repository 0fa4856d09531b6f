// Machine groups: the rule that decides whether a machine fits a group,
// membership, pending marks, iteration and reference counting.
#include "cm/machine/cmMachineGroup.h"

#include <cinttypes>
#include <cstdio>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/sdo/RefCount.h"
#include "lib/thread/LockTrace.h"

namespace {

// Process-wide: a group founded again takes a new number.
std::atomic<int> next_group_index{1};

const char *yes_no(bool b) {
    return b ? "true" : "false";
}

// A plain attribute: logs a difference as text when details are on.
template <class T>
bool sameAttr(const char *label, const T &mine, const T &group) {
    // The comparison is exact, floating point included: speeds 1.0 and 1.0000001 differ, although
    // the "%f" text logged below shows 1.000000 for both.
    if (mine == group) return true;
    // The text is only built when the detail flag is set; the result is the same with or without
    // it.
    if (dprintf_flag_is_set(DBG_DETAIL)) {
        string a;
        string b;
        // The branches must be chosen at compile time: the numeric cast further down would not
        // compile for a string.
        if constexpr (std::is_same_v<T, string>) {
            a = mine;
            b = group;
        } else {
            char buf[64];
            if constexpr (std::is_floating_point_v<T>) {
                snprintf(buf, sizeof buf, "%f", mine);
                a = buf;
                snprintf(buf, sizeof buf, "%f", group);
                b = buf;
            } else {
                // Widening to long long lets one format serve int and int64_t attributes alike.
                snprintf(buf, sizeof buf, "%lld", static_cast<long long>(mine));
                a = buf;
                snprintf(buf, sizeof buf, "%lld", static_cast<long long>(group));
                b = buf;
            }
        }
        // The logged rc is a comparison code, where 1 means "differs"; it runs opposite to the
        // false returned below.
        dprintfx(DBG_DETAIL, "CMP_MACH_ATTR(\"%s\"),\t[%s] vs. [%s],\trc = %d.\n", label, a.c_str(),
                 b.c_str(), 1);
    }
    return false;
}

// Summaries have no short text form here, so a difference is logged by label only. What counts as
// equal is decided by the operator== of S.
template <class S>
bool sameSumm(const char *label, const S &mine, const S &group) {
    if (mine == group) return true;
    dprintfx(DBG_DETAIL, "CMP_MACH_SUMM(\"%s\"),\trc = %d.\n", label, 1);
    return false;
}

}  // namespace

// A new group has no members, no references and no summaries. The caller has to take a reference
// with get_ref(), and init() has to run before any matching test, because the summary getters
// raise on a null pointer.
cmMachineGroup::cmMachineGroup()
    : name("UNKNOWN"),
      index(0),
      lock(1, 0),
      machines(32, 0),
      pendingMachines(32, 0),
      htMachines(19, 0.75f),
      countAll(0),
      countExclusive(0),
      ref_count(0),
      _enforceResources(0),
      _enforceCpu(0),
      _enforceMemory(0),
      _enforceVMemory(0),
      _enforceLargePageMemory(0),
      _rset_support_type(RSET_NONE),
      architecture("UNKNOWN"),
      cpus(0),
      custom_metric(0),
      machine_speed(1.0),
      master_node_exclusive(0),
      opsys("UNKNOWN"),
      real_memory(0),
      state_avail(0),
      large_page_size(0),
      large_page_count(0),
      total_real_memory(0),
      smt_state(2),  // not supported
      level_buffer("UNKNOWN"),
      machine_mode("UNKNOWN"),
      max_tasks_per_machine(0),
      dstg_max_tasks_per_machine(0),
      strStartExpr(""),
      pcoreMgrSiblingCnt(0),
      p_rlSummary(nullptr),
      p_adpSummary(nullptr),
      p_mcmMgrSummary(nullptr),
      p_flSummary(nullptr),
      p_plSummary(nullptr),
      p_runclassSummary(nullptr),
      sampleMachAllocs(2, nullptr),
      byNode_isQualified(2, -255),
      free_machine_slots(-1) {
    dprintfx(DBG_DETAIL, "new cmMachineGroup %p\n", this);
}

cmMachineGroup::~cmMachineGroup() {
    // The members are copied out first because delMachine() erases from htMachines, the table this
    // loop walks.
    std::vector<cmMachine *> members;
    for (auto it = htMachines.begin(); it != htMachines.end(); ++it) members.push_back(*it);
    for (cmMachine *m : members) {
        // Its reference on the group ended with the group's last one.
        if (m->machGroup == this) m->machGroup = nullptr;
        // Drops the reference addMachine() took on the machine, so m is not used after this call.
        delMachine(m);
    }
    cleanAllSummary();
    // A placement's samples hold a reference of their own.
    for (Machine_Allocation *sample : sampleMachAllocs)
        if (sample != nullptr) sample->rel_ref("by_node, release sampleMachAlloc.");
    dprintfx(DBG_DETAIL, "destroy cmMachineGroup %s\n", name.c_str());
}

// Asked of the machine afresh each time, not remembered per member. countExclusive therefore
// balances when a machine gives the same answer on leaving as it gave on joining.
char cmMachineGroup::kind(cmMachine *m) {
    return m->isExclusive() ? 'E' : 'S';
}

void cmMachineGroup::init(cmMachine &m) {
    // Founding overwrites every attribute the members were matched against, so a group that still
    // has members must not be founded again.
    if (countAll != 0)
        ZVEXCEPT("Assertion failed: countAll == 0 (cm/cmMachine) in group %s", name.c_str());
    // fetch_add returns the value before the increment: the first group founded gets 1, the next
    // 2. Index 0 is left to groups that init() has not reached.
    index = next_group_index.fetch_add(1);
    char buf[96];
    snprintf(buf, sizeof buf, "machGroup_%d[%p]", index, static_cast<void *>(this));
    name = buf;
    dprintfx(DBG_DETAIL, "name cmMachineGroup %s\n", name.c_str());
    // The group's own summaries go before the pointers are overwritten below; otherwise founding
    // an emptied group a second time would leak the earlier set.
    cleanAllSummary();
    // Has to come before the p_ pointers are read below, since the group takes over whatever
    // summaries the machine holds after this call.
    m.doAllSummary();
    _enforceResources = m.enforceResources();
    _enforceCpu = m.enforceCpu();
    _enforceMemory = m.enforceMemory();
    _enforceVMemory = m.enforceVMemory();
    _enforceLargePageMemory = m.enforceLargePageMemory();
    _rset_support_type = m.get_rset_support_type();
    architecture = m.get_architecture();
    cpus = m.get_cpus();
    // Kept with the group but compared by none of the isGroupable tests, so members may differ in
    // it.
    custom_metric = m.get_custom_metric();
    machine_speed = m.get_machine_speed();
    master_node_exclusive = m.get_master_node_exclusive();
    opsys = m.get_opsys();
    real_memory = m.get_real_memory();
    state_avail = m.check_state_avail();
    large_page_size = m.get_large_page_size();
    large_page_count = m.get_large_page_count();
    total_real_memory = m.get_total_real_memory();
    smt_state = m.get_smt_state();
    level_buffer = m.level();
    // Without a run policy these three keep their earlier values, "UNKNOWN", 0 and 0 in a fresh
    // group. Such a founder matches nobody, not even itself in isIn(), because the tests refuse a
    // machine that has no policy.
    if (ZvRunpolicy *policy = m.getCurrentRunpolicy()) {
        machine_mode = policy->get_machine_mode();
        max_tasks_per_machine = policy->get_max_tasks_per_machine();
        dstg_max_tasks_per_machine = policy->get_dstg_max_tasks_per_machine();
    }
    pcoreMgrSiblingCnt = m.pcoreMgrSiblingCnt;
    // Takes the text getSTARTExpr() last left on the machine; the expression is not formatted
    // again here.
    strStartExpr = m.strStartExpr;
    p_rlSummary = m.p_rlSummary;
    p_adpSummary = m.p_adpSummary;
    p_mcmMgrSummary = m.p_mcmMgrSummary;
    p_flSummary = m.p_flSummary;
    p_plSummary = m.p_plSummary;
    p_runclassSummary = m.p_runclassSummary;
    // Ownership moves to the group. If the machine kept these pointers, both sides would hold the
    // same summaries and one could free what the other still uses.
    m.p_rlSummary = nullptr;
    m.p_adpSummary = nullptr;
    m.p_mcmMgrSummary = nullptr;
    m.p_flSummary = nullptr;
    m.p_plSummary = nullptr;
    m.p_runclassSummary = nullptr;
    dprintfx(DBG_DETAIL, "initialize cmMachineGroup %s, initial machine %s\n", name.c_str(),
             m.name());
}

bool cmMachineGroup::canGroup(cmMachine *m) {
    // A machine belongs to one group at a time, so it must have left its old group before it is
    // tried against another.
    if (m->getMachineGroup() != nullptr)
        ZVEXCEPT(
            "Assertion failed: cm_machine->getMachineGroup()==__null (cm/cmMachine) on "
            "machine %s",
            m->name());
    // Evaluation stops at the first difference, so the log names one mismatching attribute, not
    // all of them. Tests further along may never have run.
    bool rc = isGroupable_dynamic(m) && isGroupable_static(m) && isGroupable_config(m);
    dprintfx(DBG_DETAIL,
             "cmMachineGroup::can [\"%s\":%c] be grouped into [\"%s\":%d:%d]? rc = %s\n", m->name(),
             kind(m), name.c_str(), countAll.load(), countExclusive.load(), yes_no(rc));
    return rc;
}

bool cmMachineGroup::isIn(cmMachine *m) {
    if (m->getMachineGroup() == nullptr)
        ZVEXCEPT(
            "Assertion failed: cm_machine->getMachineGroup()!=__null (cm/cmMachine) on "
            "machine %s",
            m->name());
    // Membership comes first, so a machine that belongs to a different group gets false without
    // any attribute being compared. The configured enforcement flags are left out: a change in
    // those alone does not make a member unfit.
    bool rc = isGrouped(m) && isGroupable_dynamic(m) && isGroupable_static(m);
    dprintfx(DBG_DETAIL, "cmMachineGroup::is [\"%s\":%c] in [\"%s\":%d:%d]? rc = %s\n", m->name(),
             kind(m), name.c_str(), countAll.load(), countExclusive.load(), yes_no(rc));
    return rc;
}

bool cmMachineGroup::isGroupable_static(cmMachine *m) {
    dprintfx(DBG_DETAIL, "%s, %s vs. %s\n", __PRETTY_FUNCTION__, m->name(), name.c_str());
    // The group's side is read through getters that raise when the summary is null, so init() must
    // have run on this group.
    if (!sameSumm<ResourceListSummary_t>("getResourceListSummary()", *m->getResourceListSummary(),
                                         getResourceListSummary()))
        return false;
    if (!sameAttr("get_smt_state()", m->get_smt_state(), smt_state)) return false;
    if (!sameAttr("get_cpus()", m->get_cpus(), cpus)) return false;
    if (!sameSumm<McmMgrSummary_t>("getMcmMgrSummary()", *m->getMcmMgrSummary(),
                                   getMcmMgrSummary()))
        return false;
    // sameAttr deduces a single T from both arguments; the cast makes the machine's side int like
    // the group's field.
    if (!sameAttr("getPCoreMgrSiblingCnt()", static_cast<int>(m->getPCoreMgrSiblingCnt()),
                  pcoreMgrSiblingCnt))
        return false;
    if (!sameAttr("get_real_memory()", m->get_real_memory(), real_memory)) return false;
    if (!sameAttr("get_large_page_size()", m->get_large_page_size(), large_page_size)) return false;
    if (!sameAttr("get_large_page_count()", m->get_large_page_count(), large_page_count))
        return false;
    if (!sameAttr("get_total_real_memory()", m->get_total_real_memory(), total_real_memory))
        return false;
    // Tells machines that can take work from those that cannot. If the group was founded by an
    // "Idle" machine and a member's startd goes to "Down", the member's value turns from 1 to 0
    // and isIn() starts to return false.
    if (!sameAttr("check_state_avail()", m->check_state_avail(), state_avail)) return false;
    if (!sameSumm<FeatureListSummary_t>("getFeatureListSummary()", *m->getFeatureListSummary(),
                                        getFeatureListSummary()))
        return false;
    if (!sameSumm<PoolListSummary_t>("getPoolListSummary()", *m->getPoolListSummary(),
                                     getPoolListSummary()))
        return false;
    if (!sameAttr("get_rset_support_type()", static_cast<int>(m->get_rset_support_type()),
                  static_cast<int>(_rset_support_type)))
        return false;
    if (!sameAttr("get_machine_speed()", m->get_machine_speed(), machine_speed)) return false;
    if (!sameAttr("get_master_node_exclusive()", m->get_master_node_exclusive(),
                  master_node_exclusive))
        return false;
    if (!sameAttr("get_opsys()", m->get_opsys(), opsys)) return false;
    if (!sameAttr("get_architecture()", m->get_architecture(), architecture)) return false;
    if (!sameAttr("level()", m->level(), level_buffer)) return false;
    ZvRunpolicy *policy = m->getCurrentRunpolicy();
    // No policy means no match, even against a group whose founder had none either.
    if (policy == nullptr) return false;
    if (!sameAttr("get_machine_mode()", policy->get_machine_mode(), machine_mode)) return false;
    // START is compared as formatted text, not by meaning: two expressions that always evaluate
    // alike but are written differently keep machines apart. Machines without a START both yield
    // an empty string and match.
    if (!sameAttr("getSTARTExpr()", m->getSTARTExpr(), strStartExpr)) return false;
    return true;
}

bool cmMachineGroup::isGroupable_config(cmMachine *m) {
    dprintfx(DBG_DETAIL, "%s, %s vs. %s\n", __PRETTY_FUNCTION__, m->name(), name.c_str());
    ZvCluster *cluster = ZvConfig::this_cluster;
    // With no cluster configured, or with enforcement switched off, differences in the enforce
    // flags do not keep machines apart.
    if (cluster == nullptr || !cluster->get_enforce_resource_usage()) return true;
    return sameAttr("enforceResources()", m->enforceResources(), _enforceResources) &&
           sameAttr("enforceCpu()", m->enforceCpu(), _enforceCpu) &&
           sameAttr("enforceMemory()", m->enforceMemory(), _enforceMemory) &&
           sameAttr("enforceVMemory()", m->enforceVMemory(), _enforceVMemory) &&
           sameAttr("enforceLargePageMemory()", m->enforceLargePageMemory(),
                    _enforceLargePageMemory);
}

bool cmMachineGroup::isGroupable_dynamic(cmMachine *m) {
    dprintfx(DBG_DETAIL, "%s, %s vs. %s\n", __PRETTY_FUNCTION__, m->name(), name.c_str());
    ZvRunpolicy *policy = m->getCurrentRunpolicy();
    if (policy == nullptr) return false;
    // The two task limits are compared before the summaries, and the first difference ends the
    // chain.
    return sameAttr("get_max_tasks_per_machine()", policy->get_max_tasks_per_machine(),
                    max_tasks_per_machine) &&
           sameAttr("get_dstg_max_tasks_per_machine()", policy->get_dstg_max_tasks_per_machine(),
                    dstg_max_tasks_per_machine) &&
           sameSumm<RunclassSummary_t>("getRunclassSummary()", *m->getRunclassSummary(),
                                       getRunclassSummary()) &&
           sameSumm<AdapterSummary>("getAdapterSummary()", *m->getAdapterSummary(),
                                    getAdapterSummary());
}

void cmMachineGroup::addMachine(cmMachine *m) {
    // Adding a member again changes nothing, which keeps the counts and the reference below at one
    // per machine.
    if (isGrouped(m)) return;
    m->setMachineGroup(this);
    htMachines.insert(m->index_number, m, 1);
    // The group's reference on its member, paired with the rel_ref at the end of delMachine().
    m->get_ref(__PRETTY_FUNCTION__);
    // The bit array starts at 32 bits, indexes 0 to 31, and grows on demand: a machine with index
    // 40 resizes it to 41.
    if (m->index_number >= machines.size()) machines.resize(m->index_number + 1);
    machines.set(m->index_number);
    countAll++;
    char k = kind(m);
    if (k == 'E') countExclusive++;
    dprintfx(DBG_DETAIL, "add machine, [\"%s\":%c] to   group, [\"%s\":%d:%d]\n", m->name(), k,
             name.c_str(), countAll.load(), countExclusive.load());
}

void cmMachineGroup::delMachine(cmMachine *m) {
    // Removing a machine that is not a member is a no-op, so the counts cannot be lowered twice
    // for one machine.
    if (!isGrouped(m)) return;
    char k = kind(m);
    // The member gives up its reference on this group here. The caller must hold one of its own,
    // because the lines below still use the group's fields.
    m->setMachineGroup(nullptr);
    htMachines.erase(m->index_number);
    machines.clear(m->index_number);
    // The pending mark ends with membership, so a machine that joins this group again does not
    // start out pending.
    pendingMachines.clear(m->index_number);
    countAll--;
    if (k == 'E') countExclusive--;
    dprintfx(DBG_DETAIL, "del machine, [\"%s\":%c] from group, [\"%s\":%d:%d]\n", m->name(), k,
             name.c_str(), countAll.load(), countExclusive.load());
    // Comes last because it may be the final reference on the machine, and the log line above
    // still reads its name.
    m->rel_ref(__PRETTY_FUNCTION__);
}

void cmMachineGroup::setPending(cmMachine *m) {
    if (!isGrouped(m)) ZVEXCEPT("Assertion failed: false (cm/cmMachine) on machine %s", m->name());
    // Grown separately from machines: addMachine() enlarges only that array, so a member's index
    // may still lie beyond the end of this one.
    if (m->index_number >= pendingMachines.size()) pendingMachines.resize(m->index_number + 1);
    pendingMachines.set(m->index_number);
    dprintfx(DBG_DETAIL, "set machine, [\"%s\":%c], pending in group, [\"%s\":%d:%d]\n", m->name(),
             kind(m), name.c_str(), countAll.load(), countExclusive.load());
}

void cmMachineGroup::unsetPending(cmMachine *m) {
    if (!isGrouped(m)) ZVEXCEPT("Assertion failed: false (cm/cmMachine) on machine %s", m->name());
    pendingMachines.clear(m->index_number);
    dprintfx(DBG_DETAIL, "unset machine, [\"%s\":%c], pending in group, [\"%s\":%d:%d]\n",
             m->name(), kind(m), name.c_str(), countAll.load(), countExclusive.load());
}

bool cmMachineGroup::isPending(cmMachine *m) {
    return pendingMachines.isSet(m->index_number);
}
bool cmMachineGroup::isGrouped(cmMachine *m) {
    // The bit array decides membership, not the machine's own group pointer. A machine's
    // index_number must therefore be unique and must not change while it is a member.
    return machines.isSet(m->index_number);
}

cmMachine *cmMachineGroup::getFirstMachine(MachineTable::iterator &it) {
    it = htMachines.begin();
    return getNextMachine(it);
}

cmMachine *cmMachineGroup::getNextMachine(MachineTable::iterator &it) {
    // At the end the iterator stays where it is, so further calls keep returning null.
    if (it == htMachines.end()) return nullptr;
    cmMachine *m = *it;
    // The iterator is moved on before the machine is returned, so it already points past the
    // machine the caller gets. Callers that remove members collect them first, as
    // releaseMachineGroups() does.
    ++it;
    return m;
}

namespace {
constexpr RefTrace group_refs("cmMachineGroup");
}

int cmMachineGroup::get_ref(const char *label) {
    // The count is changed inside the callback, so the trace helper surrounds the change itself.
    return group_refs.up(name.c_str(), label, [&] { return ref_count_change(ref_count, 1); });
}

int cmMachineGroup::rel_ref(const char *label) {
    int n = group_refs.down(name.c_str(), label, [&] { return ref_count_change(ref_count, -1); });
    // The group must live on the heap and must not be touched by the caller once this returns 0.
    // Only the local n is read after the delete.
    if (n == 0) delete this;
    return n;
}

int cmMachineGroup::display_ref() {
    // A snapshot: other threads may change the count right after the load, so it suits display,
    // not decisions.
    return ref_count.load();
}

// Each getter hands out a reference into the group's own summary. It stays good until
// cleanAllSummary() runs, which init() and the destructor both call.
#define GROUP_SUMMARY(Type, getter, member)                                                \
    const Type &cmMachineGroup::getter() const {                                           \
        if (member == nullptr)                                                             \
            ZVEXCEPT("Assertion failed: " #member " != __null (cm/cmMachine) in group %s", \
                     name.c_str());                                                        \
        return *member;                                                                    \
    }
GROUP_SUMMARY(ResourceListSummary_t, getResourceListSummary, p_rlSummary)
GROUP_SUMMARY(AdapterSummary_t, getAdapterSummary, p_adpSummary)
GROUP_SUMMARY(McmMgrSummary_t, getMcmMgrSummary, p_mcmMgrSummary)
GROUP_SUMMARY(FeatureListSummary_t, getFeatureListSummary, p_flSummary)
GROUP_SUMMARY(PoolListSummary_t, getPoolListSummary, p_plSummary)
GROUP_SUMMARY(RunclassSummary_t, getRunclassSummary, p_runclassSummary)
#undef GROUP_SUMMARY

void cmMachineGroup::cleanAllSummary() {
    // In a new group all six pointers are still null when init() calls this, so null has to be
    // acceptable here.
    cleanSummaries(p_rlSummary, p_adpSummary, p_mcmMgrSummary, p_flSummary, p_plSummary,
                   p_runclassSummary, "machineGroup", name.c_str());
}

void releaseMachineGroups(cm &owner) {
    cm *process = &owner;
    std::vector<cmMachineGroup *> groups;
    ZV_LOCK_WRITE(process->globalMachineGroupPath_lock, "globalMachineGroup_lock");
    for (auto it = process->globalMachineGroupPath.begin();
         it != process->globalMachineGroupPath.end(); ++it)
        groups.push_back(*it);
    // Clearing the table drops the pointers but not the references they stood for; those pass to
    // the local list and are released one by one below.
    process->globalMachineGroupPath.clear();
    ZV_LOCK_RELEASE(process->globalMachineGroupPath_lock, "globalMachineGroup_lock");
    for (cmMachineGroup *g : groups) {
        // Keeps the group alive while its members leave. A listed group with 3 members holds 4
        // references, 5 with this one; removing the members leaves 2, and the two releases below
        // bring it to 0.
        g->get_ref(__PRETTY_FUNCTION__);
        std::vector<cmMachine *> members;
        cmMachineGroup::MachineTable::iterator it = g->htMachines.begin();
        for (cmMachine *m = g->getFirstMachine(it); m != nullptr; m = g->getNextMachine(it))
            members.push_back(m);
        // Works on the copied list, since each call erases an entry from the table walked above.
        for (cmMachine *m : members) g->delMachine(m);
        // The table's reference, then ours: the group goes.
        g->rel_ref(__PRETTY_FUNCTION__);
        // Deletes the group unless someone else still holds a reference, so g is not used after
        // this.
        g->rel_ref(__PRETTY_FUNCTION__);
    }
}
