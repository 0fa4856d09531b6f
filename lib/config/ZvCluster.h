// ZvCluster: the local cluster, ZvConfig::this_cluster. Its values are the
// statements outside every stanza of the global configuration file; beside
// them it keeps the multi-cluster records, the floating resources, the
// network ids and the topology-scheduling switch.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "lib/config/ConfigStanza.h"
#include "lib/config/ZvClassRules.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvResourceList.h"
#include "lib/util/CString.h"
#include "lib/util/Expression.h"

// The cluster's preemption support (PREEMPTION_SUPPORT); with
// PMPT_SUP_NO_ADAPTER a preempted step keeps its adapter windows.
enum PmptSupType : int {
    PMPT_SUP_NOT_SET = 0,
    PMPT_SUP_NONE = 1,
    PMPT_SUP_FULL = 2,
    PMPT_SUP_NO_ADAPTER = 3,
};

class Node;
class Step;
class ZvMachine;

class ZvCluster : public ConfigStanza {
public:
    enum Keyword : int {
#define ZV_CFG ZV_CFG_INDEX
#include "lib/config/ClusterKeywords.def"
#undef ZV_CFG
        KW_COUNT
    };

    ZvCluster();
    ~ZvCluster() override;
    ZV_Type sub_type() override {
        return ZV_ClusterType;
    }
    const char *type_name() const override {
        return "ZvCluster";
    }

#define ZV_CFG ZV_CFG_ACCESSOR
#include "lib/config/ClusterKeywords.def"
#undef ZV_CFG

    // SCHEDULER_TYPE, compared without regard to case.
    int isApi() const {
        return strcasecmpx(get_scheduler_type().c_str(), "API") == 0;
    }
    int isBackfill() const {
        return strcasecmpx(get_scheduler_type().c_str(), "BACKFILL") == 0;
    }
    // PREEMPTION_SUPPORT "none", "full" or "no_adapter", ignoring case;
    // PMPT_SUP_NOT_SET for empty or any other text.
    PmptSupType get_preemption_support_type() const {
        const char *text = get_preemption_support().c_str();
        if (strcasecmpx(text, "NONE") == 0) return PMPT_SUP_NONE;
        if (strcasecmpx(text, "FULL") == 0) return PMPT_SUP_FULL;
        if (strcasecmpx(text, "NO_ADAPTER") == 0) return PMPT_SUP_NO_ADAPTER;
        return PMPT_SUP_NOT_SET;
    }

    // 1 while a cluster stanza marks this cluster LOCAL, else 0.
    int get_multicluster();
    // This cluster's own record, referenced; null when there is none.
    // Takes and releases the cluster lock (read).
    ZvMCluster *getMCluster();
    // The main scale-across cluster's record, referenced; or null. Takes and
    // releases the cluster lock (read).
    ZvMCluster *getMainCluster();

    // The cluster record at index among the records in force, referenced;
    // null past the last. Takes and releases the cluster lock (read).
    ZvMCluster *remoteClusterAt(int index);
    // Asks the own record to look for cluster's central manager; nothing
    // without an own record.
    void requestRemoteCMContact(ZvMCluster *cluster);

    int isScaleAcrossMain() {
        if (get_multicluster() == 0) return 0;
        ZvMCluster *mc = getMCluster();
        if (mc == nullptr) return 0;
        int main = mc->flagIsSet(ZvMCluster::MAIN_SCALE_ACROSS);
        mc->rel_ref("Boolean ZvCluster::isScaleAcrossMain()");
        return main;
    }
    int isScaleAcrossLocal() {
        if (get_multicluster() == 0) return 0;
        ZvMCluster *mc = getMCluster();
        if (mc == nullptr) return 0;
        int local = !mc->flagIsSet(ZvMCluster::MAIN_SCALE_ACROSS) &&
                    mc->flagIsSet(ZvMCluster::ALLOWS_SCALE_ACROSS);
        mc->rel_ref("Boolean ZvCluster::isScaleAcrossLocal()");
        return local;
    }

    // Whether a step firmly bound to a reservation may still be placed when
    // it would end after the reservation (RESERVATION_CAN_BE_EXCEEDED).
    bool reservationCanBeExceeded() const {
        return get_reservation_can_be_exceeded() != 0;
    }

    // Whether the cluster schedules by the resource (SCHEDULE_BY_RESOURCES),
    // compared without regard to case.
    int scheduleBy(const char *resource) const {
        const Vector<string> &names = get_schedule_by_resources();
        for (int i = 0; i < names.size(); i++)
            if (strcasecmpx(names[i].c_str(), resource) == 0) return 1;
        return 0;
    }

    // Whether the cluster enforces the use of any consumable resource, and
    // of the named one (ENFORCE_CONSUMABLES, compared without regard to
    // case).
    int enforcesResources() const {
        return get_enforce_consumables().size() > 0;
    }
    int enforces(const char *resource) const {
        const Vector<string> &names = get_enforce_consumables();
        for (int i = 0; i < names.size(); i++)
            if (strcasecmpx(names[i].c_str(), resource) == 0) return 1;
        return 0;
    }
    int enforceCpu() const {
        return enforces("ConsumableCpus");
    }
    int enforceMemory() const {
        return enforces("ConsumableMemory");
    }
    int enforceVMemory() const {
        return enforces("ConsumableVirtualMemory");
    }
    int enforceLargePageMemory() const {
        return enforces("ConsumableLargePageMemory");
    }

