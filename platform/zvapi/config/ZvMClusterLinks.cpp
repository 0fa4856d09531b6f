// The library's part of the links between clusters: the walk over the
// records in force, the send queue to each cluster's central manager and
// the inbound job-queue daemon through which a cluster is first reached.
#include <netdb.h>
#include <sys/socket.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lib/config/MachineAddresses.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/thread/StdMutex.h"

namespace {

// Every address the host resolves to, in numeric form; none when it does
// not resolve.
std::vector<std::string> addressesOf(const char *host) {
    std::vector<std::string> out;
    struct addrinfo hints = {};
    // AF_UNSPEC asks for IPv4 and IPv6 alike. Naming one socket type keeps an address from being
    // listed once for each type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0) return out;
    for (struct addrinfo *a = found; a != nullptr; a = a->ai_next) {
        std::string numeric = MachineAddresses::numeric(a->ai_addr, a->ai_addrlen);
        // Addresses without a numeric form are left out, so no empty text gets into the list that
        // peers are compared with.
        if (!numeric.empty()) out.push_back(numeric);
    }
    freeaddrinfo(found);
    return out;
}

string hostPort(const string &host, int port) {
    string text;
    dprintfToBuf(text, "%s:%d", host.c_str(), port);
    return text;
}

// The last reference to a record may be dropped by a transaction on the
// record's own queue, in that queue's sender thread, which cannot wait for
// itself: a queue whose record is gone is stopped on a thread of its own.
// The machine the queue stands for goes after the queue.
void retire(std::shared_ptr<MachineQueue> &q, ZvMachine *machine = nullptr) {
    if (!q) {
        if (machine != nullptr) machine->rel_ref("retire");
        return;
    }
    // The move leaves the caller's pointer null and makes the thread an owner of the queue, so it
    // outlives the record. The machine's reference is dropped only after stop has returned.
    std::thread([held = std::move(q), machine] {
        held->stop();
        if (machine != nullptr) machine->rel_ref("retire");
    }).detach();
}

// One per central-manager host ever configured: connections and their
// transactions may still use one after a re-read drops its record.
StdMutex cm_machines_mtx;
// The machines stand for peers for the life of the process: the map is never
// destroyed, so no thread finds it gone at exit.
std::map<std::string, ZvMachine *> &cm_machines GUARDED_BY(cm_machines_mtx) =
    *new std::map<std::string, ZvMachine *>;

// The machine that stands for the central manager on host, made at the
// first ask.
ZvMachine *centralManagerMachine(const std::string &host) {
    StdMutexLock hold(cm_machines_mtx);
    // For a new host the index operator inserts a null entry, which the branch below fills. The
    // reference taken there belongs to the map and is not dropped, so callers may keep the
    // returned pointer without one of their own.
    ZvMachine *&m = cm_machines[host];
    if (m == nullptr) {
        m = new ZvMachine(host.c_str());
        m->get_ref("ZvMCluster::centralManagerMachineAt");
    }
    return m;
}

}  // namespace

// The caller must drop the reference on the record returned. Null means that no other cluster's
// central manager is known at that address.
ZvMCluster *ZvMCluster::clusterOfCentralManagerAt(const std::string &numeric) {
    if (numeric.empty() || ZvConfig::this_cluster == nullptr) return nullptr;
    ZvMCluster *own = ZvConfig::this_cluster->getMCluster();
    if (own == nullptr) return nullptr;
    ZvMCluster *found = nullptr;
    int cursor;
    for (ZvMCluster *mc = own->getFirstRemoteCluster(cursor); mc != nullptr;
         mc = own->getNextRemoteCluster(cursor)) {
        // The first match keeps the reference the walk took for it. The walk still runs to its
        // end, releasing each other record. The local cluster is among the records and is skipped.
        if (found == nullptr && mc != own && mc->isCentralManagerAddress(numeric)) {
            found = mc;
            continue;
        }
        mc->rel_ref("ZvMCluster::clusterOfCentralManagerAt");
    }
    own->rel_ref("ZvMCluster::clusterOfCentralManagerAt");
    return found;
}

ZvMachine *ZvMCluster::centralManagerMachineAt(const std::string &numeric) {
    ZvMCluster *cluster = clusterOfCentralManagerAt(numeric);
    if (cluster == nullptr) return nullptr;
    // The host is copied because the record may go away once its reference is dropped.
    std::string host = cluster->get_central_manager_host().c_str();
    cluster->rel_ref("ZvMCluster::clusterOfCentralManagerAt");
    if (host.empty()) return nullptr;
    return centralManagerMachine(host);
}

// Compares pointers only and does not look into m, so a machine made elsewhere for the same host
// is not recognised.
bool ZvMCluster::isCentralManagerMachine(const Machine *m) {
    if (m == nullptr) return false;
    StdMutexLock hold(cm_machines_mtx);
    for (const auto &entry : cm_machines)
        if (entry.second == m) return true;
    return false;
}

