// The library's part of the local cluster: its multi-cluster records and its
// floating resources.
#include "lib/config/ZvCluster.h"

#include <cerrno>
#include <cstdlib>

#include "lib/fwork/Debug.h"

ZvCluster::ZvCluster()
    : ConfigStanza("cluster-wide", KEYWORDS, KW_COUNT),
      cluster_lock(1, 0, Semaphore::SEM_DEFAULT),
      my_mcluster(nullptr),
      networkid_lock(1, 0, Semaphore::SEM_DEFAULT),
      networkid_list(0, 5),
      topology_scheduling(0) {}

ZvCluster::~ZvCluster() {
    if (my_mcluster != nullptr) my_mcluster->rel_ref("ZvCluster::~ZvCluster");
}

int ZvCluster::get_multicluster() {
    ZV_LOCK_READ(cluster_lock, CLUSTER_LOCK);
    int on = my_mcluster != nullptr;
    ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
    return on;
}

ZvMCluster *ZvCluster::getMCluster() {
    ZV_LOCK_READ(cluster_lock, CLUSTER_LOCK);
    ZvMCluster *mc = my_mcluster;
    if (mc != nullptr) mc->get_ref("ZvCluster::getMCluster");
    ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
    return mc;
}

ZvMCluster *ZvCluster::getMainCluster() {
    ZvMCluster *found = nullptr;
    ZV_LOCK_READ(cluster_lock, CLUSTER_LOCK);
    for (int i = 0; i < mcluster_vector.size() && found == nullptr; i++)
        if (mcluster_vector[i]->flagIsSet(ZvMCluster::MAIN_SCALE_ACROSS))
            found = mcluster_vector[i];
    if (found != nullptr) found->get_ref("ZvCluster::getMainCluster");
    ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
    return found;
}

void ZvCluster::setMClusters(const SimpleVector<ZvMCluster *> &records, ZvMCluster *local) {
    ZV_LOCK_WRITE(cluster_lock, CLUSTER_LOCK);
    SimpleVector<ZvMCluster *> old = mcluster_vector;
    ZvMCluster *old_local = my_mcluster;
    mcluster_vector.clear();
    for (int i = 0; i < records.size(); i++) {
        records[i]->get_ref("ZvCluster::setMClusters");
        mcluster_vector.insert(records[i]);
    }
    my_mcluster = local;
    if (local != nullptr) local->get_ref("ZvCluster::setMClusters");
    ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
    for (int i = 0; i < old.size(); i++) old[i]->rel_ref("ZvCluster::setMClusters");
    if (old_local != nullptr) old_local->rel_ref("ZvCluster::setMClusters");
}

void ZvCluster::valuesChanged() {
    resources.clear();
    resources.addResources(get_floating_resources(), "FLOATING_RESOURCES");
}