    // Copies the network id list into out; an empty list leaves out as it
    // was. Takes and releases the network id lock (read).
    void get_networkid_list_copy(Vector<int64_t> &out) {
        ZV_LOCK_READ(networkid_lock, NETWORKID_LOCK);
        if (networkid_list.size() > 0) out = networkid_list;
        ZV_LOCK_RELEASE(networkid_lock, NETWORKID_LOCK);
    }
    // The adapters' side keeps the list. Takes and releases the network id
    // lock (write).
    void set_networkid_list(const Vector<int64_t> &ids) {
        ZV_LOCK_WRITE(networkid_lock, NETWORKID_LOCK);
        networkid_list = ids;
        ZV_LOCK_RELEASE(networkid_lock, NETWORKID_LOCK);
    }

    // Whether FLOATING_RESOURCES names the resource; selects no level.
    bool hasFloatingResource(const string &resource) const {
        return resources.has(resource);
    }
    // A floating resource (FLOATING_RESOURCES) by name, or null.
    ZvResource *getResource(const string &resource, int mpl_id) {
        return resources.getResource(resource, mpl_id);
    }

    // ---- resolution of a node's consumable resources, under the queues lock ----
    enum _resolve_resources_when : int { NOW = 0, IDEAL = 1, FUTURE = 2, SOMETIME = 3 };
    enum _resource_type : int { ALLRES = 0, PERSISTENT = 1, PREEMPTABLE = 2 };
    // Marks each request of the node and its tasks at mpl 0 to be resolved
    // when the cluster schedules by its resource, else as not scheduled by.
    void initializeResourceReqState(Node *node, int type);
    // Whether every demand of the node to be resolved (resourceDemandOf)
    // fits beside what is in use and resolved: each on the machine's
    // resource of its name, else on the cluster's (a floating resource),
    // which floating_elsewhere leaves to a reservation. 1: every amount is
    // set aside under the machine and each request has enough; 0: nothing
    // is set aside and the requests short of it say not enough. when and
    // type are the caller's: every amount is tested against the present.
    int resolveResources(Node *node, int when, ZvMachine *machine, int mpl_id, int type,
                         bool floating_elsewhere);
    // Gives back what resolveResources set aside under the machine (null:
    // without one).
    void undoResolveResources(ZvMachine *machine);
    // Takes the node's demands (resourceDemandOf at mpl_id) times instances
    // into use for the node's step: each on the machine's resource of its
    // name, else on the cluster's; a floating resource that floating (a
    // bound reservation's list, or null) names is taken there instead. Kept
    // by the step's identifier, so that the step's release gives back
    // exactly this.
    void useResources(Node *node, int instances, ZvMachine *machine, int mpl_id,
                      ZvResourceList *floating = nullptr);

    // resolveResources at mpl 0 for ALLRES: 0 when the node fits (its amounts
    // set aside), -1 when it does not (nothing set aside).
    int resolveResourcesAllMpls(Node *node, int when, ZvMachine *machine, bool floating_elsewhere);
    // How many tasks of the node fit (tasksAllowedOf): each resource of the
    // machine's list, else a floating one of the cluster's, which
    // floating_elsewhere leaves to a reservation; without a machine only the
    // floating ones count. NOW counts what is free beside what is in use and
    // resolved; IDEAL the configured totals; the other points the present.
    // A resource that neither holds counts 0 with a machine. type is the
    // caller's: every resource counts.
    int resolveHowManyResources(Node *node, int when, ZvMachine *machine, int mpl_id, int type,
                                bool floating_elsewhere);
    // resolveHowManyResources at mpl 0 for ALLRES.
    int resolveHowManyResourcesAllMpls(Node *node, int when, ZvMachine *machine,
                                       bool floating_elsewhere);
    // Sets each request at mpl 0 that the cluster schedules by back to
    // unknown, whatever an earlier resolution or initialisation left in it:
    // setResourcesToScheduling those of the node's step, the node and its
    // tasks; setNodeResourcesToScheduling those of the node and its tasks.
    // Requests the cluster does not schedule by keep their state.
    void setResourcesToScheduling(Node *node);
    void setNodeResourcesToScheduling(Node *node);
    // Whether every request of the step itself (not of its nodes or tasks)
    // names a floating resource of the cluster that the cluster also
    // schedules by. True for a step without such requests.
    bool checkStepResourcesValidity(Step *step);

    // The cluster-wide consumable resources; changed under the queues lock.
    ZvResourceList &getResourceList() {
        return resources;
    }
    // Gives back what the step consumed of the cluster's resources (keyed by
    // its identifier, so a second release finds nothing); the amount.
    uint64_t releaseResources(const string &step_id) {
        return resources.releaseStep(step_id);
    }