ZvMCluster::~ZvMCluster() {
    retire(cm_queue);
    retire(inbound_queue, inbound_schedd);
}

// Returns the record with a reference taken under the lock, or null for an index out of range,
// which ends a walk. An index is locked by itself, so callers can do slow work such as resolving a
// host between two steps.
ZvMCluster *ZvCluster::remoteClusterAt(int index) {
    ZvMCluster *found = nullptr;
    ZV_LOCK_READ(cluster_lock, CLUSTER_LOCK);
    if (index >= 0 && index < mcluster_vector.size()) found = mcluster_vector[index];
    if (found != nullptr) found->get_ref("ZvCluster::remoteClusterAt");
    ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
    return found;
}

void ZvCluster::requestRemoteCMContact(ZvMCluster *cluster) {
    ZvMCluster *own = getMCluster();
    if (own == nullptr) return;
    own->requestRemoteCMContact(cluster);
    own->rel_ref("void ZvCluster::requestRemoteCMContact(ZvMCluster*)");
}

ZvMCluster *ZvMCluster::getFirstRemoteCluster(int &cursor) {
    cursor = 0;
    return getNextRemoteCluster(cursor);
}

// Moves the cursor on even when it returns null. Each record returned carries a reference that the
// caller must drop.
ZvMCluster *ZvMCluster::getNextRemoteCluster(int &cursor) {
    if (ZvConfig::this_cluster == nullptr) return nullptr;
    return ZvConfig::this_cluster->remoteClusterAt(cursor++);
}

// Leaves the match with its reference for the caller and drops those of the records passed on the
// way.
ZvMCluster *ZvMCluster::getRemoteCluster(const string &cluster_name) {
    int cursor;
    for (ZvMCluster *mc = getFirstRemoteCluster(cursor); mc != nullptr;
         mc = getNextRemoteCluster(cursor)) {
        if (mc->getMyName() == cluster_name) return mc;
        mc->rel_ref("ZvMCluster::getRemoteCluster");
    }
    return nullptr;
}

ZvMClusterUsage *ZvMCluster::clusterUsage(ZvMCluster *cluster) {
    if (cluster == nullptr) return nullptr;
    // Looks the cluster up again by name, so the values come from the record in force even if the
    // caller holds an older one. A cluster no longer configured gives null; otherwise the caller
    // owns the new object.
    ZvMCluster *in_force = getRemoteCluster(cluster->getMyName());
    if (in_force == nullptr) return nullptr;
    auto *usage = new ZvMClusterUsage;
    usage->cluster_name = in_force->getMyName();
    usage->inbound_hosts = in_force->get_inbound_hosts();
    usage->inbound_schedd_port = in_force->get_inbound_schedd_port();
    in_force->rel_ref("ZvMCluster::clusterUsage");
    return usage;
}

void ZvMCluster::setAddressKnown(int known) {
    ZV_LOCK_WRITE(cluster_cm_lock, CLUSTER_CM_LOCK);
    int before = flags;
    flags = known ? flags | CM_ADDRESS_KNOWN : flags & ~CM_ADDRESS_KNOWN;
    // The change bit is set only when the flag really flips: a second call with the same value
    // marks nothing.
    if (before != flags) change_bits.setChangeBit(ZV_VarClusterFlags);
    ZV_LOCK_RELEASE(cluster_cm_lock, CLUSTER_CM_LOCK);
}

void ZvMCluster::requestRemoteCMContact(ZvMCluster *cluster) {
    if (cluster == nullptr) return;
    const string &host = cluster->get_central_manager_host();
    int port = cluster->get_central_manager_port();
    std::vector<std::string> addresses;
    // Resolving can take long, so it is done before any lock is taken.
    if (host.length() > 0) addresses = addressesOf(host.c_str());
    if (addresses.empty()) {
        dprintfx(
            DBG_MULTICLUSTER, "%s: The central manager of cluster %s cannot be reached: %s.\n",
            __PRETTY_FUNCTION__, cluster->getMyName().c_str(),
            host.length() == 0 ? "CENTRAL_MANAGER_HOST is not set" : "its host does not resolve");
        // The old queue stays in the record, but with the flag cleared cmQueue no longer hands it
        // out. If the host resolves again to the same host and port, that queue is used on.
        ZV_LOCK_WRITE(cluster->cluster_cm_lock, CLUSTER_CM_LOCK);
        cluster->cm_addresses.clear();
        ZV_LOCK_RELEASE(cluster->cluster_cm_lock, CLUSTER_CM_LOCK);
        cluster->setAddressKnown(0);
        return;
    }
    string target = hostPort(host, port);
    // The machine its connections come in as: the queue speaks the version
    // they last came with.
    ZvMachine *peer = centralManagerMachine(host.c_str());
    std::shared_ptr<MachineQueue> stale;
    ZV_LOCK_WRITE(cluster->cluster_cm_lock, CLUSTER_CM_LOCK);
    // The queue is replaced only when host or port changed. From cm1:5000 to cm1:5001 a new one is
    // made; new addresses behind the same host name update the list alone.
    if (!cluster->cm_queue || cluster->cm_queue_target != target) {
        stale = std::move(cluster->cm_queue);
        cluster->cm_queue = std::make_shared<MachineQueue>(peer, ZV_XactCM, host.c_str(), port);
        cluster->cm_queue_target = target;
    }
    cluster->cm_addresses = std::move(addresses);
    ZV_LOCK_RELEASE(cluster->cluster_cm_lock, CLUSTER_CM_LOCK);
    // Done after the lock is released, as is the next call, which takes the same lock itself.
    retire(stale);
    cluster->setAddressKnown(1);
    dprintfx(DBG_MULTICLUSTER, "%s: The central manager of cluster %s is at %s.\n",
             __PRETTY_FUNCTION__, cluster->getMyName().c_str(), target.c_str());
}

