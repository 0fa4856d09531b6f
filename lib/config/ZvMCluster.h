// Bodies: inline here, platform/zvapi/config/ZvMCluster.cpp and ZvMClusterLinks.cpp.
// ZvMCluster: one cluster of a multi-cluster, from a cluster stanza, with
// the state the system keeps about it. Its flag word:
//   0x1 the main scale-across cluster, 0x2 takes scale-across jobs (both
//   from the configuration), 0x4 its central manager is up, 0x8 the address
//   of its central manager is known.
// A re-read updates the record of a cluster that stays configured in place,
// so the up state survives it.
//
// Stream form: the stanza's, then the flag word (ZV_VarClusterFlags).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/config/ConfigStanza.h"
#include "lib/sdo/ChangeBits.h"
#include "lib/sdo/Element.h"
#include "lib/util/CString.h"

class Machine;
class MachineQueue;
class OutboundTransAction;
class ZvMachine;
class ZvMCluster;

// What one cluster needs to use another: its name and its inbound job-queue
// daemons. A copy, owned by whoever asked for it.
struct ZvMClusterUsage {
    string cluster_name;
    Vector<string> inbound_hosts;
    int inbound_schedd_port = 0;
};

class ZvMCluster : public ConfigStanza {
public:
    enum Keyword : int {
#define ZV_CFG ZV_CFG_INDEX
#include "lib/config/MClusterKeywords.def"
#undef ZV_CFG
        KW_COUNT
    };

    enum Flags : int {
        MAIN_SCALE_ACROSS = 0x1,
        ALLOWS_SCALE_ACROSS = 0x2,
        CLUSTER_UP = 0x4,
        CM_ADDRESS_KNOWN = 0x8,
    };

    ZvMCluster();
    ~ZvMCluster() override;
    ZV_Type sub_type() override {
        return ZV_MClusterType;
    }
    const char *type_name() const override {
        return "ZvMCluster";
    }

#define ZV_CFG ZV_CFG_ACCESSOR
#include "lib/config/MClusterKeywords.def"
#undef ZV_CFG

    // Sets or clears the up flag and marks ZV_VarClusterFlags changed in
    // either case; 1 when the flag changed. Takes and releases
    // cluster_cm_lock (write).
    int set_cluster_up(int up) {
        ZV_LOCK_WRITE(cluster_cm_lock, CLUSTER_CM_LOCK);
        int before = flags;
        flags = up ? flags | CLUSTER_UP : flags & ~CLUSTER_UP;
        change_bits.setChangeBit(ZV_VarClusterFlags);
        int changed = before != flags;
        ZV_LOCK_RELEASE(cluster_cm_lock, CLUSTER_CM_LOCK);
        return changed;
    }
    // Whether any bit of mask is set. Takes and releases cluster_cm_lock
    // (read).
    int flagIsSet(int mask) {
        ZV_LOCK_READ(cluster_cm_lock, CLUSTER_CM_LOCK);
        int set = (flags & mask) != 0;
        ZV_LOCK_RELEASE(cluster_cm_lock, CLUSTER_CM_LOCK);
        return set;
    }
    int get_main_scale_across_cluster() {
        return flagIsSet(MAIN_SCALE_ACROSS);
    }
    int get_allow_scale_across_jobs() {
        return flagIsSet(ALLOWS_SCALE_ACROSS);
    }
    int get_cluster_up() {
        return flagIsSet(CLUSTER_UP);
    }

    // ---- Links to the other clusters ----
    // The cluster records in force, this one included, in the order of the
    // configuration; each referenced for the caller, null past the last.
    // cursor is the caller's.
    ZvMCluster *getFirstRemoteCluster(int &cursor);
    ZvMCluster *getNextRemoteCluster(int &cursor);
    // The record in force of that name, referenced; or null.
    ZvMCluster *getRemoteCluster(const string &cluster_name);
    // How this cluster reaches cluster, new for the caller to delete; null
    // when that cluster is not in force.
    ZvMClusterUsage *clusterUsage(ZvMCluster *cluster);

    // Looks for cluster's central manager (its CENTRAL_MANAGER_HOST): while
    // the host resolves, the address-known flag is set and the send queue to
    // it exists; otherwise the flag is cleared. Asked of the own record.
    // The queue's machine is the one that central manager's connections come
    // in as (centralManagerMachineAt), so a send speaks the version they
    // last came with.
    void requestRemoteCMContact(ZvMCluster *cluster);
    // The same for every record in force but this cluster's own.
    static void requestRemoteCMContacts();

    // Hands tx to the send queue of this cluster's central manager (which
    // takes its own reference); 0 when the cluster is not marked up or its
    // address is not known. forceQueueCM needs only the address.
    int queueCM(OutboundTransAction *tx);
    int forceQueueCM(OutboundTransAction *tx);
    // Whether the numeric address is one the central-manager host resolved
    // to at the last look (MachineAddresses::numeric form).
    int isCentralManagerAddress(const std::string &numeric);
    // The machine that stands for the central manager of the cluster whose
    // configured central-manager host holds the numeric address, among the
    // records in force but the own one; null when none does. Such machines
    // live as long as the process, so the pointer needs no reference.
    static ZvMachine *centralManagerMachineAt(const std::string &numeric);
    // The record in force, other than the own one, whose configured
    // central-manager host holds the numeric address (the first of the
    // configuration's order), referenced; null when none does.
    static ZvMCluster *clusterOfCentralManagerAt(const std::string &numeric);
    // Whether m is one of those machines.
    static bool isCentralManagerMachine(const Machine *m);
    // The queue itself while the address is known (tests set sinks on it).
    std::shared_ptr<MachineQueue> cmQueue();

    // The machine of the first inbound job-queue daemon (INBOUND_HOSTS),
    // referenced, its remote send queue set; null when none is configured.
    ZvMachine *firstSchedd();

    ChangeBits &changeBits() {
        return change_bits;
    }

    // As an item of a context list: keyed and matched by the cluster's name.
    Element *key() override {
        return Element::allocate_string(name.c_str());
    }
    int matches(Element *key) override {
        string text;
        return key->type() == ZV_StringType &&
               strcmpx(key->to_string(text).c_str(), name.c_str()) == 0;
    }
    int enableRoute() override {
        return 1;
    }

    using ConfigStanza::fetch;
    Element *fetch(ZV_Specification spec) override;
    int do_insert(ZV_Specification spec, Element *el) override;

    static const ConfigKeyword KEYWORDS[];

protected:
    // The configured flags follow the statements. Takes and releases
    // cluster_cm_lock (write).
    void valuesChanged() override;

private:
    static constexpr const char *CLUSTER_CM_LOCK = "cluster_cm_lock";
    static const ZV_Specification ATTRIBUTES[];

    // Sets or clears the address-known flag. Takes cluster_cm_lock (write).
    void setAddressKnown(int known);

    Semaphore cluster_cm_lock;
    // State below is protected by cluster_cm_lock.
    int flags;
    ChangeBits change_bits;
    // Shared with a sender thread that may drop the last reference to the
    // record; see the destructor.
    std::shared_ptr<MachineQueue> cm_queue;
    string cm_queue_target;  // host:port of cm_queue
    std::vector<std::string> cm_addresses;
    ZvMachine *inbound_schedd = nullptr;  // referenced
    std::shared_ptr<MachineQueue> inbound_queue;
    string inbound_target;
};