    // ---- typed release (bodies: platform/zvapi/config/ZvClusterRelease.cpp) ----
    // What the step holds of the cluster's resources of kind type (ALLRES:
    // every kind), given back by its identifier; the amount. Under the
    // queues lock. reservation: the step's floating resources are also a
    // reservation's, which the caller releases there; both lists key what
    // they gave by the step, so the cluster's release is the same.
    uint64_t releaseResources(Step *step, int type, bool reservation);
    // What the node's step holds of the machine's resources of kind type,
    // given back by the step's identifier; without a machine, of the
    // cluster's. The caller holds the machine's write lock (without a
    // machine, the queues lock). A machine under two nodes of one step
    // gives all the step's holding back at the first node's release.
    uint64_t releaseResources(Node *node, ZvMachine *machine, int type, bool reservation);

    // The parsed SYSPRIO and MACHPRIO statements, or null while the keyword
    // is not configured. Owned by the cluster and replaced by every reading:
    // callers hold the Configuration Lock for read while they use one.
    EXPR *sysprio_expr() const {
        return _sysprio_expr;
    }
    EXPR *machprio_expr() const {
        return _machprio_expr;
    }

    // The rules of the class stanza of that name (not of "default"), new for
    // the caller to delete; null when the stanza has none. Items that do not
    // have the rule's form are logged and left out.
    ZvPreemptclass *getPreemptclass(const char *class_name);
    ZvStartclass *getCMStartclass(const char *class_name);

    void setTopologyScheduling(int on) {
        topology_scheduling = on;
    }
    int supportTopologyScheduling() const {
        return topology_scheduling;
    }

    // The reading's part: replaces the multi-cluster records by records
    // (each referenced by the caller, who keeps its references), local the
    // one marked LOCAL or null. Takes and releases the cluster lock (write).
    void setMClusters(const SimpleVector<ZvMCluster *> &records, ZvMCluster *local);

    // ---- Energy-aware management ----
    // Set by the energy-data sender (transaction 246), never by a reading, so
    // that a re-read keeps them. Stream form: ZV_VarClusterEnergyAwareEnabled
    // (int) and ZV_VarClusterEnergyCoeffs (array of floats).
    Semaphore &energyAwareLock() RETURN_CAPABILITY(energy_aware_lock) {
        return energy_aware_lock;
    }
    int get_energy_aware_enabled() REQUIRES_SHARED(energy_aware_lock) {
        return energy_aware_enabled;
    }
    void set_energy_aware_enabled(int on) REQUIRES(energy_aware_lock) {
        energy_aware_enabled = on;
    }
    const std::vector<double> &get_energy_coeffs() REQUIRES_SHARED(energy_aware_lock) {
        return energy_coeffs;
    }
    void set_energy_coeffs(const std::vector<double> &coeffs) REQUIRES(energy_aware_lock) {
        energy_coeffs = coeffs;
    }
    static constexpr const char *ENERGY_AWARE_LOCK = "energy_aware_lock";

    // ---- The central manager ----
    // The name of the machine the central manager runs on, as a cluster
    // query stores it; it travels as ZV_VarZvClusterCentralManager (text).
    // Each takes and releases the cluster lock.
    void set_central_manager(const char *host);
    string get_central_manager();

    // ---- Consolidated machine information ----
    // Sums the tasks running on the machines the configuration in force
    // names into the cluster's count, which travels as
    // ZV_VarZvClusterTasksRunning (integer). Takes MachineSync (read) and
    // each machine's lock (read) in turn, then the cluster lock to store.
    void consolidate_machine_info();
    int get_tasks_running();

    // ---- Halvex ----
    // Whether the Halvex machine is active: set by the Halvex manager when it
    // reaches the control system, cleared when loading the hardware fails;
    // never by a reading.
    int get_hx_active() const {
        return hx_active;
    }
    void set_hx_active(int on) {
        hx_active = on;
    }

    Element *fetch(ZV_Specification spec) override;
    using ConfigStanza::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;

    static const ConfigKeyword KEYWORDS[];

protected:
    // Rebuilds the floating resources from FLOATING_RESOURCES and the parsed
    // priority expressions.
    void valuesChanged() override;

private:
    static constexpr const char *CLUSTER_LOCK = "cluster lock";
    static constexpr const char *NETWORKID_LOCK = "networkid list lock";

    Semaphore cluster_lock;
    // State below (and mcluster_vector) is protected by cluster_lock.
    ZvMCluster *my_mcluster;  // referenced
    string central_manager GUARDED_BY(cluster_lock);
    int tasks_running GUARDED_BY(cluster_lock) = 0;

    Semaphore networkid_lock;
    // State below is protected by networkid_lock.
    Vector<int64_t> networkid_list;

    // Changed only by a reading.
    ZvResourceList resources;
    EXPR *_sysprio_expr;   // owned
    EXPR *_machprio_expr;  // owned
    std::atomic<int> topology_scheduling;

    static const ZV_Specification ATTRIBUTES[];
    Semaphore energy_aware_lock;
    int energy_aware_enabled GUARDED_BY(energy_aware_lock) = 0;
    std::vector<double> energy_coeffs GUARDED_BY(energy_aware_lock);
    std::atomic<int> hx_active{0};
};