void ZvMCluster::requestRemoteCMContacts() {
    if (ZvConfig::this_cluster == nullptr) return;
    ZvMCluster *own = ZvConfig::this_cluster->getMCluster();
    if (own == nullptr) return;
    int cursor;
    for (ZvMCluster *mc = own->getFirstRemoteCluster(cursor); mc != nullptr;
         mc = own->getNextRemoteCluster(cursor)) {
        // The local record is part of the walk but needs no link to itself.
        if (mc != own) own->requestRemoteCMContact(mc);
        mc->rel_ref("static void ZvMCluster::requestRemoteCMContacts()");
    }
    own->rel_ref("static void ZvMCluster::requestRemoteCMContacts()");
}

int ZvMCluster::isCentralManagerAddress(const std::string &numeric) {
    ZV_LOCK_READ(cluster_cm_lock, CLUSTER_CM_LOCK);
    int held = 0;
    for (const std::string &a : cm_addresses)
        if (a == numeric) held = 1;
    ZV_LOCK_RELEASE(cluster_cm_lock, CLUSTER_CM_LOCK);
    return held;
}

std::shared_ptr<MachineQueue> ZvMCluster::cmQueue() {
    ZV_LOCK_READ(cluster_cm_lock, CLUSTER_CM_LOCK);
    // The flag can also come in through do_insert, without a queue having been made, so the result
    // may be null even when the flag is set.
    std::shared_ptr<MachineQueue> q = (flags & CM_ADDRESS_KNOWN) ? cm_queue : nullptr;
    ZV_LOCK_RELEASE(cluster_cm_lock, CLUSTER_CM_LOCK);
    return q;
}

// Returns 0 without queueing while the cluster is not up. forceQueueCM leaves that test out and
// needs only a known address and a queue.
int ZvMCluster::queueCM(OutboundTransAction *tx) {
    if (!get_cluster_up()) return 0;
    return forceQueueCM(tx);
}

int ZvMCluster::forceQueueCM(OutboundTransAction *tx) {
    std::shared_ptr<MachineQueue> q = cmQueue();
    return q ? q->enqueue(tx) : 0;
}

// Returns the machine for the first inbound host, with a reference the caller must drop, or null
// if no inbound host is configured. Machine and queue are made at the first call and kept until
// host or port changes.
ZvMachine *ZvMCluster::firstSchedd() {
    const Vector<string> &hosts = get_inbound_hosts();
    if (hosts.size() == 0) return nullptr;
    const string &host = hosts[0];
    int port = get_inbound_schedd_port();
    string target = hostPort(host, port);
    std::shared_ptr<MachineQueue> stale;
    ZvMachine *stale_machine = nullptr;
    ZV_LOCK_WRITE(cluster_cm_lock, CLUSTER_CM_LOCK);
    if (inbound_schedd == nullptr || inbound_target != target) {
        // The old pair is only set aside here and retired after the lock is released. At the first
        // call both are null and retire does nothing.
        stale = std::move(inbound_queue);
        stale_machine = inbound_schedd;
        inbound_schedd = new ZvMachine(host.c_str());
        inbound_schedd->get_ref("ZvMCluster::firstSchedd");
        inbound_queue =
            std::make_shared<MachineQueue>(inbound_schedd, ZV_XactSchedd, host.c_str(), port);
        // The machine gets a plain pointer; the record's shared pointer is what owns the queue.
        inbound_schedd->setRemoteScheddQueue(inbound_queue.get());
        inbound_target = target;
    }
    ZvMachine *m = inbound_schedd;
    // This reference is the caller's, apart from the record's own. Taken under the lock, it keeps
    // the machine alive if another call replaces it right afterwards.
    m->get_ref("ZvMCluster::firstSchedd");
    ZV_LOCK_RELEASE(cluster_cm_lock, CLUSTER_CM_LOCK);
    retire(stale, stale_machine);
    return m;
}
